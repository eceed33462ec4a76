#include "quenwick_json/json.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "quenwick_json/bounds.hpp"

namespace quenwick_json {

namespace {

// Thrown only inside `parse`, from the parser callback, and caught there.
struct DuplicateKey {
  std::string key;
};
struct TooDeep {};

}  // namespace

std::expected<Json, std::string> parse(std::string_view text, bool refuse_duplicates) {
  // One set of keys per open object; a key seen twice in the same object refuses the document.
  // Every open array and object counts towards the depth bound, so that no document read
  // here can be deeper than the code that copies, compares and writes values can recurse.
  std::vector<std::unordered_set<std::string>> open;
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth)
      throw TooDeep{};
    if (!refuse_duplicates) return true;
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open.back().insert(key).second) throw DuplicateKey{std::move(key)};
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const DuplicateKey& d) {
    return std::unexpected(fmt::format("duplicate field `{}`", d.key));
  } catch (const TooDeep&) {
    return std::unexpected(fmt::format("arrays and objects are nested more than {} deep", kMaxDepth));
  } catch (const std::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → keep the sense.
    return std::unexpected(library_text(e.what()));
  }
}

std::string library_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", compact(v));
    case Json::value_t::string: return fmt::format("string {}", compact(v));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out.push_back(c);
  }
  return out;
}

std::string invalid_args(std::string_view command, const DecodeError& e) {
  std::string reason = e.missing ? fmt::format("command {} missing required key {}", command, e.key) : e.reason;
  return fmt::format("invalid args `{}` for command `{}`: {}", e.key, command, reason);
}

}  // namespace quenwick_json
