/*
 * Checks the policy builders by searching their text for whole directives, and the bridge rule
 * with a table of labels.
 */
#include "shell/policy.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib::shell {
namespace {

// Most needles end in the semicolon that closes the directive, so a source added to the end of
// that list fails the test too.
TEST(PagePolicy, AllowsOnlyThePageItsAssetsAndHttpsWhereNamed) {
  const std::string csp = page_csp("asset:");
  EXPECT_NE(csp.find("default-src 'self' asset:;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("img-src 'self' asset: data: blob: https:;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("media-src 'self' asset: blob:;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("connect-src 'self' https:;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("font-src 'self' data:"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // With no asset sources the list must close right after 'self', with no stray space before the
  // semicolon.
  EXPECT_NE(page_csp("").find("default-src 'self';"), std::string::npos);
  // Where local files share the page's origin, scripts come only from the page's own folder.
  const std::string served = page_csp("", "http://127.0.0.1:8123/assets/");
  EXPECT_NE(served.find("script-src http://127.0.0.1:8123/assets/;"), std::string::npos) << served;
  EXPECT_EQ(served.find("script-src 'self'"), std::string::npos) << served;
}

TEST(AssetPolicy, LocalFilesRunNoScriptAndConnectNowhere) {
  // The window passes "asset:" and the loopback host passes nothing; reports must be equally
  // locked down in both.
  for (const char* sources : {"asset:", ""}) {
    const std::string csp = asset_csp(sources);
    EXPECT_TRUE(csp.starts_with("default-src 'none';")) << csp;
    // A directive that is absent falls back to default-src, here 'none'. Naming script-src or
    // connect-src at all could only loosen that, so both must be missing.
    EXPECT_EQ(csp.find("script-src"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("connect-src"), std::string::npos) << csp;
  }
}

// The refused labels are near misses: "job-" has nothing after the prefix, "job-ABC" has capitals,
// "job-a/b" has a slash, and "xjob-1" has the prefix in the wrong place.
TEST(WindowBridge, OnlyMainAndJobWindows) {
  struct Case {
    const char* label;
    bool bridge;
  } cases[] = {
      {"main", true},           {"job-lq3x9a0c", true}, {"job-0", true},
      {"report-1712345678", false}, {"job-", false},   {"Main", false},
      {"main2", false},         {"job-ABC", false},     {"job-a/b", false},
      {"", false},              {"xjob-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(window_has_bridge(c.label), c.bridge) << c.label;
}

}  // namespace
}  // namespace quenwick_lib::shell
