/*
 * Flattens JSON into plain texts; vlist passes array elements through vstr, so a nested array or
 * object becomes one compact text instead of being spread out.
 */
#include "lib/json_values.hpp"

namespace quenwick_lib {

std::string vstr(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return quenwick_json::compact(v);
}

std::vector<std::string> vlist(const Json& v) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (v.is_array()) {
    for (const auto& e : v) {
      auto s = vstr(e);
      if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
  }
  out.push_back(vstr(v));
  return out;
}

}  // namespace quenwick_lib
