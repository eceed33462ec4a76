#include "quenwick_json/json.hpp"

#include <fmt/format.h>

namespace quenwick_json {

namespace {

// Thrown only inside `parse`, from the parser callback, and caught there.
struct DuplicateKey {
  std::string key;
};

}  // namespace

std::expected<Json, std::string> parse(std::string_view text, bool refuse_duplicates) {
  // One set of keys per open object; a key seen twice in the same object refuses the document.
  std::vector<std::vector<std::string>> open;
  Json::parser_callback_t cb = [&](int, Json::parse_event_t event, Json& parsed) -> bool {
    if (!refuse_duplicates) return true;
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        auto& seen = open.back();
        for (const auto& k : seen)
          if (k == key) throw DuplicateKey{key};
        seen.push_back(std::move(key));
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
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → keep the sense.
    auto pos = what.find("] ");
    return std::unexpected(pos == std::string::npos ? what : what.substr(pos + 2));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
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
