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
#include <vector>

#include "lib/genai/transport.hpp"

namespace quenwick_lib::genai {

// The saved Gemini key, or "No Gemini key is saved. Add one in Gemini key settings.".
std::expected<std::string, std::string> saved_key();

// A picture or a sound sent inline: its MIME type and its bytes.
struct InlineData {
  std::string mime_type;
  std::string bytes;
};

// The body of a generateContent call of one user turn: {"contents": [{"role": "user", "parts":
// [{"inlineData": {"mimeType", "data"}}..., {"text": text}]}], "generationConfig": config},
// each "data" the bytes in standard base64. Written straight into one string of its final
// size, so that pictures or sound are held once as bytes and once in the body, never more:
// the base64 goes in as it is made (its alphabet needs no escape in JSON), the rest through
// the JSON writer.
std::string request_body(const std::vector<InlineData>& media, std::string_view text, const Json& config);

// One generateContent call of `model` carrying `body`: sent through `send_with_retry` as
// "Gemini", its answer checked by `check_answer` (see there for `body_when_no_message`) and
// parsed as JSON. The body is taken, and let go of once sent.
std::expected<Json, std::string> generate(std::string_view key, std::string_view model, std::string body,
                                          bool body_when_no_message);

// The JSON value that the answer's text holds: the text of the first part of its first
// candidate that isn't marked as a thought and holds a text, out of its Markdown code fence
// (trimmed; every "```json", then every "```" taken off its start; every "```" off its end).
// Fails with `no_text` when no part qualifies, and "Unreadable reply from Gemini: {}" when
// the text isn't JSON.
std::expected<Json, std::string> reply_of(const Json& answer, std::string_view no_text);

// The texts of all the parts of the first candidate that aren't thoughts, joined without anything between them (a
// part's text that isn't a string counts as its JSON text). Empty without candidates.
std::string joined_text(const Json& answer);

// The member `key` of an object, or null (for a missing member, or a value that isn't an object).
const Json& member(const Json& object, const char* key);

}  // namespace quenwick_lib::genai
