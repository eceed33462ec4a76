// The picker's JPEG cache against real files: which ranges it refuses and with which text,
// that nothing is left behind by a refusal, that a hit reads nothing of the RAW file, that a
// changed RAW file or a wrong-sized copy gets a fresh copy, that concurrent calls for one range
// never share a temporary file, and that the trim removes the oldest files first and never
// the one just answered.
#include "picker/jpeg_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "in_child.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::picker {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::names_in;
using quenwick_base::testing::read_file;
using quenwick_base::testing::set_mtime;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// A JPEG-looking run of `n` bytes: FF D8, then a pattern that makes any misplaced byte show.
std::string jpeg_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  s[0] = static_cast<char>(0xFF);
  s[1] = static_cast<char>(0xD8);
  return s;
}

// A file of `size` bytes that takes no room (a hole), with this modification time.
void sparse(const fs::path& path, std::uint64_t size, std::int64_t mtime) {
  write_file(path, "");
  fs::resize_file(path, size);
  set_mtime(path, mtime, 0);
}

class JpegCache : public ::testing::Test {
 protected:
  JpegCache() {
    write_file(raw_, std::string(100, 'r') + jpeg_ + std::string(50, 'r'));
    set_mtime(raw_, 1'700'000'000, 0);
  }
  TempDir dir_{"pick-full"};
  fs::path raw_ = dir_ / "shoot/IMG_0042.CR3";
  fs::path cache_ = dir_ / "cache/pick-full";
  std::string jpeg_ = jpeg_bytes(5000);
};

TEST_F(JpegCache, RefusesRangesOutsideTheLimitsAndTheFile) {
  const std::uint64_t size = fs::file_size(raw_);
  struct Case {
    std::uint64_t start, length;
    std::string error;  // "" when the copy is made
  } cases[] = {
      {100, 999, "No usable embedded picture."},
      {100, 400'000'001, "No usable embedded picture."},
      // The largest length passes the limit and meets the file's end.
      {100, 400'000'000, "The embedded picture runs past the end of the file."},
      {100, 1000, ""},
      {size - 1000, 1000, "The embedded picture isn't a JPEG."},  // a range that ends at the end is read
      {size - 999, 1000, "The embedded picture runs past the end of the file."},
      {std::numeric_limits<std::uint64_t>::max() - 500, 1000, "The embedded picture runs past the end of the file."},
      {size + 1, 1000, "The embedded picture runs past the end of the file."},
  };
  for (const auto& c : cases) {
    auto r = copy_jpeg(raw_.string(), c.start, c.length, cache_);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.start << "+" << c.length;
  }
  // Only the one copy made is there: no refusal left anything behind.
  EXPECT_EQ(names_in(cache_).size(), 1u);

  EXPECT_EQ(copy_jpeg((dir_ / "gone.CR3").string(), 0, 1000, cache_).error(),
            "Couldn't read " + (dir_ / "gone.CR3").string() + ": No such file or directory (os error 2)");
}

TEST_F(JpegCache, CopiesExactlyTheRangeUnderItsKeysName) {
  auto r = copy_jpeg(raw_.string(), 100, jpeg_.size(), cache_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(*r), jpeg_);
  const std::string key = raw_.string() + "|100|5000|1700000000|" + std::to_string(fs::file_size(raw_));
  EXPECT_EQ(*r, cache_ / (fnv1a_hex(key) + ".jpg"));
  EXPECT_TRUE(std::regex_match(r->filename().string(), std::regex("[0-9a-f]{16}\\.jpg")));
  EXPECT_EQ(names_in(cache_), std::vector<std::string>{r->filename().string()}) << "no temporary file stays";
  // The standard 64-bit FNV-1a.
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
}

TEST_F(JpegCache, BytesThatArentAJpegLeaveNothingBehind) {
  std::string bytes = read_file(raw_);
  bytes[101] = static_cast<char>(0xD9);
  write_file(raw_, bytes);
  EXPECT_EQ(copy_jpeg(raw_.string(), 100, 5000, cache_).error(), "The embedded picture isn't a JPEG.");
  EXPECT_EQ(names_in(cache_), std::vector<std::string>{});
}

TEST_F(JpegCache, AHitReadsNothingOfTheRawFile) {
  auto first = copy_jpeg(raw_.string(), 100, 5000, cache_);
  ASSERT_TRUE(first) << first.error();
  // The RAW file's bytes change but not its size or time: a hit still answers the first copy.
  std::string bytes = read_file(raw_);
  bytes.replace(100, 2, "\xFF\xD9");
  write_file(raw_, bytes);
  set_mtime(raw_, 1'700'000'000, 0);
  ::chmod(raw_.c_str(), 0);
  // Run as a user the locked file refuses too, where the test runs as the superuser.
  const std::string out = quenwick_base::testing::in_child([&]() -> std::string {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "can't become nobody";
    auto again = copy_jpeg(raw_.string(), 100, 5000, cache_);
    return again ? again->string() : again.error();
  });
  ::chmod(raw_.c_str(), 0644);
  EXPECT_EQ(out, first->string());
  EXPECT_EQ(read_file(*first), jpeg_);

  // A touched RAW file is another key; the old copy stays until trimmed.
  bytes.replace(100, 2, "\xFF\xD8");
  write_file(raw_, bytes);
  set_mtime(raw_, 1'700'000'060, 0);
  auto touched = copy_jpeg(raw_.string(), 100, 5000, cache_);
  ASSERT_TRUE(touched) << touched.error();
  EXPECT_NE(*touched, *first);
  EXPECT_EQ(names_in(cache_).size(), 2u);
}

TEST_F(JpegCache, ACopyOfAnotherSizeUnderTheNameIsReplaced) {
  const auto target = cache_file(cache_, raw_.string(), 100, 5000, 1'700'000'000, fs::file_size(raw_));
  write_file(target, "left over from a crash");
  auto r = copy_jpeg(raw_.string(), 100, 5000, cache_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, target);
  EXPECT_EQ(read_file(target), jpeg_);
}

TEST_F(JpegCache, CallsForOneRangeAtOnceEachWriteTheirOwnTemporaryFile) {
  constexpr int kCalls = 8;
  std::vector<std::string> answers(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&, i] {
      auto r = copy_jpeg(raw_.string(), 100, 5000, cache_);
      answers[i] = r ? read_file(*r) : r.error();
    });
  for (auto& t : calls) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, jpeg_);
  EXPECT_EQ(names_in(cache_).size(), 1u);
}

TEST(CacheTrim, RemovesTheOldestUntilTheFolderFits) {
  TempDir dir{"trim"};
  const fs::path folder = dir / "pick-full";
  sparse(folder / "a.jpg", 4'000'000'000, 1000);
  sparse(folder / "b.jpg", 1'500'000'000, 2000);
  sparse(folder / "c.jpg", 1'000'000'000, 3000);
  trim_cache(folder, kCacheLimit);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"b.jpg", "c.jpg"}));

  // Exactly at the limit: nothing goes.
  sparse(folder / "d.part", 3'500'000'000, 500);
  trim_cache(folder, kCacheLimit);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"b.jpg", "c.jpg", "d.part"}));

  // The file a call answers is spared, even as the oldest; the next oldest goes instead.
  sparse(folder / "e.jpg", 10, 4000);
  trim_cache(folder, kCacheLimit, folder / "d.part");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"c.jpg", "d.part", "e.jpg"}));
}

TEST(CacheTrim, AFolderThatCantBeListedChangesNothing) {
  TempDir dir{"trim"};
  trim_cache(dir / "missing", 0);
  write_file(dir / "file", "x");
  trim_cache(dir / "file", 0);
  EXPECT_EQ(read_file(dir / "file"), "x");

  const fs::path locked = dir / "locked";
  write_file(locked / "a.jpg", "xx");
  ::chmod(locked.c_str(), 0);
  const std::string out = quenwick_base::testing::in_child([&]() -> std::string {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "can't become nobody";
    trim_cache(locked, 0);
    return "trimmed";
  });
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(out, "trimmed");
  EXPECT_EQ(read_file(locked / "a.jpg"), "xx");
}

}  // namespace
}  // namespace quenwick_lib::picker
