#include "lib/clips/clip_collect.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

TEST(ProxyDir, Table) {
  for (const char* yes : {"proxy", "Proxy", "PROXIES", "ProxyMedia", "Proxy Media", "proxy media"})
    EXPECT_TRUE(is_proxy_dir(yes)) << yes;
  for (const char* no : {"", "proxy_media", "proxy-media", "Proxy Media ", "proxys", "low res", "PRX", "\xC4\xB0proxy"})
    EXPECT_FALSE(is_proxy_dir(no)) << no;
}

}  // namespace
}  // namespace quenwick_lib
