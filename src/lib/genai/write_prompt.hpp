// The tagging instructions that Gemini writes from the photographer's description of a shoot
// (the brief), with the user's own key. Tagging later sends them with every picture. Nothing
// is kept or written; the answer's line breaks stay.
#pragma once

#include <expected>
#include <string>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::genai {

struct PromptArgs {
  std::string brief;
  std::string model;
};
QW_RECORD(PromptArgs, brief, model)

// The request text: the fixed request with the brief, trimmed, between its triple quotes.
std::string prompt_request(std::string_view brief);

// The instructions, or: "No Gemini key is saved. …" (checked first), "Describe the shoot
// first." for a blank brief, the transport's texts, and "Gemini didn't return usable
// instructions. Try again, or write them by hand." for an answer under 40 bytes once its
// thoughts are left out and its code fence's backticks taken off.
std::expected<std::string, std::string> write_prompt(const PromptArgs& args);

}  // namespace quenwick_lib::genai
