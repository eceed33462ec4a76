#include "lib/clips/clip_collect.hpp"

#include <string>

namespace quenwick_lib {

bool is_proxy_dir(std::string_view name) {
  std::string low(name);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return low == "proxy" || low == "proxies" || low == "proxymedia" || low == "proxy media";
}

}  // namespace quenwick_lib
