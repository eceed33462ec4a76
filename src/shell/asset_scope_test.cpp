/*
 * Exercises the path from an asset URL to an opened file, or to a 400, 403 or 404, against real
 * files, links and a FIFO in a temporary home. The fixture lays out a folder that the scope covers
 * beside one it does not, and its tests send URLs through open_asset() and compare status, text or
 * content. The last two tests need no fixture and check which roots a scope keeps and how
 * contains() matches them.
 */
#include "shell/asset_scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/uri.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib::shell {
namespace {

namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inside_ = home_.root() / "inside";
    outside_ = home_.root() / "outside";
    fs::create_directories(inside_ / "reports");
    fs::create_directories(outside_);
    write(inside_ / "reports" / "day one.html", "<p>report</p>");
    write(outside_ / "secret.txt", "secret");
    fs::create_symlink(outside_ / "secret.txt", inside_ / "link-out.txt");
    fs::create_symlink(inside_ / "reports" / "day one.html", inside_ / "link-in.html");
    // Nothing opens this FIFO for writing, so a blocking open for reading would wait on it.
    ASSERT_EQ(::mkfifo((inside_ / "pipe.jpg").c_str(), 0600), 0);
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // test asks for the size.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  // Gives the one-component form: "/tmp/a b" becomes "/%2Ftmp%2Fa%20b", which decodes to "//tmp/a
  // b" before asset_path() drops one slash.
  std::string url(const fs::path& p) const { return "/" + uri_component(p.string()); }

  testing::TempHome home_;
  fs::path inside_, outside_;
  // Built before SetUp() runs, while inside_ is still empty and the folder does not exist, so the
  // path is spelled out from home_, which must stay declared above it.
  AssetScope scope_{{home_.root() / "inside"}};
};

TEST_F(AssetScopeTest, ServesARegularFileInScopeInBothAddressForms) {
  for (const std::string& u : {url(inside_ / "reports" / "day one.html"), (inside_ / "reports" / "day%20one.html").string()}) {
    auto file = open_asset(scope_, u);
    ASSERT_TRUE(file) << u << ": " << file.error().text;
    EXPECT_EQ(file->size(), 13u);
    EXPECT_EQ(file->mime(), "text/html; charset=utf-8");
    // One byte more than is read, and zeroed, so the three bytes form a terminated string.
    char buf[4] = {};
    EXPECT_EQ(::read(file->fd(), buf, 3), 3);
    EXPECT_STREQ(buf, "<p>");
  }
  EXPECT_TRUE(open_asset(scope_, url(inside_ / "link-in.html"))) << "a link that stays inside is fine";
}

// The 400 cases fail in asset_path(), before the disk is touched; the others depend on what
// realpath() and the open find.
TEST_F(AssetScopeTest, RefusesWhatLeadsOutsideOrIsNoFile) {
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {url(outside_ / "secret.txt"), 403},
      {url(inside_ / "link-out.txt"), 403},                                   // link escaping the scope
      {"/" + uri_component((inside_ / ".." / "outside" / "secret.txt").string()), 400},  // ".." segment
      {(inside_ / "reports" / ".." / ".." / "outside" / "secret.txt").string(), 400},
      {url(inside_ / "reports"), 403},                                        // a folder
      {url(inside_ / "missing.jpg"), 404},
      {"", 400},
      {"/" + uri_component((inside_ / "a").string()) + "%00.jpg", 400},
  };
  for (const auto& c : cases) {
    auto file = open_asset(scope_, c.url);
    ASSERT_FALSE(file) << c.url;
    EXPECT_EQ(file.error().status, c.status) << c.url << ": " << file.error().text;
  }
}

TEST_F(AssetScopeTest, OutsideTheScopeMissingAndPresentFilesGetOneAnswer) {
  // Else the answer would tell what exists where the page may not look.
  fs::create_symlink(outside_ / "nothing-here.txt", inside_ / "link-to-nothing.txt");
  auto there = open_asset(scope_, url(outside_ / "secret.txt"));
  // A missing file, a missing folder, and a dangling link whose own place is in scope but whose
  // target is not.
  for (const fs::path& p : {outside_ / "nothing-here.txt", outside_ / "no-folder" / "x.txt", inside_ / "link-to-nothing.txt"}) {
    auto missing = open_asset(scope_, url(p));
    ASSERT_FALSE(there || missing);
    EXPECT_EQ(missing.error().status, there.error().status) << p;
    // The text names the path as requested, so for the link it does not reveal the target.
    EXPECT_EQ(missing.error().text, "This file is outside the folders the page may load: " + p.string());
  }
  EXPECT_EQ(there.error().text, "This file is outside the folders the page may load: " + (outside_ / "secret.txt").string());
}

TEST_F(AssetScopeTest, RefusesAFifoAtOnceInsteadOfWaitingForAWriter) {
  auto start = std::chrono::steady_clock::now();
  auto file = open_asset(scope_, url(inside_ / "pipe.jpg"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().status, 403);
  EXPECT_EQ(file.error().text, "Not a regular file: " + (inside_ / "pipe.jpg").string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(AssetScopeRoots, NeverTheWholeFileSystemAndNoPrefixTricks) {
  // Only "/tmp/" survives, which keeps the loop below from passing on an empty list.
  AssetScope scope({"/", "relative/dir", "/tmp/"});
  ASSERT_FALSE(scope.roots().empty());
  for (const auto& r : scope.roots()) EXPECT_NE(r, "/");
  AssetScope media({"/media"});
  EXPECT_TRUE(media.contains("/media/card/DCIM/a.jpg"));
  EXPECT_TRUE(media.contains("/media"));
  // "/mediaX/a.jpg" starts with "/media", but its character at index 6 is "X" and not "/", so it
  // is no match.
  EXPECT_FALSE(media.contains("/mediaX/a.jpg"));
  EXPECT_FALSE(media.contains("/etc/passwd"));
}

TEST(AssetScopeRoots, FromTheEnvironmentCoversTheProgramsFoldersAndMediaTrees) {
  testing::TempHome home;
  AssetScope scope = AssetScope::from_environment();
  // Roots are stored in canonical form, so the expected path is resolved the same way before
  // comparing.
  auto has = [&](const fs::path& p) {
    for (const auto& r : scope.roots())
      if (r == fs::weakly_canonical(p)) return true;
    return false;
  };
  for (const char* p : {"home", "config/com.brightfen.quenwick", "cache/com.brightfen.quenwick", "data/com.brightfen.quenwick"})
    EXPECT_TRUE(has(home.root() / p)) << p;
  for (const char* p : {"/media", "/run/media", "/mnt", "/tmp", "/var/tmp"}) EXPECT_TRUE(has(p)) << p;
  for (const char* p : {"/etc/shadow", "/proc/self/environ", "/var/lib/x", "/usr/share/a.png"})
    EXPECT_FALSE(scope.contains(p)) << p;
}

}  // namespace
}  // namespace quenwick_lib::shell
