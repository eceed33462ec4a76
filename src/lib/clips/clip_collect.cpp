#include "lib/clips/clip_collect.hpp"

#include <string>

#include "quenwick_base/ascii.hpp"

namespace quenwick_lib {

bool is_proxy_dir(std::string_view name) {
  const std::string low = quenwick_base::ascii_lower(name);
  return low == "proxy" || low == "proxies" || low == "proxymedia" || low == "proxy media";
}

}  // namespace quenwick_lib
