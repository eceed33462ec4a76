/*
 * Runs the helper functions on real files and on tables of inputs with expected results. Tests
 * that touch files first make a testing::TempHome and work beneath its root, where the settings
 * test also expects the configuration folder. They then compare contents, mode bits and the names
 * left in a folder, since a forgotten temporary file would show up there. The counter behind
 * temporary names is shared by tests run in one process.
 */
#include "lib/helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so the tests compare against text that
// isn't empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted because directory_iterator gives no fixed order. Hidden names are listed too, so a
// leftover ".name.tmp-" file would be seen.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AbsPaths, FirstOffenderNamed) {
  EXPECT_TRUE(abs_paths(std::vector<std::string>{}));
  EXPECT_TRUE(abs_paths(std::vector<std::string>{"/a", "/b c"}));
  // Both "b" and "c" are bad; abs_paths stops at the first failure, so only "b" is named.
  EXPECT_EQ(abs_paths(std::vector<std::string>{"/a", "b", "c"}).error(), "Not a full file path: b");
  EXPECT_EQ(abs_path("/a\nb").error(), "Not a full file path: /a\nb");
  EXPECT_EQ(abs_path("/a\rb").error(), "Not a full file path: /a\rb");
  EXPECT_EQ(abs_path("").error(), "Not a full file path: ");
}

TEST(AbsPaths, ControlCharactersAnywhereAreRefused) {
  // A NUL would end the path at the system call while the checks on the text look past it.
  for (std::string bad : {std::string("/home/a/.bashrc\0.txt", 20), std::string("/a\0", 3), std::string("/a\tb"),
                          std::string("/a\x1b[2Jb"), std::string("/a\x7f"), std::string("/a\x01")}) {
    // The explicit lengths 20 and 3 keep the NUL inside the strings, which would otherwise end
    // there. The good "/ok" in front shows that the check goes past the first path.
    auto r = abs_paths(std::vector<std::string>{"/ok", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Not a full file path: " + bad);
  }
  // Everything else a file name may hold stays allowed.
  EXPECT_TRUE(abs_path("/Volumes/A001 [C]/Clip #1 – é\xe2\x80\xaf.mov"));
}

TEST(WriteAtomic, CreatesFoldersAndReplacesWhole) {
  testing::TempHome home;
  fs::path target = home.root() / "new" / "deeper" / "file.json";
  // The first write has to make two folders; the second meets an existing target and has to
  // replace it.
  ASSERT_TRUE(write_atomic(target, "one"));
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(slurp(target), "two");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"file.json"});
  EXPECT_EQ(write_atomic("/", "x").error(), "Bad path");
  EXPECT_EQ(write_atomic("", "x").error(), "Bad path");
}

TEST(WriteAtomic, KeepsTheModeOfAnExistingFile) {
  testing::TempHome home;
  fs::path target = home.root() / "secret.json";
  ASSERT_TRUE(write_atomic(target, "a"));
  ::chmod(target.c_str(), 0600);
  // Under a umask of 022 a new file would get 0644, so 0600 afterwards shows that the old mode was
  // carried over.
  ASSERT_TRUE(write_atomic(target, "b"));
  struct stat st {};
  ::stat(target.c_str(), &st);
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
  // Length and letter both come from the writer's i, so the size tells which writer came last:
  // 10003 bytes must all be "D". Mixed or cut contents fail the comparison.
  int i = static_cast<int>(got.size()) - 10000;
  EXPECT_EQ(got, std::string(10000 + i, static_cast<char>('A' + i % 26)));
  // The "home" entry comes with TempHome; apart from it only the target may remain.
  EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"home", "shared.json"}));
}

TEST(WriteAtomic, FailedRenameLeavesOldFileAndNoTemporary) {
  testing::TempHome home;
  // The target is a non-empty folder: the rename fails, nothing is left behind.
  fs::path target = home.root() / "target";
  fs::create_directories(target / "inside");
  // The temporary file is written in full here, and only the rename over a folder fails. That
  // error isn't EACCES, so no retries delay the test.
  auto r = write_atomic(target, "x");
  ASSERT_FALSE(r);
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
  // The next counter value depends on earlier saves in the process. From 0 to 3 the open meets a
  // link and O_EXCL refuses it; later values write normally, so both results are accepted.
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
  // app_file needs no existing file, so each name is judged by its characters alone. The "é" fails
  // because its bytes aren't ASCII.
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(app_file(c.name)), c.ok) << c.name;
  EXPECT_EQ(app_file(".x").error(), "Bad settings file name");

  // A missing file is a success that holds nothing: the outer result is good and the inner
  // optional empty.
  auto none = load_app_file("never.json");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(save_app_file("prefs.json", "{\"asked\":true}"));
  EXPECT_EQ(load_app_file("prefs.json")->value(), "{\"asked\":true}");
  EXPECT_EQ(app_file("prefs.json")->parent_path(), home.root() / "config" / "com.brightfen.quenwick");

  EXPECT_EQ(save_app_file(".prefs", "x").error(), "Bad settings file name");
  { std::ofstream(*app_file("bad.json"), std::ios::binary) << "\xff\xfe"; }
  // 0xFF can't begin a UTF-8 sequence, so the load answers an error rather than the text.
  EXPECT_FALSE(load_app_file("bad.json"));

  // A FIFO in a settings file's place is answered at once, not waited on for a writer.
  ASSERT_EQ(::mkfifo(app_file("fifo.json")->c_str(), 0600), 0);
  auto fifo = load_app_file("fifo.json");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "not a regular file");
}

TEST(Values, VstrAndVlist) {
  EXPECT_EQ(vstr(nullptr), "");
  EXPECT_EQ(vstr("a b"), "a b");
  EXPECT_EQ(vstr(12.5), "12.5");
  EXPECT_EQ(vstr(Json::array({1, 2})), "[1,2]");
  EXPECT_EQ(vstr(Json{{"a", 1}}), "{\"a\":1}");
  // "" and null both become empty texts and drop out, while the number 3 stays as text.
  EXPECT_EQ(vlist(Json::array({"a", "", nullptr, 3})), (std::vector<std::string>{"a", "3"}));
  EXPECT_EQ(vlist(""), std::vector<std::string>{""});
  EXPECT_TRUE(vlist(nullptr).empty());
}

TEST(Dates, DateDays) {
  struct Case {
    const char* text;
    // An empty value means that date_days must refuse the text.
    std::optional<std::int64_t> days;
  } cases[] = {
      {"1970-01-01", 0},  {"2000-03-01", 11017},       {"1969-12-31", -1}, {"2024-02-29", 19782},
      {"2024-01-01-x", 19723}, {"2023-02-30", 19418},  {"+2024-+02-29", 19782}, {"0000-01-01", -719528},
      {"2024-13-01", {}}, {"10000-01-01", {}},         {"2024-01", {}},    {"2024-01-01T00:00", {}},
      {" 2024-01-01", {}}, {"2024-01-32", {}},         {"2024--01", {}},   {"2024-00-10", {}},
  };
  // 2023-02-30 runs on to 2 March. 0000-01-01 falls in shifted year -1 and so covers the division
  // that rounds down.
  for (const auto& c : cases) EXPECT_EQ(date_days(c.text), c.days) << c.text;
}

TEST(Texts, UriComponentAndTimes) {
  EXPECT_EQ(uri_component("a b/c%~*'()!-_.ü"), "a%20b%2Fc%25~*'()!-_.%C3%BC");
  // Seconds since 1970 have ten digits from 2001 until 2286.
  EXPECT_EQ(now_iso().size(), 10u);
  auto a = temp_dir("scan"), b = temp_dir("scan");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with("quenwick-scan-" + std::to_string(::getpid()) + "-"));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_utf8("a\xe2\x82z"), "a\xEF\xBF\xBDz");  // a truncated sequence is one replacement
  // ED can't be followed by A0, so each of the three bytes is replaced on its own.
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(valid_utf8("caf\xc3\xa9"));
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // a lone surrogate
}

}  // namespace
}  // namespace quenwick_lib
