/*
 * Checks the path, error, name and volume helpers on fixed values, plus the aligned buffer.
 * Nothing here opens a file: the paths are only texts, and the errors are made from `errno` codes.
 * Each test stands alone, and many of its cases sit right at an edge of a rule.
 */
#include "quenwick_offload/io.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quenwick_offload::io {
namespace {

// The full texts hold the system's own wording and number, so they fit Linux. `EIO` stands for the
// codes that have no kind of their own.
TEST(Io, SystemErrorTexts) {
  Error e = Error::from_errno(ENOENT);
  EXPECT_EQ(e.kind, ErrorKind::not_found);
  EXPECT_EQ(e.os_code, ENOENT);
  EXPECT_EQ(e.text, "No such file or directory (os error 2)");
  EXPECT_EQ(Error::from_errno(EACCES).kind, ErrorKind::permission_denied);
  EXPECT_EQ(Error::from_errno(EPERM).kind, ErrorKind::permission_denied);
  EXPECT_EQ(Error::from_errno(EEXIST).kind, ErrorKind::already_exists);
  EXPECT_EQ(Error::from_errno(ENOSPC).text, "No space left on device (os error 28)");
  EXPECT_EQ(Error::from_errno(EIO).kind, ErrorKind::other);
}

TEST(Io, RelativePaths) {
  EXPECT_EQ(to_rel("/media/card", "/media/card/DCIM/A.JPG"), "DCIM/A.JPG");
  EXPECT_EQ(to_rel("/media/card/", "/media/card/DCIM"), "DCIM");
  // The root itself gives an empty text, which differs from the missing result for a path outside
  // it.
  EXPECT_EQ(to_rel("/media/card", "/media/card"), "");
  EXPECT_EQ(to_rel("/media/card", "/media/cards/x"), std::nullopt);
  // The single byte E9 isn't UTF-8 and becomes U+FFFD, which is EF BF BD.
  EXPECT_EQ(to_rel("/media/card", "/media/card/caf\xE9"), "caf\xEF\xBF\xBD");
}

TEST(Io, UnreadablePaths) {
  const Error denied = Error::from_errno(EACCES);
  Error sub = unreadable("/media/card", "/media/card/DCIM/100CANON", denied);
  EXPECT_EQ(sub.text, "DCIM/100CANON: Permission denied (os error 13)");
  EXPECT_EQ(sub.kind, ErrorKind::permission_denied);
  Error root = unreadable("/media/card", "/media/card", denied);
  EXPECT_EQ(root.kind, ErrorKind::permission_denied);
  EXPECT_NE(root.text.find("isn't allowed to read it"), std::string::npos);
  // At the root, only a refused permission is replaced by the advice; other errors keep the
  // system's text without a prefix.
  EXPECT_EQ(unreadable("/media/card", "/media/card", Error::from_errno(ENOTDIR)).text, "Not a directory (os error 20)");
  EXPECT_EQ(unreadable("/media/card", "/elsewhere", Error::from_errno(EIO)).text, "Input/output error (os error 5)");
}

TEST(Io, JoiningRelativePaths) {
  EXPECT_EQ(join_rel("/d", "DCIM/100CANON/A.CR3"), Path("/d/DCIM/100CANON/A.CR3"));
  EXPECT_EQ(join_rel("/d", "A"), Path("/d/A"));
  EXPECT_EQ(join_rel("/d", "x\xFF/y"), Path("/d/x\xFF/y"));  // raw bytes go through unchanged
  for (const char* ok : {"A", "DCIM/A.JPG", "a b/c", "..a/b.."}) EXPECT_TRUE(is_safe_rel(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../b", "a//b", "./a", "a/", "a/."})
    EXPECT_FALSE(is_safe_rel(bad)) << bad;
  // The length is given because a plain literal would end at the NUL and be tested as "a".
  EXPECT_FALSE(is_safe_rel(std::string_view("a\0b", 3)));
}

TEST(Io, NamesThatCantBeRecorded) {
  auto entry = [](std::string raw) {
    Entry e;
    e.raw_rel = raw;
    e.rel = raw;
    return e;
  };
  // The tab is a control character XML can hold, so entry 1 must bring no problem; entries 2, 3
  // and 4 each meet a different test.
  std::vector<Entry> listing = {entry("DCIM/A.JPG"), entry("DCIM/tab\there.JPG"), entry("DCIM/bell\x07.JPG"),
                                entry("DCIM/caf\xE9.JPG"), entry("DCIM/caf\xEF\xBF\xBD.JPG")};
  // Only `rel` changes: `raw_rel` keeps the byte E9, so entries 3 and 4 now read the same while
  // their bytes differ.
  listing[3].rel = "DCIM/caf\xEF\xBF\xBD.JPG";  // the listing's text form of the Latin-1 name
  auto problems = name_problems(listing);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].first, 2u);  // a control character XML can't hold
  EXPECT_NE(problems[0].second.find("control character"), std::string::npos);
  EXPECT_EQ(problems[1].first, 3u);  // not UTF-8
  EXPECT_NE(problems[1].second.find("isn't valid text"), std::string::npos);
  EXPECT_EQ(problems[2].first, 4u);  // valid, but reads the same as the Latin-1 name
  EXPECT_NE(problems[2].second.find("reads the same"), std::string::npos);
}

TEST(Io, FatFileSizeLimit) {
  VolumeInfo v;
  for (const char* fat : {"msdos", "vfat", "fat", "fat32", "MSDOS", "VFAT", "FAT", "FAT32"}) {
    v.fs_type = fat;
    EXPECT_EQ(v.max_file_size(), 4'294'967'295ULL) << fat;
  }
  for (const char* other : {"exfat", "ext4", "apfs", ""}) {
    v.fs_type = other;
    EXPECT_EQ(v.max_file_size(), std::nullopt) << other;
  }
  v.fs_type.reset();
  EXPECT_EQ(v.max_file_size(), std::nullopt);
}

TEST(Io, AlignedBuffers) {
  // The odd size shows that `size()` gives what was asked for, not a length rounded up to the
  // alignment.
  AlignedBuffer b(8 * 1024 * 1024 + 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % AlignedBuffer::kAlignment, 0u);
  EXPECT_EQ(b.size(), 8u * 1024 * 1024 + 1);
  EXPECT_EQ(b.data()[b.size() - 1], 0);
  AlignedBuffer moved = std::move(b);
  EXPECT_EQ(moved.size(), 8u * 1024 * 1024 + 1);
  // A buffer that was moved from must hold no pointer, or the same memory would have two owners.
  EXPECT_EQ(b.data(), nullptr);
}

}  // namespace
}  // namespace quenwick_offload::io
