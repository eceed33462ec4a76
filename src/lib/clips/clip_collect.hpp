// Which folders the scans never walk into as folders of footage.
#pragma once

#include <string_view>

namespace quenwick_lib {

// A folder of proxies, the lighter copies cameras and editors record beside the real
// footage: the name, ASCII letters lower-cased, is "proxy", "proxies", "proxymedia" or
// "proxy media".
bool is_proxy_dir(std::string_view name);

}  // namespace quenwick_lib
