/*
 * Runs the file helpers against the real file system, each test in a temporary folder of its own
 * that is removed afterwards. Besides the results, the tests look at what is left behind: the
 * target's content and mode, the source of a refused move, and stray temporaries. Pipes without a
 * writer stand for files that a careless open would hang on.
 */
#include "quenwick_base/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quenwick_base {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  // mkdtemp writes the final name over the X's in place, so it needs a buffer it may change.
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "quenwick-base-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    // The overload with an error code doesn't throw for a failed removal, which in a destructor
    // would end the whole test run.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  // Top level only, hidden names included, so a leftover ".name.tmp-..." shows up. Sorted because
  // a folder is listed in no fixed order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path root_;
};

// A file that can't be opened reads as empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// when this returns.
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(WriteAtomic, ReplacesKeepingPermissionsAndLeavesNoTemporary) {
  Folder dir;
  fs::path target = dir.root() / "sub" / "prefs.json";
  ASSERT_TRUE(write_atomic(target, "one"));  // the folder is made on the way
  // 0640 is not what a new file gets under the common umask 022 (that is 0644), so finding it
  // later shows that the mode was carried over.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(slurp(target), "two");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(fs::directory_iterator(dir.root() / "sub")->path().filename(), "prefs.json");

  EXPECT_EQ(write_atomic(dir.root() / "none" / "x", "x", {.create_folders = false}).error().code, ENOENT);
  EXPECT_EQ(write_atomic("", "x").error().text, "Bad path");
  // The explicit length 8 keeps the NUL and the "b"; without it the string would end at "/tmp/a".
  EXPECT_EQ(write_atomic(std::string("/tmp/a\0b", 8), "x").error().text, "Bad path");
}

TEST(WriteAtomic, NoReplaceLeavesAnExistingFileAlone) {
  Folder dir;
  fs::path target = dir.root() / "record.json";
  ASSERT_TRUE(write_atomic(target, "first", {.replace = false}));
  // The second content is written to a temporary in full before the move is refused, so the
  // listing below also shows that the temporary was removed.
  auto again = write_atomic(target, "second", {.replace = false});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(again.error().text, "Couldn't save " + target.string() + ": File exists (os error 17)");
  EXPECT_EQ(slurp(target), "first");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"record.json"}));
}


TEST(MoveNoReplace, MovesOnlyIntoAFreeNameAndNeverOverAnother) {
  Folder dir;
  const fs::path from = dir.root() / "IMG_1.CR3";
  const fs::path taken = dir.root() / "taken.CR3";
  put(from, "raw");
  put(taken, "other");
  auto refused = move_noreplace(from, taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(slurp(taken), "other");
  // A refused move must leave the source in place as well, or the only copy would be lost.
  EXPECT_EQ(slurp(from), "raw");

  fs::create_directories(dir.root() / "folder");
  ASSERT_TRUE(move_noreplace(dir.root() / "folder", dir.root() / "moved"));  // folders move too
  ASSERT_TRUE(move_noreplace(from, dir.root() / "moved" / "IMG_1.CR3"));
  EXPECT_EQ(slurp(dir.root() / "moved" / "IMG_1.CR3"), "raw");
  // `from` was moved away just above, so ENOENT is about the source; the target name is free.
  EXPECT_EQ(move_noreplace(from, dir.root() / "again").error().code, ENOENT);
}
TEST(WriteAtomic, FailuresLeaveTheTargetAndNoTemporary) {
  Folder dir;
  // The target is a non-empty folder: the rename fails.
  fs::create_directories(dir.root() / "target" / "inside");
  // The temporary is created beside "target" without trouble, and only the rename of a file onto a
  // folder fails, so this goes through the clean-up after a late failure.
  auto r = write_atomic(dir.root() / "target", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Couldn't save " + (dir.root() / "target").string() + ": ")) << r.error().text;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"target"}));
  // A folder nobody may write into: the temporary can't even be made.
  if (::geteuid() != 0) {
    // Skipped for root, whom permission bits don't stop.
    fs::create_directory(dir.root() / "locked");
    put(dir.root() / "locked" / "a", "old");
    // Read and search rights still let the old file be found; only creating a new name in the
    // folder is refused.
    fs::permissions(dir.root() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = write_atomic(dir.root() / "locked" / "a", "new");
    EXPECT_EQ(refused.error().code, EACCES);
    // Given back so that the content can be read and the folder's destructor can remove it.
    fs::permissions(dir.root() / "locked", fs::perms::owner_all);
    EXPECT_EQ(slurp(dir.root() / "locked" / "a"), "old");
  }
}

TEST(WriteAtomic, ConcurrentWritersLeaveOneCompleteContentAndLinksAreNeverFollowed) {
  Folder dir;
  fs::path victim = dir.root() / "victim";
  put(victim, "precious");
  fs::path target = dir.root() / "shared.json";
  // The links carry the names write_atomic builds, with counters 0 to 3. A save that draws one of
  // them must fail on the taken name and not write through the link into `victim`, so the writers
  // below may fail and their results are dropped.
  for (int n = 0; n < 4; ++n)
    fs::create_symlink(victim, dir.root() / (".shared.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
  std::vector<std::thread> writers;
  // Each writer's length tells its letter: 10003 bytes must all be 'D'. A mix of two writers would
  // break that pairing.
  for (int i = 0; i < 20; ++i)
    writers.emplace_back([&, i] { (void)write_atomic(target, std::string(10000 + i, static_cast<char>('A' + i))); });
  for (auto& t : writers) t.join();
  EXPECT_EQ(slurp(victim), "precious");
  std::string got = slurp(target);
  // Keeps the index worked out below from going negative.
  ASSERT_GE(got.size(), 10000u);
  int i = static_cast<int>(got.size()) - 10000;
  EXPECT_EQ(got, std::string(10000 + i, static_cast<char>('A' + i)));
}

TEST(ReadFile, TheLimitHoldsBeforeAndWhileReading) {
  Folder dir;
  fs::path ten = dir.root() / "ten.txt";
  put(ten, "0123456789");
  EXPECT_EQ(read_file(ten, {.limit = 10}).value(), "0123456789");
  auto over = read_file(ten, {.limit = 9});
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().too_big);
  // The size told by the file system: it is refused before a byte is read.
  EXPECT_EQ(over.error().size, 10u);
  EXPECT_EQ(over.error().text, "larger than 9 bytes");
  // The kernel's tables say size 0 and still hold text: read to the end.
  auto table = read_file("/proc/self/mountinfo", {.limit = 1 << 24});
  ASSERT_TRUE(table);
  EXPECT_FALSE(table->empty());
  // A size of 0 passes the first check, so this refusal comes from the reading loop.
  EXPECT_TRUE(read_file("/proc/self/mountinfo", {.limit = 4}).error().too_big);
  // A pipe read on purpose is held to the limit as it is read.
  fs::path stream = dir.root() / "stream";
  ASSERT_EQ(::mkfifo(stream.c_str(), 0600), 0);
  // Opening a pipe for writing waits for a reader, so the writer needs a thread of its own.
  std::thread writer([&] { std::ofstream(stream) << std::string(20, 'x'); });
  auto streamed = read_file(stream, {.limit = 9, .regular_only = false});
  writer.join();
  ASSERT_FALSE(streamed);
  EXPECT_TRUE(streamed.error().too_big);
  // 20 bytes were sent, but reading stops one past the limit of 9.
  EXPECT_EQ(streamed.error().size, 10u);
}

TEST(ReadFile, OnlyRegularFilesAndNeverAHang) {
  Folder dir;
  fs::path file = dir.root() / "a.json";
  put(file, "{}");
  fs::create_symlink(file, dir.root() / "link.json");
  fs::path fifo = dir.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A null `text` means the read must succeed and give "{}". The folder is listed twice: by
  // default its type is refused and not_regular is set, while with regular_only off it opens and
  // the read itself fails, which leaves the flag unset.
  struct Case {
    fs::path path;
    ReadOptions options;
    int code;
    const char* text;
    bool not_regular;
  } cases[] = {
      {dir.root() / "link.json", {.limit = 10}, 0, nullptr, false},
      {dir.root() / "link.json", {.limit = 10, .follow_links = false}, ELOOP, "Too many levels of symbolic links (os error 40)", false},
      {fifo, {.limit = 10}, 0, "not a regular file", true},  // no writer: a blocking open would wait for ever
      {"/dev/null", {.limit = 10}, 0, "not a regular file", true},
      {dir.root(), {.limit = 10}, EISDIR, "Is a directory (os error 21)", true},
      {dir.root(), {.limit = 10, .regular_only = false}, EISDIR, "Is a directory (os error 21)", false},
      {dir.root() / "gone", {.limit = 10}, ENOENT, "No such file or directory (os error 2)", false},
  };
  for (const auto& c : cases) {
    auto r = read_file(c.path, c.options);
    if (!c.text) {
      EXPECT_EQ(r.value_or("(failed)"), "{}") << c.path;
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().text, c.text) << c.path;
    EXPECT_EQ(r.error().not_regular, c.not_regular) << c.path;
  }
  auto opened = open_regular(file, false);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, 2u);
  char buf[4];
  // Four bytes are asked for and two come back, the whole file.
  EXPECT_EQ(::read(opened->fd.get(), buf, sizeof buf), 2);
}

TEST(ReadHead, ReadsNoMoreThanAskedAndNeverWaitsOnAPipe) {
  Folder dir;
  fs::path file = dir.root() / "IMG_0001.IIQ";
  // "IIII*" and the three control bytes take offsets 0 to 7, so "tail" starts at 8, where read_at
  // begins further down.
  put(file, "IIII*\x01\x02\x03tail");
  fs::path fifo = dir.root() / "fifo.iiq";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_head(file, 4).value_or("(failed)"), "IIII");
  // Asking for more than the file holds gives what there is, not an error.
  EXPECT_EQ(read_head(file, 100).value_or("(failed)"), "IIII*\x01\x02\x03tail");
  auto pipe = read_head(fifo, 4);  // no writer: a blocking open would wait for ever
  ASSERT_FALSE(pipe);
  EXPECT_TRUE(pipe.error().not_regular);
  auto gone = read_head(dir.root() / "gone.iiq", 4);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ENOENT);

  auto opened = open_regular(file, true);
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_at(opened->fd.get(), 8, 100).value_or("(failed)"), "tail");
  EXPECT_EQ(read_at(opened->fd.get(), 50, 4).value_or("(failed)"), "");  // past the end
}

}  // namespace
}  // namespace quenwick_base
