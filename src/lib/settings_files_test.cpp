/*
 * Saves and loads real files under a testing::TempHome and then looks at what is on disk, both the
 * contents and the folder listings. The listings show leftover temporary files, which a check of
 * the target's contents would miss. Each test makes its TempHome before it builds a path, and the
 * named settings files are expected below that same root.
 */
#include "lib/settings_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// fails when the file is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// directory_iterator gives entries in no set order, so the names are sorted before a test compares
// the whole list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteAtomic, CreatesFoldersAndReplacesWhole) {
  testing::TempHome home;
  fs::path target = home.root() / "new" / "deeper" / "file.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(slurp(target), "two");
  // A lone name here means that neither save left its temporary file behind.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"file.json"});
  // Neither "/" nor the empty path ends in a file name, so there is nothing to write to.
  EXPECT_EQ(write_atomic("/", "x").error(), "Bad path");
  EXPECT_EQ(write_atomic("", "x").error(), "Bad path");
}

TEST(WriteAtomic, KeepsTheModeOfAnExistingFile) {
  testing::TempHome home;
  fs::path target = home.root() / "secret.json";
  ASSERT_TRUE(write_atomic(target, "a"));
  ::chmod(target.c_str(), 0600);
  // This save puts a new file in the old one's place, so 0600 survives only if the mode is carried
  // over to the new file.
  ASSERT_TRUE(write_atomic(target, "b"));
  struct stat st {};
  ::stat(target.c_str(), &st);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteAtomic, ConcurrentWritersLeaveOneCompleteContent) {
  testing::TempHome home;
  fs::path target = home.root() / "shared.json";
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i)
    writers.emplace_back([&, i] { ASSERT_TRUE(write_atomic(target, std::string(10000 + i, static_cast<char>('A' + i % 26)))); });
  for (auto& t : writers) t.join();
  std::string got = slurp(target);
  ASSERT_GE(got.size(), 10000u);
  // Each writer has its own length, so the length tells which one came last: 10027 bytes mean i =
  // 27, and the content must be all 'B' (27 % 26 = 1). A mix of two writers would fail the
  // comparison.
  int i = static_cast<int>(got.size()) - 10000;
  EXPECT_EQ(got, std::string(10000 + i, static_cast<char>('A' + i % 26)));
  EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"home", "shared.json"}));
}

TEST(WriteAtomic, FailedRenameLeavesOldFileAndNoTemporary) {
  testing::TempHome home;
  // The target is a non-empty folder: the rename fails, nothing is left behind.
  fs::path target = home.root() / "target";
  fs::create_directories(target / "inside");
  auto r = write_atomic(target, "x");
  ASSERT_FALSE(r);
  // The rest of the message is the system's own text, so the test holds just the beginning fixed.
  EXPECT_TRUE(r.error().starts_with("Couldn't save " + target.string() + ": ")) << r.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"home", "target"}));
}

TEST(WriteAtomic, PlantedLinkIsNeverFollowed) {
  testing::TempHome home;
  fs::path victim = home.root() / "victim";
  { std::ofstream(victim) << "precious"; }
  fs::path target = home.root() / "dir" / "out.json";
  fs::create_directories(target.parent_path());
  // Whatever temporary names an attacker guesses, a link at each one stays untouched.
  for (int n = 0; n < 4; ++n)
    fs::create_symlink(victim, target.parent_path() / (".out.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
  auto r = write_atomic(target, "new");
  // Either refused or written beside the links; never through them.
  EXPECT_EQ(slurp(victim), "precious");
  if (r) {
    EXPECT_EQ(slurp(target), "new");
  }
}

TEST(SettingsFiles, NamesAndRoundTrip) {
  testing::TempHome home;
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"prefs.json", true}, {"offload-settings.json", true}, {"A9.b-c", true}, {"", false},
               {".hidden", false},   {"a/b", false},                   {"a b", false},  {"caf\xc3\xa9", false},
               {"a_b", false}};
  // The accepted names also create the configuration folder on the way, which the direct writes of
  // bad.json and fifo.json further down need.
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(app_file(c.name)), c.ok) << c.name;
  EXPECT_EQ(app_file(".x").error(), "Bad settings file name");

  auto none = load_app_file("never.json");
  ASSERT_TRUE(none);
  // There are two layers: the outer value says that loading was no error, the empty inner one that
  // there is no such file.
  EXPECT_FALSE(*none);
  ASSERT_TRUE(save_app_file("prefs.json", "{\"asked\":true}"));
  EXPECT_EQ(load_app_file("prefs.json")->value(), "{\"asked\":true}");
  EXPECT_EQ(app_file("prefs.json")->parent_path(), home.root() / "config" / "com.brightfen.quenwick");

  EXPECT_EQ(save_app_file(".prefs", "x").error(), "Bad settings file name");
  { std::ofstream(*app_file("bad.json"), std::ios::binary) << "\xff\xfe"; }
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
  EXPECT_FALSE(load_app_file("bad.json"));

  // A FIFO in a settings file's place is answered at once, not waited on for a writer.
  ASSERT_EQ(::mkfifo(app_file("fifo.json")->c_str(), 0600), 0);
  // The stat in load_app_file succeeds on a FIFO, so the refusal has to come from the read after
  // it.
  auto fifo = load_app_file("fifo.json");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "not a regular file");
}

}  // namespace
}  // namespace quenwick_lib
