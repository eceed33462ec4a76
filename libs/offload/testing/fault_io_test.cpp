/*
 * Puts a FaultIo over a RealIo on temporary folders and checks faults by what the caller gets back
 * and, for writes and renames, by what is left on disk. Test files are mostly written and
 * inspected directly, past the faults, while the operations under test go through the FaultIo.
 * Rules pile up within a test, so the order of steps matters: a rule set without a limit still
 * acts on the steps after it.
 */
#include "fault_io.hpp"

#include <gtest/gtest.h>

#include "quenwick_offload/real_io.hpp"
#include "temp_dir.hpp"

namespace quenwick_offload::testing {
namespace {

namespace fs = std::filesystem;

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// Reads the whole file through the Io in chunks of `chunk` bytes: the bytes, or the error text.
std::string read_all(io::Io& io, const io::Path& p, std::size_t chunk = 4096) {
  // A failed open gives "open: " alone, while a failed read follows the bytes that came before it,
  // so a test can tell how far reading got.
  auto f = io.open_read(p);
  if (!f) return "open: " + f.error().text;
  io::AlignedBuffer buf(chunk);
  std::string out;
  while (true) {
    auto n = (*f)->read_chunk(buf.span());
    if (!n) return out + "|error: " + n.error().text;
    // Only a count of zero means the end; a chunk smaller than the buffer doesn't, so short reads
    // still add up to the whole file.
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

struct FaultIoTest : ::testing::Test {
  TempDir dir;
  io::RealIo real;
  // Keep this after `real`: it holds a reference to it, and members are destroyed in reverse
  // order.
  FaultIo io{real};
};

TEST_F(FaultIoTest, PassesThroughAndCounts) {
  write_file(dir / "card" / "A.JPG", "abcdef");
  EXPECT_EQ(read_all(io, dir / "card" / "A.JPG"), "abcdef");
  EXPECT_EQ(io.count(Op::open_read, dir / "card" / "A.JPG"), 1u);
  // One read gives the six bytes, the second gives zero for the end.
  EXPECT_EQ(io.count(Op::read_chunk), 2u);
  auto listing = io.list(dir / "card");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->size(), 1u);
  EXPECT_EQ(io.log().front(), "open_read " + (dir / "card" / "A.JPG").string());
}

TEST_F(FaultIoTest, ReadFaults) {
  write_file(dir / "c" / "A", "0123456789");
  io.fail_read_at(dir / "c" / "A", 4, eio(), 1);
  EXPECT_EQ(read_all(io, dir / "c" / "A"), "0123|error: Input/output error (os error 5)");
  EXPECT_EQ(read_all(io, dir / "c" / "A"), "0123456789");  // the fault was for one read only

  // Set without a limit, so the reads in the rest of this test come in pieces too: ten bytes as 3,
  // 3, 3 and 1.
  io.short_reads(dir / "c" / "A", 3);
  auto f = io.open_read(dir / "c" / "A");
  io::AlignedBuffer buf(4096);
  EXPECT_EQ(*(*f)->read_chunk(buf.span()), 3u);
  EXPECT_EQ(read_all(io, dir / "c" / "A"), "0123456789");

  io.end_early(dir / "c" / "A", 6, 1);
  EXPECT_EQ(read_all(io, dir / "c" / "A"), "012345");
  // Offsets count from the start of the file, not of a piece: byte 9 is alone in the fourth piece,
  // and '9' (0x39) comes back as 0xC6.
  io.corrupt_read(dir / "c" / "A", 9, 1);
  EXPECT_EQ(read_all(io, dir / "c" / "A"), std::string("012345678") + static_cast<char>(~'9'));
  EXPECT_EQ(read_all(io, dir / "c" / "A"), "0123456789");

  io.fail(Op::open_read, dir / "c", eacces(), 1);
  EXPECT_EQ(read_all(io, dir / "c" / "A"), "open: Permission denied (os error 13)");
}

TEST_F(FaultIoTest, CacheAnswers) {
  write_file(dir / "d" / "A", "x");
  io.cache_not_bypassed(dir / "d");
  auto f = io.open_read(dir / "d" / "A");
  ASSERT_TRUE(f);
  EXPECT_FALSE((*f)->bypasses_cache());
}

TEST_F(FaultIoTest, WriteSyncAndRenameFaults) {
  fs::create_directories(dir / "d");
  io.fail_write_at(dir / "d" / "A.quenwick-part", 5, enospc());
  auto w = io.create_new(dir / "d" / "A.quenwick-part");
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->write_all(io::as_bytes("abc")));
  // Three bytes are already written, so two of these four still fit below the limit of 5: "de"
  // lands on disk and the call fails.
  auto full = (*w)->write_all(io::as_bytes("defg"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "No space left on device (os error 28)");
  w->reset();
  EXPECT_EQ(read_file(dir / "d" / "A.quenwick-part"), "abcde");

  io.fail(Op::sync, dir / "d" / "B.quenwick-part", eio());
  auto b = io.create_new(dir / "d" / "B.quenwick-part");
  ASSERT_TRUE(b);
  EXPECT_FALSE((*b)->sync());
  // The file was opened before this rule was set, so rules also reach files already open.
  io.fail(Op::set_mtime, dir / "d", eio(), 1);
  EXPECT_FALSE((*b)->set_mtime(1, 0));
  EXPECT_TRUE((*b)->set_mtime(1, 0));

  io.appear_before_rename(dir / "d" / "B");
  auto r = io.rename_noreplace(dir / "d" / "B.quenwick-part", dir / "d" / "B");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, io::ErrorKind::already_exists);
  EXPECT_EQ(read_file(dir / "d" / "B"), "intruder");
  EXPECT_TRUE(fs::exists(dir / "d" / "B.quenwick-part"));

  io.fail(Op::rename_noreplace, dir / "d" / "C", eio(), 1, 1);  // the second rename onto C fails
  write_file(dir / "d" / "C1", "1");
  write_file(dir / "d" / "C2", "2");
  ASSERT_TRUE(io.rename_noreplace(dir / "d" / "C1", dir / "d" / "C"));
  // Frees the name again, so the second rename fails by the injected fault and not because C
  // exists.
  ASSERT_TRUE(io.remove_file(dir / "d" / "C"));
  EXPECT_FALSE(io.rename_noreplace(dir / "d" / "C2", dir / "d" / "C"));
  io.fail(Op::full_flush, dir / "d", eio());
  EXPECT_FALSE(io.full_flush(dir / "d" / "A.quenwick-part"));
}

TEST_F(FaultIoTest, UnpluggedDrivesVanish) {
  write_file(dir / "drive" / "Day 1" / "A", "abc");
  // Opened before the drive goes, because an open file must give an I/O error where new calls find
  // nothing.
  auto open_file = io.open_read(dir / "drive" / "Day 1" / "A");
  ASSERT_TRUE(open_file);
  io.unplug(dir / "drive");
  // A vanished path is no error for `file_size` or `list_dir`, which succeed with no value and an
  // empty list; `list` does fail.
  EXPECT_EQ(*io.file_size(dir / "drive" / "Day 1"), std::nullopt);
  EXPECT_TRUE(io.list_dir(dir / "drive" / "Day 1")->empty());
  EXPECT_EQ(io.list(dir / "drive").error().kind, io::ErrorKind::not_found);
  EXPECT_FALSE(io.create_dir_all(dir / "drive" / "Day 1" / "x"));
  EXPECT_FALSE(io.device_of(dir / "drive"));
  EXPECT_EQ(io.volume_info(dir / "drive"), io::VolumeInfo{});
  io::AlignedBuffer buf(4096);
  auto n = (*open_file)->read_chunk(buf.span());
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text, "Input/output error (os error 5)");
  // Nothing exists at this path, so this checks that the call succeeds, not that it gives a size.
  EXPECT_TRUE(io.file_size(dir / "other"));  // elsewhere everything goes on
  io.replug(dir / "drive");
  EXPECT_EQ(*io.file_size(dir / "drive" / "Day 1" / "A"), 3u);
}

TEST_F(FaultIoTest, DevicesVolumesSpaceAndSizes) {
  write_file(dir / "d" / "big.MOV", "small");
  const auto real_dev = io.device_of(dir / "d");
  ASSERT_TRUE(real_dev);
  io.change_device(dir / "d", *real_dev + 1);
  EXPECT_EQ(io.device_of(dir / "d" / "big.MOV"), *real_dev + 1);
  // The rule reaches down from its folder, never up to the parent.
  EXPECT_EQ(io.device_of(dir.path()), real_dev);

  io::VolumeInfo fat{"disk:usb-x", true, false, "vfat", "/media/x", std::nullopt};
  io.set_volume(dir / "d", fat);
  EXPECT_EQ(io.volume_info(dir / "d" / "sub"), fat);
  io.set_free_space(dir / "d", 1000);
  EXPECT_EQ(io.free_space(dir / "d"), 1000u);
  // No value is an answer of its own here: it replaces the 1000 set before.
  io.set_free_space(dir / "d", std::nullopt);
  EXPECT_EQ(io.free_space(dir / "d"), std::nullopt);

  io.fake_size(dir / "d" / "big.MOV", 5'000'000'000ULL);
  EXPECT_EQ(io.list(dir / "d")->at(0).size, 5'000'000'000ULL);
  EXPECT_EQ(*io.file_size(dir / "d" / "big.MOV"), 5'000'000'000ULL);
}

TEST_F(FaultIoTest, HooksRunBeforeTheOperation) {
  write_file(dir / "drive" / "A", "a");
  int creates = 0;
  io.on(Op::create_new, [&](const io::Path&) {
    // The hook runs before the check for unplugged folders, so the call that set it off already
    // fails.
    if (++creates == 2) io.unplug(dir / "drive");  // the drive goes during the second file
  });
  EXPECT_TRUE(io.create_new(dir / "drive" / "B"));
  auto second = io.create_new(dir / "drive" / "C");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, io::ErrorKind::not_found);
}

TEST(IsBelow, ComponentWise) {
  EXPECT_TRUE(is_below("/a/b/c", "/a/b"));
  EXPECT_TRUE(is_below("/a/b", "/a/b"));
  EXPECT_TRUE(is_below("/a/b", "/a/b/"));
  // Comparing plain text would accept this one, since "/a/bc" begins with "/a/b".
  EXPECT_FALSE(is_below("/a/bc", "/a/b"));
  EXPECT_FALSE(is_below("/a", "/a/b"));
}

}  // namespace
}  // namespace quenwick_offload::testing
