/*
 * Builds the JSON body of a Gemini call, sends it and digs the text out of the answer. A caller
 * passes the key from `saved_key` and the body from `request_body` to `generate`, then reads the
 * returned document with `reply_of` or `joined_text`. Failures travel as texts in `std::expected`,
 * and the first one ends the call. The readers look things up through `member`, so an answer of an
 * unexpected shape leads to "no text" and not to an exception.
 */
#include "lib/genai/content.hpp"

#include "lib/api_key.hpp"
#include "lib/file_commands.hpp"
#include "lib/json_values.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::genai {

namespace {

// The parts of the first candidate's content, or nullptr.
const Json* candidate_parts(const Json& answer) {
  // The result points into `answer` and is valid only as long as that lives. The check for an
  // empty array must come before `candidates[0]`, which is undefined on a const array without
  // elements.
  const Json& candidates = member(answer, "candidates");
  if (!candidates.is_array() || candidates.empty()) return nullptr;
  const Json& parts = member(member(candidates[0], "content"), "parts");
  return parts.is_array() ? &parts : nullptr;
}

// Only the JSON value true marks a thought; a missing member or the string "true" doesn't.
bool is_thought(const Json& part) { return member(part, "thought") == true; }

std::optional<std::string> first_text(const Json& answer) {
  const Json* parts = candidate_parts(answer);
  if (!parts) return std::nullopt;
  for (const auto& part : *parts) {
    const Json& text = member(part, "text");
    // An empty string counts as a text too and ends the search.
    if (!is_thought(part) && text.is_string()) return text.get<std::string>();
  }
  return std::nullopt;
}

std::string unfenced(std::string_view text) {
  constexpr std::string_view fence = "```";
  // Trimming first brings the fences to the very ends. "```json" has to go before the bare fence,
  // or "json" would be left in front: "```json\n{}\n```" becomes "\n{}\n" and, after the last
  // trim, "{}".
  text = platform::trim_white_space(text);
  while (text.starts_with("```json")) text.remove_prefix(7);
  while (text.starts_with(fence)) text.remove_prefix(fence.size());
  while (text.ends_with(fence)) text.remove_suffix(fence.size());
  return std::string(platform::trim_white_space(text));
}

}  // namespace

std::expected<std::string, std::string> saved_key() {
  auto key = stored_key();
  if (!key) return std::unexpected(std::string("No Gemini key is saved. Add one in Gemini key settings."));
  return std::move(*key);
}

std::string request_body(const std::vector<InlineData>& media, std::string_view text, const Json& config) {
  constexpr std::string_view head = R"({"contents":[{"role":"user","parts":[)";
  constexpr std::string_view media_head = R"({"inlineData":{"mimeType":)";
  constexpr std::string_view data_head = R"(,"data":")";
  // The comma is always right, because the text part follows even the last of the media.
  constexpr std::string_view media_tail = R"("}},)";
  const std::string text_part = R"({"text":)" + quenwick_json::compact(Json(text)) + "}";
  const std::string tail = R"(]}],"generationConfig":)" + quenwick_json::compact(config) + "}";
  // The encoded types are kept from the measuring pass, so the second loop appends exactly what
  // was counted.
  std::vector<std::string> types;
  std::size_t size = head.size() + text_part.size() + tail.size();
  for (const auto& m : media) {
    types.push_back(quenwick_json::compact(Json(m.mime_type)));
    size += media_head.size() + types.back().size() + data_head.size() + base64_size(m.bytes.size()) + media_tail.size();
  }
  std::string body;
  // Growing the string would hold the old and the new buffer at once. The reservation prevents
  // that as long as `base64_size` agrees with what `append_base64` writes.
  body.reserve(size);
  body += head;
  for (std::size_t i = 0; i < media.size(); ++i) {
    body += media_head;
    body += types[i];
    body += data_head;
    append_base64(body, media[i].bytes);
    body += media_tail;
  }
  body += text_part;
  body += tail;
  return body;
}

std::expected<Json, std::string> generate(std::string_view key, std::string_view model, std::string body,
                                          bool body_when_no_message) {
  auto request = content_request(key, model, std::move(body));
  if (!request) return std::unexpected(request.error());
  auto client = http();
  if (!client) return std::unexpected(client.error());
  auto answer = send_with_retry(**client, *request, "Gemini");
  // Runs after the last retry, and on failure too. Assigning a new string gives up the buffer,
  // while `clear` would keep its capacity.
  request->body = std::string();
  if (!answer) return std::unexpected(answer.error());
  auto text = check_answer(*answer, body_when_no_message);
  if (!text) return std::unexpected(text.error());
  auto doc = quenwick_json::parse(*text, false);
  if (!doc) return std::unexpected(doc.error());
  return std::move(*doc);
}

std::string joined_text(const Json& answer) {
  std::string out;
  if (const Json* parts = candidate_parts(answer))
    for (const auto& part : *parts)
      if (!is_thought(part)) out += vstr(member(part, "text"));
  return out;
}

std::expected<Json, std::string> reply_of(const Json& answer, std::string_view no_text) {
  auto text = first_text(answer);
  if (!text) return std::unexpected(std::string(no_text));
  auto reply = quenwick_json::parse(unfenced(*text), false);
  if (!reply) return std::unexpected("Unreadable reply from Gemini: " + reply.error());
  return std::move(*reply);
}

// Returns a reference into `object`, so don't pass a temporary and keep the result. The shared
// null is static for the same reason, and lets lookups be nested without checks between them.
const Json& member(const Json& object, const char* key) {
  static const Json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

}  // namespace quenwick_lib::genai
