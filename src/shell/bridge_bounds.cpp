/*
 * Works out how long a JSON value would be as compact text without writing that text, and supplies
 * the messages for oversized calls and replies. Nested values add to one running total, so the
 * walk can end early.
 */
#include "shell/bridge_bounds.hpp"

namespace quenwick_lib::shell {

namespace {

using quenwick_json::Json;

std::size_t text_size(const std::string& s) {
  std::size_t n = 2;
  // Read as unsigned, since a signed char would put bytes from 0x80 up below 0x20 and count them
  // as six.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') n += 2;
    else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (c < 0x20) n += 6;  // \u00XX
    else n += 1;
  }
  return n;
}

// Adds the size of `v` to `used`; false as soon as `used` passes `limit`.
bool add_size(const Json& v, std::size_t limit, std::size_t& used) {
  switch (v.type()) {
    case Json::value_t::string: used += text_size(v.get_ref<const std::string&>()); break;
    case Json::value_t::array:
      // Two brackets and the commas between: three elements cost 2 + 2 = 4.
      used += 2 + (v.empty() ? 0 : v.size() - 1);
      for (const auto& e : v)
        if (!add_size(e, limit, used)) return false;
      break;
    case Json::value_t::object:
      used += 2 + (v.empty() ? 0 : v.size() - 1);
      for (auto it = v.begin(); it != v.end(); ++it) {
        used += text_size(it.key()) + 1;
        if (used > limit || !add_size(it.value(), limit, used)) return false;
      }
      break;
    // The longest double takes 24 characters, as -2.2250738585072014e-308 does; the longest 64-bit
    // integer takes 20.
    case Json::value_t::number_float: used += 24; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: used += 20; break;
    default: used += 5; break;  // null, true, false
  }
  return used <= limit;
}

}  // namespace

std::string message_too_big_text() {
  return "The page sent a call of over 256 MiB, more than Quenwick takes at once; nothing was done.";
}

std::string reply_too_big_text() {
  return "The answer to this call would be over 512 MiB, more than Quenwick hands to the page at once.";
}

bool compact_size_over(const Json& value, std::size_t limit) {
  std::size_t used = 0;
  return !add_size(value, limit, used);
}

}  // namespace quenwick_lib::shell
