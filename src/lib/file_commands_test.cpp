/*
 * Exercises the file commands through the command table, as named calls with JSON arguments, and
 * calls a few of the helpers beneath them (base64, the type check, the bounded read) directly. The
 * fixture gives a test its own temporary home, a table holding the app, file and report commands,
 * and a desktop that records what it is asked to open or show. Tests put real files under `dir_`,
 * run a command, then compare its result, the bytes on disk or the desktop's record. Many refusals
 * are compared as whole texts, so a reworded message has to be changed here too.
 */
#include "lib/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/files_testing.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using testing::call;

// GoogleTest builds a new fixture for each test, so files, recorded calls and a replaced file
// access don't carry over from one test to the next.
class FileCommands : public ::testing::Test {
 protected:
  // The test keeps its own pointer to the desktop it hands over, which lets it read the recorded
  // calls and order failures later.
  FileCommands() {
    desktop_ = std::make_shared<testing::RecordingDesktop>();
    app_.set_desktop(desktop_);
  }
  // `name` may hold folders, as in "Reports/report.csv"; they are made first. An existing file is
  // replaced. The stream is a temporary that closes at the end of its statement, so the bytes are
  // written out before the path is returned.
  fs::path file(const std::string& name, const std::string& contents) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  // Stretches an empty file to `size` bytes, which read as zeros, so a file just at or over a
  // limit costs no buffer of that size here.
  fs::path sized(const std::string& name, std::uintmax_t size) {
    fs::path p = file(name, "");
    fs::resize_file(p, size);
    return p;
  }
  std::string slurp(const fs::path& p) { return testing::file_bytes(p); }
  // For commands that need only a path. Tests of relative paths or further arguments use `call`
  // directly.
  CommandResult run(const std::string& name, const fs::path& path) { return call(app_, name, Json{{"path", path.string()}}); }
  // Asking a successful result for its error is undefined, so success becomes a text that matches
  // no expected message and shows up plainly in the failed comparison.
  static std::string error_of(const CommandResult& r) { return r ? "(no error)" : r.error(); }

  testing::TempHome home_;
  // Members are initialised in the order they are declared, so `home_` has to stay above this
  // line. The folder itself isn't created until a test or `file` does so.
  fs::path dir_ = home_.root() / "job";
  testing::AppWith app_{register_app_commands, register_file_commands, register_report_commands};
  std::shared_ptr<testing::RecordingDesktop> desktop_;
};

TEST(Base64, StandardAlphabetWithPadding) {
  // "f" is 0x66: its bits 011001 10 are filled up to the values 25 and 32, "Z" and "g", and two
  // "=" complete the group. FB FF BF splits into 62, 63, 62, 63 and so reaches both "+" and "/".
  // The explicit lengths matter for the NUL bytes, where a plain C string would end at once.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"}, {std::string("\0\0", 2), "AAA="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out) << out;
  std::string joined = "data:";
  // Each call pads its own piece: "foob" ends in "==" and "ar" follows as "YXI=", which isn't the
  // encoding of "foobar". Data that should decode as one run has to be passed whole, or cut at
  // multiples of three bytes.
  append_base64(joined, "foob");
  append_base64(joined, "ar");
  EXPECT_EQ(joined, "data:Zm9vYg==YXI=");
}

TEST(TextType, TheLowerCasedExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* error;  // nullptr: accepted by the read list
  };
  // Only the last dot of the last component counts: "clips.tar.gz" is .gz, and the dot in the
  // folder "a.json" is ignored. A name that merely starts with a dot, ends with one or has none
  // gives an empty extension, shown as "." in the message. The message shows the extension in
  // lower case, even beyond ASCII.
  const Case cases[] = {
      {"/a/track.gpx", nullptr},
      {"/a/Track.JSON", nullptr},
      {"/a/b.c/notes.TxT", nullptr},
      {"/a/survey.\u212AML", nullptr},  // the Kelvin sign lower-cases to k
      {"/a/clips.tar.gz", "Quenwick doesn't handle .gz files here."},
      {"/a/.gpx", "Quenwick doesn't handle . files here."},
      {"/a/README", "Quenwick doesn't handle . files here."},
      {"/a/name.", "Quenwick doesn't handle . files here."},
      {"/a.json/file", "Quenwick doesn't handle . files here."},
      {"/a/report.HTML", "Quenwick doesn't handle .html files here."},
      {"/a/photo.\u00C9X", "Quenwick doesn't handle .\u00E9x files here."},
  };
  for (const auto& c : cases) {
    auto r = text_type(c.path, kReadTextTypes);
    if (!c.error)
      EXPECT_TRUE(r) << c.path << ": " << r.error();
    else
      EXPECT_EQ(r ? "(passed)" : r.error(), c.error) << c.path;
  }
  // Neither list contains the other: .html may be written but not read, while .gpx and .kml may be
  // read but not written.
  EXPECT_TRUE(text_type("/a/report.html", kWriteTextTypes));
  EXPECT_TRUE(text_type("/a/cut.fcpxml", kWriteTextTypes));
  EXPECT_FALSE(text_type("/a/track.gpx", kWriteTextTypes));
  EXPECT_FALSE(text_type("/a/area.kml", kWriteTextTypes));
}

TEST_F(FileCommands, ReadFileBase64UpToFortyMegabytes) {
  EXPECT_EQ(*run("read_file_base64", file("a.bin", "foobar")), Json("Zm9vYmFy"));
  EXPECT_EQ(*run("read_file_base64", file("empty.anything", "")), Json(""));

  auto at_limit = run("read_file_base64", sized("limit.mov", 41'943'040));
  ASSERT_TRUE(at_limit) << at_limit.error();
  // 41,943,040 is 40 × 1024 × 1024, or 3 × 13,981,013 + 1. The whole groups give 55,924,052
  // characters and the one byte left over adds a padded group of 4, so 55,924,056 in all.
  EXPECT_EQ(at_limit->get<std::string>().size(), 41'943'040u / 3 * 4 + 4);
  EXPECT_EQ(error_of(run("read_file_base64", sized("over.mov", 41'943'041))),
            "That file is over 40 MB: attach a smaller copy (crews download packs on phone signal).");

  // Failures of the system name the path as it was asked for and end in the errno: 21 is EISDIR, 2
  // is ENOENT.
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(error_of(run("read_file_base64", dir_ / "folder")),
            "Couldn't read " + (dir_ / "folder").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(error_of(run("read_file_base64", dir_ / "gone.bin")),
            "Couldn't read " + (dir_ / "gone.bin").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of(call(app_, "read_file_base64", Json{{"path", "job/a.bin"}})), "Not a full file path: job/a.bin");
}

TEST_F(FileCommands, ReadTextFileTakesOnlyTextTypesAndValidText) {
  EXPECT_EQ(*run("read_text_file", file("Track.GPX", "<gpx>é</gpx>")), Json("<gpx>é</gpx>"));
  // An empty .json file is valid text: the command hands over the text and doesn't judge it as
  // JSON.
  EXPECT_EQ(*run("read_text_file", file("empty.json", "")), Json(""));
  EXPECT_EQ(error_of(run("read_text_file", file("report.html", "<p>"))), "Quenwick doesn't handle .html files here.");
  // The path is checked before the type.
  EXPECT_EQ(error_of(call(app_, "read_text_file", Json{{"path", "report.html"}})), "Not a full file path: report.html");

  // E9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence, which the end of the file
  // cuts short here.
  fs::path latin1 = file("notes.txt", "caf\xE9");
  EXPECT_EQ(error_of(run("read_text_file", latin1)),
            "Couldn't read " + latin1.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(error_of(run("read_text_file", dir_ / "gone.json")),
            "Couldn't read " + (dir_ / "gone.json").string() + ": No such file or directory (os error 2)");
}

TEST_F(FileCommands, ReadTextFileRefusesFilesTooBigToHold) {
  fs::path over = sized("huge.csv", kTextLimit + 1);  // sparse: nothing is written to the disk
  EXPECT_EQ(error_of(run("read_text_file", over)),
            "Couldn't read " + over.string() + ": the file is over 256 MB, more than Quenwick reads as text");
  // The limit itself is allowed; a byte more is not.
  fs::path ten = file("ten.txt", "0123456789");
  // Calling the reader directly allows a tiny limit, so the exact boundary is tested with ten
  // bytes: a limit of 10 passes, 9 refuses.
  EXPECT_EQ(read_file(ten.string(), 10).value_or("(refused)"), "0123456789");
  auto refused = read_file(ten.string(), 9);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().too_big);
  // The failure reports the file's full size, 10, and not the limit of 9 it ran into.
  EXPECT_EQ(refused.error().size, 10u);
  // A file whose size says nothing (a file of the kernel's, one still growing) is held to the
  // limit as it is read.
  auto kernel = read_file("/proc/self/status", 9);
  // Files under /proc report a size of 0 yet hold text, so a check of the size beforehand would
  // let this one through.
  ASSERT_FALSE(kernel);
  EXPECT_TRUE(kernel.error().too_big);
}

TEST_F(FileCommands, WriteTextFileWritesWholeFilesOfItsTypes) {
  // None of these folders exists yet, not even `dir_`: the command has to create the whole chain.
  fs::path report = dir_ / "Reports" / "Day 1" / "report.html";
  ASSERT_TRUE(call(app_, "write_text_file", Json{{"path", report.string()}, {"contents", "<h1>Day 1</h1>"}}));
  EXPECT_EQ(slurp(report), "<h1>Day 1</h1>");
  fs::path cut = file("cut.FCPXML", "old");
  ASSERT_TRUE(call(app_, "write_text_file", Json{{"path", cut.string()}, {"contents", "<fcpxml/>"}}));
  EXPECT_EQ(slurp(cut), "<fcpxml/>");

  // The first two can be read but not written, and the third has no extension. The old contents
  // are checked as well, since a refusal after the file had been emptied would still return an
  // error.
  for (const char* name : {"track.gpx", "area.kml", "notes"}) {
    fs::path p = file(name, "kept");
    auto r = call(app_, "write_text_file", Json{{"path", p.string()}, {"contents", "new"}});
    EXPECT_FALSE(r) << name;
    EXPECT_EQ(slurp(p), "kept") << name;
  }

  // A failed write leaves the old file as it was.
  fs::path blocker = file("not-a-folder", "x");
  // A regular file stands where the parent folder should be, so creating the folder fails before
  // there is any file to write. Only the start of the message is compared; the system's own reason
  // follows it.
  auto failed = call(app_, "write_text_file", Json{{"path", (blocker / "a.json").string()}, {"contents", "{}"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Couldn't create " + blocker.string() + ": ")) << failed.error();
  EXPECT_EQ(error_of(call(app_, "write_text_file", Json{{"path", "a.json"}, {"contents", ""}})), "Not a full file path: a.json");
}

TEST_F(FileCommands, DiskFailuresReachThePageAsTheirText) {
  // The errors are switched on and off after the object is handed over, so the app has to work
  // through this very object and not a copy of it.
  testing::FaultyFiles files;
  app_.set_files(files);
  fs::path report = file("Reports/report.csv", "old");
  files.write_error = ENOSPC;
  EXPECT_EQ(error_of(call(app_, "write_text_file", Json{{"path", report.string()}, {"contents", "new"}})),
            "Couldn't save " + report.string() + ": No space left on device (os error 28)");
  EXPECT_EQ(error_of(call(app_, "save_app_file", Json{{"name", "prefs.json"}, {"contents", "{}"}})),
            "Couldn't save " + (home_.root() / "config" / "com.brightfen.quenwick" / "prefs.json").string() +
                ": No space left on device (os error 28)");
  // `FaultyFiles` fails before it touches the disk, so this shows that the command itself doesn't
  // empty or remove the old file ahead of the write.
  EXPECT_EQ(slurp(report), "old");
  files.read_error = EIO;
  EXPECT_EQ(error_of(run("read_text_file", report)), "Couldn't read " + report.string() + ": Input/output error (os error 5)");
  EXPECT_EQ(error_of(run("read_file_base64", report)), "Couldn't read " + report.string() + ": Input/output error (os error 5)");
  // With both errors back at 0 the same path can be written and read, so an earlier failure leaves
  // nothing behind that blocks it.
  files.write_error = files.read_error = 0;
  EXPECT_TRUE(call(app_, "write_text_file", Json{{"path", report.string()}, {"contents", "new"}}));
  EXPECT_EQ(*run("read_text_file", report), Json("new"));
}

TEST_F(FileCommands, PathsWithANulByteReachNoFile) {
  // "~/.bashrc\0.txt" passes an extension check on the text while the system call would stop
  // at the NUL: every command refuses it before anything is looked at.
  fs::path secret = file("id_x", "private");
  fs::path rc = file(".bashrc", "original");
  // The NUL is added as a string of length one, because appending the literal "\0" would add
  // nothing. The result has the form "id_x", NUL, ".txt".
  auto with_nul = [](const fs::path& p, const char* ext) { return p.string() + std::string(1, '\0') + ext; };
  // The endings suit their commands, so a check of the extension alone would accept these paths.
  // With the empty ending the NUL is the last byte.
  struct Case {
    const char* command;
    std::string path;
  } cases[] = {
      {"read_text_file", with_nul(secret, ".txt")}, {"read_file_base64", with_nul(secret, ".bin")},
      {"read_logo", with_nul(secret, ".png")},      {"file_exists", with_nul(secret, ".json")},
      {"write_text_file", with_nul(rc, ".txt")},    {"reveal_in_finder", with_nul(secret, "")},
      {"open_report", with_nul(secret, ".html")},   {"print_report", with_nul(secret, ".html")},
  };
  for (const auto& c : cases) {
    // One set of arguments serves all the commands; `contents` matters to write_text_file.
    auto r = call(app_, c.command, Json{{"path", c.path}, {"contents", "replaced"}});
    EXPECT_EQ(error_of(r), "Not a full file path: " + c.path) << c.command;
  }
  // A path cut at the NUL would have named this file, and its text would now be "replaced".
  EXPECT_EQ(slurp(rc), "original");
  EXPECT_TRUE(desktop_->opened().empty());
  EXPECT_TRUE(desktop_->revealed().empty());
}

TEST_F(FileCommands, AFifoNamedLikeATextOrPictureIsAnsweredAtOnce) {
  // A plain open of a FIFO waits for a writer that never comes; here each read answers.
  fs::create_directories(dir_);
  // `mkfifo` makes no parent folders, hence the call before it. Mode 0600 lets the owner read and
  // write, so the refusals below can't come from permissions.
  for (const char* name : {"track.txt", "logo.png", "card.bin"}) ASSERT_EQ(::mkfifo((dir_ / name).c_str(), 0600), 0);
  EXPECT_EQ(error_of(run("read_text_file", dir_ / "track.txt")),
            "Couldn't read " + (dir_ / "track.txt").string() + ": not a regular file");
  EXPECT_EQ(error_of(run("read_file_base64", dir_ / "card.bin")),
            "Couldn't read " + (dir_ / "card.bin").string() + ": not a regular file");
  EXPECT_EQ(error_of(run("read_logo", dir_ / "logo.png")), "Couldn't read the logo: not a regular file");
  // This device can be opened and read without end, so it has to be refused by its kind and not by
  // reaching a limit.
  EXPECT_EQ(error_of(run("read_file_base64", "/dev/zero")), "Couldn't read /dev/zero: not a regular file");
}

TEST_F(FileCommands, FileExistsFollowsLinks) {
  fs::path f = file("a.json", "{}");
  fs::create_symlink(f, dir_ / "link.json");
  // The link itself is there but its target is never created. The answer is about the target, so
  // it is false.
  fs::create_symlink(dir_ / "gone.json", dir_ / "dangling.json");
  EXPECT_EQ(*run("file_exists", f), Json(true));
  EXPECT_EQ(*run("file_exists", dir_), Json(true));
  EXPECT_EQ(*run("file_exists", dir_ / "link.json"), Json(true));
  EXPECT_EQ(*run("file_exists", dir_ / "dangling.json"), Json(false));
  EXPECT_EQ(*run("file_exists", dir_ / "gone.json"), Json(false));
  EXPECT_EQ(error_of(call(app_, "file_exists", Json{{"path", "a.json"}})), "Not a full file path: a.json");
}

TEST_F(FileCommands, RevealHandsThePathToTheDesktop) {
  // The file is never created: the command passes the path on without asking whether it exists.
  ASSERT_TRUE(run("reveal_in_finder", dir_ / "not there yet.txt"));
  EXPECT_EQ(desktop_->revealed(), std::vector<std::string>{(dir_ / "not there yet.txt").string()});
  EXPECT_EQ(error_of(call(app_, "reveal_in_finder", Json{{"path", "~/a"}})), "Not a full file path: ~/a");
  // From here the desktop refuses, and its text has to reach the caller unchanged.
  desktop_->fail_with("The name org.freedesktop.FileManager1 was not provided");
  EXPECT_EQ(error_of(run("reveal_in_finder", dir_)), "The name org.freedesktop.FileManager1 was not provided");

  // A second app that is never given a desktop. The path is a full one, so the answer comes from
  // the missing desktop and not from the path check.
  testing::AppWith bare{register_file_commands};
  EXPECT_EQ(error_of(call(bare, "reveal_in_finder", Json{{"path", "/tmp"}})),
            "No desktop is connected, so nothing can be opened or shown from here.");
}

}  // namespace
}  // namespace quenwick_lib
