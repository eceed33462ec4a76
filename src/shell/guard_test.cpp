/*
 * Pins down the guard's verdicts by calling its functions directly, with no server or socket. The
 * token tests cover the format and near misses of the comparison; the header tests run a table of
 * cases through one loop each. Both tables take 8123 as the port, so rows with another port show
 * that it counts.
 */
#include "shell/guard.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib::shell {
namespace {

TEST(Token, FreshEachTimeAndLongEnoughToGuess) {
  const std::string a = new_token(), b = new_token();
  EXPECT_EQ(a.size(), 64u);
  // Two equal draws of 256 random bits are too unlikely to make this flaky.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Token, MatchesOnlyTheWholeToken) {
  const std::string t = "0123456789abcdef";
  EXPECT_TRUE(token_matches(t, t));
  EXPECT_FALSE(token_matches("", t));
  EXPECT_FALSE(token_matches("0123456789abcde", t));
  // All 16 compared characters agree here; only the size difference refuses it.
  EXPECT_FALSE(token_matches(t + "0", t));
  // 'F' and 'f' differ in a single bit, 0x20, which is enough to refuse.
  EXPECT_FALSE(token_matches("0123456789abcdeF", t));
  EXPECT_FALSE(token_matches("", ""));
}

TEST(HostCheck, NamesOnlyThisHostAndPort) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8123", true},  {"localhost:8123", true},      {"LocalHost:8123", true},
      {"127.0.0.1", false},      {"127.0.0.1:8124", false},     {"evil.example:8123", false},
      {"", false},               {"127.0.0.1:8123.evil", false}, {"0.0.0.0:8123", false},
      {"[::1]:8123", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_allowed(c.host, 8123), c.ok) << c.host;
}

TEST(FetchMetadata, OnlyThisOriginOrATypedAddress) {
  const char* host = "127.0.0.1:8123";
  struct Case {
    const char* origin;
    const char* site;
    bool ok;
  } cases[] = {
      {"", "", true},                                   // not a browser: the token decides
      {"http://127.0.0.1:8123", "same-origin", true},   // the page itself
      {"", "none", true},                               // typed in, a bookmark
      {"HTTP://127.0.0.1:8123", "", true},
      {"http://127.0.0.1:9000", "same-site", false},    // a page of another local port
      {"", "same-site", false},
      {"", "cross-site", false},
      {"http://127.0.0.1:9000", "", false},
      {"http://localhost:8123", "", false},             // another origin, though the same host
      {"null", "", false},
      {"http://127.0.0.1:8123", "cross-site", false},
  };
  // A failed row prints its inputs, and the rows after it still run.
  for (const auto& c : cases) EXPECT_EQ(fetch_allowed(c.origin, c.site, host), c.ok) << c.origin << " " << c.site;
}

}  // namespace
}  // namespace quenwick_lib::shell
