/*
 * Turns results into single-line JSON text by plain string appending. The text of every key and
 * string value goes through `jsonEscape` by way of `quoted`, while `raw` is the path by which
 * finished JSON enters an object unescaped. `Json` collects pairs until `dump` joins them, and
 * `answer`, `fail` and `framesReply` wrap finished text with an exit status.
 */
#include "reply.hpp"

#include <cmath>
#include <cstdio>

namespace quenwick_vedezad {

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

std::string quoted(std::string_view text) { return "\"" + jsonEscape(text) + "\""; }

}  // namespace

Json& Json::raw(std::string_view key, std::string value) {
  pairs_.emplace_back(std::string(key), std::move(value));
  return *this;
}

Json& Json::str(std::string_view key, std::string_view text) { return raw(key, quoted(text)); }

Json& Json::integer(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }

Json& Json::num(std::string_view key, double value) {
  if (!std::isfinite(value)) return raw(key, "0");
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.6g", value);
  return raw(key, digits);
}

std::string Json::dump() const {
  std::string out = "{";
  for (const auto& [key, value] : pairs_) {
    // A length of 1 is the opening brace alone, so the first pair gets no comma.
    if (out.size() > 1) out += ',';
    out += quoted(key);
    out += ':';
    out += value;
  }
  return out + "}";
}

std::string mapJson(const MetadataMap& map) {
  std::string out = "{";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out += ',';
    out += quoted(key);
    out += ':';
    out += quoted(value);
  }
  return out + "}";
}

Reply fail(std::string_view message) { return {1, "{\"ok\":false,\"error\":" + quoted(message) + "}"}; }

Reply answer(const Json& json) { return {0, json.dump()}; }

Reply framesReply(const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& path : paths) {
    // Even an empty path adds its two quotes, so the list is empty only before the first path.
    if (!list.empty()) list += ',';
    list += quoted(path);
  }
  return {0, "{\"ok\":true,\"frames\":[" + list + "]}"};
}

}  // namespace quenwick_vedezad
