// What Gemini's content commands (tagging, tagging instructions, transcription) share: the
// saved key, one generateContent call with it, and the readers of the answer's text.
//
// The key goes only into the request's header (see transport.hpp); neither it nor a request's
// body (pictures, briefs, sound) is ever logged or put into a text for the user.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/genai/transport.hpp"

namespace quenwick_lib::genai {

// The saved Gemini key, or "No Gemini key is saved. Add one in Gemini key settings.".
std::expected<std::string, std::string> saved_key();

// One generateContent call of `model` carrying `body`: sent through `send_with_retry` as
// "Gemini", its answer checked by `check_answer` (see there for `body_when_no_message`) and
// parsed as JSON. `body` is taken: only its text travels on, so that a large body (pictures,
// sound) is held once while it is sent.
std::expected<Json, std::string> generate(std::string_view key, std::string_view model, Json body,
                                          bool body_when_no_message);

// A request body of one user turn: {"contents": [{"role": "user", "parts": parts}],
// "generationConfig": config}. The parts are moved, never copied.
Json user_request(Json parts, Json config);

// An inline picture or sound: {"inlineData": {"mimeType": ..., "data": ...}}.
Json inline_data(std::string_view mime_type, std::string base64_data);

// The text of the first part of the answer's first candidate that isn't marked as a thought
// and holds a text; nothing when there is none.
std::optional<std::string> first_text(const Json& answer);

// The texts of all those parts that aren't thoughts, joined without anything between them (a
// part's text that isn't a string counts as its JSON text). Empty without candidates.
std::string joined_text(const Json& answer);

// A JSON answer text out of its Markdown code fence: trimmed, every "```json" and then every
// "```" taken off its start, every "```" off its end, trimmed again.
std::string unfenced(std::string_view text);

// The member `key` of an object, or null (for a missing member, or a value that isn't an object).
const Json& member(const Json& object, const char* key);

}  // namespace quenwick_lib::genai
