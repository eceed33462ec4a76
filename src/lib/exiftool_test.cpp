/*
 * Checks how ExifTool runs are prepared, started, limited and reported. Some tests run the real
 * program through run_et on small JPEGs and read the tags back with read_tags; others feed tables
 * of cases to the text functions without starting a process. Tests built on the fixture get
 * folders of their own, and TMPDIR points at one of them before the first run. TearDown requires
 * that folder to be empty, so each of these tests also checks the cleaning up. TMPDIR, HOME and
 * the working folder belong to the whole process, so fixture tests can't share one process at the
 * same time.
 */
#include "lib/exiftool.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "lib/app.hpp"
#include "lib/exiftool_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using testing::read_tags;
using testing::write_jpeg;

// A test home whose temporary folder is its own, so that what a run leaves behind shows.
class ExifToolTest : public ::testing::Test {
 protected:
  // tmp_ has to exist even when a test never starts ExifTool, because fs::is_empty in TearDown
  // throws on a missing folder.
  void SetUp() override {
    tmp_ = home_.root() / "tmp";
    work_ = home_.root() / "work";
    fs::create_directories(tmp_);
    fs::create_directories(work_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // Runs even after a failed ASSERT has left the test body early, so leftovers are reported for
  // failing runs too.
  void TearDown() override {
    ::unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a run left files in the temporary folder";
  }

  testing::TempHome home_;
  // Files a test makes on purpose go to work_; anything found in tmp_ at the end counts as a
  // leftover.
  fs::path tmp_, work_;
};

// Sends awkward values through a real run and reads them back, so both the encoding and ExifTool's
// decoding have to agree.
TEST_F(ExifToolTest, ArgumentsReachExifToolExactlyAsGiven) {
  fs::path pic = work_ / "pic.jpg";
  fs::path blank_end = work_ / "blank at end.jpg ";  // a file name ending with a blank
  ASSERT_TRUE(write_jpeg(pic));
  // Made under a plain name and renamed afterwards, because ffmpeg chooses the output format by
  // the extension and "jpg " with a blank isn't one it knows.
  ASSERT_TRUE(write_jpeg(work_ / "other.jpg"));
  fs::rename(work_ / "other.jpg", blank_end);

  // Each of these would be dropped or changed on a plain line of an arguments file.
  const std::vector<std::pair<std::string, std::string>> values{
      {"-XMP-dc:Title=", "#not a comment"},
      {"-XMP-dc:Description=", "  two leading blanks"},
      {"-XMP-dc:Rights=", " one leading blank, two trailing  "},
      {"-XMP-dc:Source=", "back\\slash at the end\\"},
      {"-XMP-dc:Format=", "\"quoted\" and \\n not a line break"},
      {"-XMP-dc:Coverage=", "cost $5 @home, plain"},  // needs no encoding: $ and @ stay
  };
  std::vector<std::string> args{"-overwrite_original"};
  // Tag and value become one argument, with the value's own blanks directly after the "=".
  for (const auto& [tag, value] : values) args.push_back(tag + value);
  args.push_back(" -XMP-dc:Type=x");  // begins with a blank: a file name to ExifTool, not an option
  args.push_back(pic.string());
  auto r = run_et(args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->updated, 1u) << r->stdout_;
  // A file that isn't found doesn't turn r into an error; it only shows in the text. The two
  // blanks after the dash are ExifTool's separator and the argument's own first character, which
  // proves that the blank arrived.
  EXPECT_NE(r->stderr_.find("File not found -  -XMP-dc:Type=x"), std::string::npos) << r->stderr_;

  auto tags = read_tags(pic, {"-XMP-dc:all"});
  for (const auto& [tag, value] : values) {
    // Cuts off the 8 characters of "-XMP-dc:" and the final "=": "-XMP-dc:Title=" has 14
    // characters, so substr(8, 5) gives "Title".
    std::string name = tag.substr(8, tag.size() - 9);
    EXPECT_EQ(tags.value(name, std::string("<absent>")), value) << name;
  }
  // Had the leading blank been lost, the argument would have been an option and written this tag.
  EXPECT_FALSE(tags.contains("Type"));

  // "-Tag= x" on a plain line loses the blank after "="; here it keeps it.
  ASSERT_TRUE(run_et({"-overwrite_original", "-XMP-dc:Title= x", blank_end.string()}));
  // Finding this file at all shows that the blank at the end of its name survived, for the write
  // above and for this read.
  auto blank = read_tags(blank_end, {"-XMP-dc:Title"});
  EXPECT_EQ(blank.value("Title", std::string("<absent>")), " x");
}

TEST_F(ExifToolTest, ArgumentsThatCantBeCarriedAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Such arguments need the encoded "#[CSTR]" line, which isn't used for "$" or "@". On a plain
  // line both are fine, which is why "cost $5 @home, plain" passes in the test above.
  const std::string cant =
      "An argument that begins with \"#\" or a blank, or has a blank around \"=\", also held \"$\" or \"@\"; ExifTool "
      "couldn't be given it unchanged.";
  const std::vector<Case> cases{
      {{"-ver", "a\nb"}, "An argument contained a line break."},
      {{"-ver", "a\rb"}, "An argument contained a line break."},
      {{"-ver", ""}, "An argument was empty."},
      {{"", "line\nbreak"}, "An argument contained a line break."},  // line breaks are checked first
      {{"-ver", "#$x"}, cant},
      {{"-XMP-dc:Title= @home"}, cant},
  };
  for (const auto& c : cases) {
    auto r = run_et(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// An argument is encoded when it begins with "#" or white space, or has a blank next to its "=".
// Blanks elsewhere, as in "-Title=x y" or "-Title=x ", leave the line plain.
TEST(ArgsFileLine, PlainWhenExifToolReadsItBackUnchanged) {
  struct Case {
    std::string arg;
    // Whether the argument is the first line of the file. Only there would the bytes EF BB BF be
    // taken for a byte order mark and lost, so the same argument is encoded as the first line and
    // plain later on.
    bool first;
    std::string line;
  };
  // Backslashes are doubled only on encoded lines, where they start an escape: "a\b" stays as it
  // is, while "#a\b" becomes "#[CSTR]#a\\b". Doubling them on a plain line would change the
  // argument.
  const std::vector<Case> cases{
      {"-overwrite_original", false, "-overwrite_original"},
      {"/photos/a b.jpg", false, "/photos/a b.jpg"},
      {"-Title=x y", false, "-Title=x y"},
      {"-Title=$x", false, "-Title=$x"},
      {"trailing  ", false, "trailing  "},
      {"#tag", false, "#[CSTR]#tag"},
      {" lead", false, "#[CSTR] lead"},
      {"\tlead", false, "#[CSTR]\tlead"},
      {"a\\b", false, "a\\b"},
      {"#a\\b", false, "#[CSTR]#a\\\\b"},
      {"-Title= x", false, "#[CSTR]-Title= x"},
      {"-Title =x", false, "#[CSTR]-Title =x"},
      {"-XMP-dc:Subject+= x", false, "#[CSTR]-XMP-dc:Subject+= x"},
      {"-Title=  ", false, "#[CSTR]-Title=  "},
      {"-Title=x ", false, "-Title=x "},
      {"\xEF\xBB\xBF-ver", true, "#[CSTR]\xEF\xBB\xBF-ver"},
      {"\xEF\xBB\xBF-ver", false, "\xEF\xBB\xBF-ver"},
  };
  for (const auto& c : cases) {
    auto line = args_file_line(c.arg, c.first);
    ASSERT_TRUE(line) << c.arg;
    EXPECT_EQ(*line, c.line) << c.arg;
  }
}

TEST_F(ExifToolTest, ArgumentsFileIsPrivateAndExifToolRunsInItsFolder) {
  // A fresh ExifTool lists the folder it runs in: only the arguments file, readable by the user
  // alone. (A warm one's folder is gone: see the pool's tests.)
  testing::FreshExifTools fresh;
  // ExifTool resolves "." against its own working folder, and "-ext args" picks out files of that
  // type, so the arguments file of this very run is what gets listed.
  auto r = run_et({"-ext", "args", "-j", "-FileName", "-FilePermissions", "-Directory", "."});
  ASSERT_TRUE(r) << r.error();
  auto doc = quenwick_json::parse(r->stdout_);
  ASSERT_TRUE(doc && doc->is_array() && doc->size() == 1u) << r->stdout_;
  const auto& file = (*doc)[0];
  // The process id and a number in the name keep the files of different processes and runs apart.
  EXPECT_TRUE(std::regex_match(file.value("FileName", std::string()),
                               std::regex("quenwick-" + std::to_string(::getpid()) + "-[0-9]+\\.args")));
  // This is mode 0600: a wider mode would let other users read the paths and tag values in the
  // file.
  EXPECT_EQ(file.value("FilePermissions", std::string()), "-rw-------");
  EXPECT_EQ(file.value("Directory", std::string()), ".");
  // TearDown checks that the file and its folder are gone.
}

TEST_F(ExifToolTest, AConfigurationFileInTheCallersFolderIsNotLoaded) {
  // Without HOME ExifTool looks for its configuration in the working folder; one planted on
  // a card must never run.
  fs::path card = work_ / "card";
  fs::create_directories(card);
  // The configuration is Perl code that writes to the error output, so loading it would show in
  // r->stderr_. The closing "1;" gives Perl the true value it expects from a loaded file.
  std::ofstream(card / ".ExifTool_config") << "print STDERR \"planted configuration ran\\n\"; 1;\n";
  fs::path before = fs::current_path();
  fs::current_path(card);
  // Copied into a string because the pointer from getenv may not outlive the change to the
  // environment. HOME has to be set when this test starts.
  std::string home = ::getenv("HOME");
  ::unsetenv("HOME");
  auto r = run_et({"-ver"});
  ::setenv("HOME", home.c_str(), 1);
  // The folder and HOME are put back before the first ASSERT, which would return on failure and
  // leave later tests with the changed ones.
  fs::current_path(before);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->stderr_.find("planted"), std::string::npos);
}

// Separates three answers: whether ExifTool ran at all (r), whether everything asked for was done
// (ok), and how many files changed (updated).
TEST_F(ExifToolTest, OkFollowsExitStatusAndRefusedTags) {
  fs::path pic = work_ / "pic.jpg";
  ASSERT_TRUE(write_jpeg(pic));

  auto written = run_et({"-XMP-dc:Title=a", pic.string()});
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->ok);
  EXPECT_EQ(written->updated, 1u);
  EXPECT_TRUE(fs::exists(work_ / "pic.jpg_original"));  // ExifTool's backup is kept
  EXPECT_TRUE(written->failed.empty());

  // Exit status 0, one file updated, but a tag ExifTool doesn't know.
  auto undefined = run_et({"-overwrite_original", "-XMP-dc:Title=b", "-XMP-dc:NoSuchTag=x", pic.string()});
  ASSERT_TRUE(undefined);
  // ok and updated are independent: the title was written and the file counted, yet the refused
  // tag alone makes ok false.
  EXPECT_FALSE(undefined->ok);
  EXPECT_EQ(undefined->updated, 1u);
  EXPECT_NE(undefined->stderr_.find("is not defined"), std::string::npos);

  auto missing = run_et({"-XMP-dc:Title=a", (work_ / "missing.jpg").string()});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->updated, 0u);
  // The whole text is compared, so it also shows that the line break at the end has been removed.
  EXPECT_EQ(missing->stderr_, "Error: File not found - " + (work_ / "missing.jpg").string());

  // No arguments at all still runs ExifTool, which then shows its usage.
  auto none = run_et({});
  ASSERT_TRUE(none) << none.error();
  EXPECT_NE(none->stdout_.find("exiftool"), std::string::npos);
}

TEST_F(ExifToolTest, MinorWarningsAreFoldedIntoOneLine) {
  // "-echo4" makes ExifTool print the text that follows to its error output, which gives exact
  // warnings without needing damaged pictures.
  auto r = run_et({"-echo4", "First ordinary line", "-echo4", "Warning: [minor] Odd maker notes - /cards/a.jpg",
                   "-echo4", "Warning: [minor] Bad offset - /cards/b.jpg", "-echo4",
                   "Warning: [minor] Something else", "-echo4", "Second ordinary line", "-ver"});
  ASSERT_TRUE(r) << r.error();
  // Ordinary lines keep their order and come first, although warnings stood between them. The
  // example is the first warning without its "Warning: [minor] " start and its " - /cards/a.jpg"
  // end.
  EXPECT_EQ(r->stderr_,
            "First ordinary line\nSecond ordinary line\n"
            "3 minor ExifTool warnings, which it handles itself (for example: Odd maker notes).");
}

TEST(ExifToolText, FoldingMinorWarnings) {
  struct Case {
    std::string in, out;
  };
  // "\r\n" becomes "\n" and line breaks at the end go, while an empty line in the middle stays. A
  // line counts as minor wherever "[minor]" stands in it: "x [minor] y" has no usual start to cut
  // off, so it's quoted whole.
  const std::vector<Case> cases{
      {"", ""},
      {"plain\r\nlines\n\nkept\n", "plain\nlines\n\nkept"},
      {"Warning: [minor] Only one - /a.jpg\n", "1 minor ExifTool warnings, which it handles itself (for example: Only one)."},
      // The example comes from the first warning that gives a text.
      {"Warning: [minor] \nWarning: [minor] Second - /b\n",
       "2 minor ExifTool warnings, which it handles itself (for example: Second)."},
      {"x [minor] y\n", "1 minor ExifTool warnings, which it handles itself (for example: x [minor] y)."},
      {"Warning: [minor] \n", "1 minor ExifTool warnings, which it handles itself (for example: )."},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_minor_warnings(c.in), c.out) << c.in;
}

TEST(ExifToolText, CountingUpdatedFiles) {
  struct Case {
    std::string text;
    std::uint32_t count;
  };
  // Counts from several lines are added, 2 updated and 1 created giving 3, while unchanged and
  // failed files add nothing. A number that doesn't fit 32 bits counts as 0, but a sum that
  // doesn't fit stays at the maximum: 2 + 4294967295 would otherwise wrap round to 1.
  const std::vector<Case> cases{
      {"    2 image files updated\n    1 image files created\n", 3},
      {"    1 image files updated\n    1 image files unchanged\n", 1},
      {"+4 image files restored from original\r\n", 4},
      {"-4 image files updated\n", 0},
      {"3 original files deleted\n", 3},
      {"    1 files weren't updated due to errors\n", 0},
      {"4294967295 image files updated\n", 4294967295u},
      {"4294967296 image files updated\n", 0},
      {"2 image files updated\n4294967295 image files created\n", 4294967295u},
      {"image files updated\n", 0},
      {"1.5 image files updated\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_updated(c.text), c.count) << c.text;
  EXPECT_TRUE(refused("Warning: Sorry, XMP-dc:Foo doesn't exist or isn't writable"));
  EXPECT_TRUE(refused("Warning: Tag 'X' is not defined"));
  EXPECT_FALSE(refused("Warning: [minor] fine"));
  // ExifTool reads codes such as %d in some file name arguments, so each "%" is doubled to stand
  // for itself.
  EXPECT_EQ(et_path("/cards/100%/a%d.jpg"), "/cards/100%%/a%%d.jpg");
  EXPECT_EQ(et_path("/cards/plain.jpg"), "/cards/plain.jpg");
}

TEST(ExifToolText, RunResultAsThePageReadsIt) {
  // The values are given by position, so reordering the fields of RunResult changes what this line
  // means.
  RunResult r{false, 2, "out", "err", {{"/p/a.jpg", "Error: Bad"}}};
  // Compares the exact text, so key names and their order are fixed here: the stdout_ and stderr_
  // members lose their underscore, and each failed entry becomes an object with path and message.
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(r)),
            R"({"ok":false,"updated":2,"stdout":"out","stderr":"err","failed":[{"path":"/p/a.jpg","message":"Error: Bad"}]})");
}

TEST_F(ExifToolTest, FindsAShippedCopyElseAnInstalledExifTool) {
  fs::path resources = work_ / "resources";
  fs::create_directories(resources / "exiftool");
  std::ofstream(resources / "exiftool" / "exiftool") << "# a shipped copy\n";
  fs::path perl = work_ / "perl";
  // These files are empty and lack execute permission, so the search goes by what exists; a
  // program that can't be executed only shows when it's started.
  std::ofstream(perl) << "";
  fs::path installed = work_ / "exiftool";
  std::ofstream(installed) << "";

  // The first list holds interpreters for the shipped script, the second installed programs. The
  // missing first interpreter is passed over, and the script's path becomes the argument that
  // leads every call.
  auto shipped = find_exiftool(resources, {{work_ / "no-perl", perl}, {installed}});
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->program, perl);
  EXPECT_EQ(shipped->lead, std::vector<std::string>{(resources / "exiftool" / "exiftool").string()});

  // Without an interpreter the shipped script can't run, so the search goes on to the installed
  // programs, which need no leading argument.
  auto no_perl = find_exiftool(resources, {{work_ / "no-perl"}, {work_ / "nothing", installed}});
  ASSERT_TRUE(no_perl);
  EXPECT_EQ(no_perl->program, installed);
  EXPECT_TRUE(no_perl->lead.empty());

  // An interpreter alone is no use when there's no shipped script to run with it.
  auto none = find_exiftool(std::nullopt, {{perl}, {work_ / "nothing"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "ExifTool wasn't found. Reinstall Quenwick, or install ExifTool: sudo apt install libimage-exiftool-perl");

  // Debian's ExifTool is among the places looked at.
  auto real = find_exiftool(std::nullopt, exiftool_places());
  ASSERT_TRUE(real) << real.error();
}

TEST_F(ExifToolTest, AToolThatCantStartIsAnErrorAndLeavesNothingBehind) {
  fs::path not_executable = work_ / "exiftool";
  // The file exists but can't be executed, so starting it fails with errno 13. By then the
  // arguments file has to be cleaned up although no process ever ran.
  std::ofstream(not_executable) << "not a program\n";
  auto r = run_et_with({not_executable, {}}, {"-ver"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't start ExifTool: Permission denied (os error 13)");
  // TearDown checks that the arguments file and its folder are gone.
}

TEST_F(ExifToolTest, ARunPastItsTimeLimitIsStopped) {
  fs::path stuck = work_ / "exiftool";
  // The stream is a temporary that closes at the end of this statement; Linux refuses to execute a
  // file that is still open for writing. "exec" replaces the shell, so the process to be stopped
  // is the sleeping one itself and not a child of it.
  std::ofstream(stuck) << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(stuck, fs::perms::owner_all);
  auto r = run_et_with({stuck, {}}, {"-ver"}, std::chrono::milliseconds(50));
  ASSERT_FALSE(r);
  // The limit of 50 milliseconds is reported as 1 second, so the text never speaks of 0 seconds
  // here.
  EXPECT_EQ(r.error(), "ExifTool hadn't finished after 1 second and was stopped. Is a card or drive of these files no "
                       "longer answering?");
}

TEST(ExifToolLimits, TheLimitGrowsWithTheFiles) {
  using namespace std::chrono_literals;
  // Two minutes are the base; the first argument adds 30 seconds for each unit and the second 30
  // minutes. So (100, 0) gives 52 minutes and (0, 2) gives 62.
  EXPECT_EQ(et_time_limit(0, 0), 2min);
  EXPECT_EQ(et_time_limit(100, 0), 2min + 100 * 30s);
  EXPECT_EQ(et_time_limit(0, 2), 2min + 60min);
}

TEST_F(ExifToolTest, PipesSocketsAndDevicesAreNeverHandedOver) {
  fs::path pipe = work_ / "a.jpg", pic = work_ / "b.jpg";
  // Opening a pipe that nobody writes to blocks, and /dev/zero never ends, so handing either over
  // could hold a run until its time limit.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(write_jpeg(pic));
  fs::create_symlink(pipe, work_ / "link.jpg");
  for (const fs::path& p : {pipe, work_ / "link.jpg", fs::path("/dev/zero")}) {
    // An ordinary picture comes first, so the check has to look beyond the first path. The link
    // shows that its target is what counts, while the message names the path as it was given.
    auto r = run_et({"-j", pic.string(), p.string()});
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), p.string() + " is a pipe, a socket or a device, not a file; Quenwick doesn't hand it to ExifTool.");
  }
  // Files, folders and paths where nothing is go to ExifTool, which answers for them itself.
  for (const fs::path& p : {pic, work_, work_ / "gone.jpg"}) EXPECT_EQ(et_file_refusal(p.string()), std::nullopt) << p;
}

TEST_F(ExifToolTest, ExifToolVersionCommand) {
  testing::AppWith app{register_exiftool_commands};
  // The reply captures this promise by reference, so it has to outlive the call; get() below waits
  // until the reply has been given.
  std::promise<CommandResult> p;
  handle_call(app, Call{"exiftool_version", Json::object(), "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
  auto r = p.get_future().get();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_string());
  // regex_match covers the whole string, so a line break left after the version would fail here.
  EXPECT_TRUE(std::regex_match(r->get<std::string>(), std::regex("[0-9]+\\.[0-9]+"))) << *r;
}

}  // namespace
}  // namespace quenwick_lib
