// Reading RAWs into memory: the in-memory repair of unfinished IIQ files (the file on disk
// never changes), the choice of the RAW inside an EIP package, and the size limit.
#include "quenwick_rawdecode/rawdecode.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quenwick_rawdecode/phase_one.hpp"
#include "raw_fixtures.hpp"
#include "in_child.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

namespace quenwick_rawdecode {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using testing::iiq;
using testing::iiq_entries;

// The pointer sits in bytes 16 to 19, lowest byte first, so `b` needs at least 20 bytes. Going
// through unsigned char keeps a byte such as 0xF0 from being sign-extended and setting every
// higher bit.
std::uint32_t pointer_of(const std::string& b) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[16])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[17])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[18])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[19])) << 24;
}

TEST(Load, RepairsAnUnfinishedIiqInMemoryOnly) {
  TempDir dir("rawdecode");
  const std::string original = iiq(iiq_entries("IQ123456", 1714998896), true);
  write_file(dir / "P0001.IIQ", original);

  auto raw = load(dir / "P0001.IIQ");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_TRUE(raw->patched);
  // An unfinished file holds a marker where the pointer belongs, so directory() finds this offset
  // by searching back from the end of the bytes.
  auto d = phase_one::directory(original);
  ASSERT_TRUE(d);
  // The stored pointer counts from byte 8, not from the start of the file: a directory at offset
  // 20 is written as 12.
  EXPECT_EQ(pointer_of(raw->bytes), *d - 8);
  // With a real pointer in place directory() no longer searches but follows it, and both ways must
  // reach the same offset.
  EXPECT_EQ(phase_one::directory(raw->bytes), d);
  EXPECT_EQ(read_file(dir / "P0001.IIQ"), original);

  // LibRaw opens the repaired bytes, not the file as the camera left it.
  EXPECT_FALSE(identify(original));
  auto info = identify(raw->bytes);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->make, "Phase One");
}

TEST(Load, LeavesOtherFilesAsTheyAre) {
  TempDir dir("rawdecode");
  // Finished; unfinished with an implausible trailing entry (type 3); not a Phase One file.
  const std::string cases[] = {
      iiq(iiq_entries("IQ1", 60), false),
      iiq({{0x0108, 4, 4, 64}, {0x0109, 3, 4, 64}, {0x0112, 4, 4, 60}}, true),
      testing::cfa_dng(),
  };
  // All three go under the same .iiq name, so the content decides about a repair and not the
  // extension. In the second case the type 3 entry makes directory() find nothing, which leaves no
  // offset to write.
  for (const auto& bytes : cases) {
    write_file(dir / "x.iiq", bytes);
    auto raw = load(dir / "x.iiq");
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_FALSE(raw->patched);
    EXPECT_EQ(raw->bytes, bytes);
  }
}

TEST(Load, MissingFileGivesTheSystemsText) {
  TempDir dir("rawdecode");
  // The two names cover a plain RAW and a package, extension in capitals included; a missing file
  // must read the same for both.
  for (const char* name : {"none.iiq", "none.EIP"}) {
    auto raw = load(dir / name);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error(), "No such file or directory (os error 2)") << name;
  }
}

TEST(Load, RefusesAFileOverTheLimitWithoutReadingIt) {
  TempDir dir("rawdecode");
  // A sparse file: 2 GiB on its size, nothing on the disk.
  int fd = ::open((dir / "huge.nef").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // One byte past the limit is the smallest size that must be refused.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxRawBytes) + 1), 0);
  ::close(fd);
  auto raw = load(dir / "huge.nef");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), "This file is over 2 GiB, more than the RAW decoder can read.");
}

// A ZIP whose one stored member declares `declared` bytes but holds only `data`: what a
// crafted package may claim. Written byte by byte (local header, central directory, end).
std::string zip_claiming(const std::string& name, const std::string& data, std::uint32_t declared) {
  auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  using testing::le32;
  // The same twelve bytes go into the local header and the central directory, so the two agree on
  // the false size and a reader meets it whichever one it trusts.
  const std::string sizes = le32(0) + le32(declared) + le32(declared);  // CRC, compressed, uncompressed
  // Version 2.0, no flags, method 0 (stored), time 0. The date 0x21 is month 1 and day 1 of year 0
  // in DOS form, 1980-01-01.
  const std::string local = le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) + sizes +
                            le16(static_cast<std::uint16_t>(name.size())) + le16(0) + name;
  // Repeats the local fields after a second version number, then adds comment length, disk and
  // attributes. The last le32(0) is the offset of the local header, which opens the file.
  const std::string central = le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) + sizes +
                              le16(static_cast<std::uint16_t>(name.size())) + le16(0) + le16(0) + le16(0) + le16(0) +
                              le32(0) + le32(0) + name;
  // Counts the bytes really present, not the declared ones, or the end record would point past the
  // file. For "P1.IIQ" holding "tiny" that is 30 + 6 + 4 = 40.
  const std::uint32_t central_at = static_cast<std::uint32_t>(local.size() + data.size());
  // The end record: disk numbers 0, one entry on this disk and one in total, then the size and
  // place of the central directory and an empty comment.
  const std::string end = le32(0x06054b50) + le16(0) + le16(0) + le16(1) + le16(1) +
                          le32(static_cast<std::uint32_t>(central.size())) + le32(central_at) + le16(0);
  return local + data + central + end;
}

TEST(Eip, RefusesAMemberOverTheLimitByItsDeclaredSize) {
  TempDir dir("rawdecode");
  // 0xF0000000 is 3.75 GiB: over the limit, yet still a plain 32-bit size, below the 0xFFFFFFFF
  // that ZIP64 reserves.
  write_file(dir / "big.eip", zip_claiming("P1.IIQ", "tiny", 0xF0000000));
  auto raw = load(dir / "big.eip");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), "The raw file in this EIP is over 2 GiB, more than the RAW decoder can read.");
}

// A package of a few hundred KB whose member unpacks to 128 MiB of zeros: refused by its
// declared size before anything is unpacked, so reading it costs next to no memory.
TEST(Eip, AMemberThatUnpacksToFarMoreThanThePackageIsRefusedBeforeItFillsMemory) {
  TempDir dir("rawdecode");
  const auto path = dir / "bomb.eip";
  constexpr std::size_t kMember = std::size_t{128} << 20;
  {
    struct archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "P1.IIQ");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be set before the header is written, since it is the declared size that the
    // refusal rests on.
    archive_entry_set_size(e, static_cast<la_int64_t>(kMember));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    const std::string zeros(1 << 20, '\0');
    // 128 rounds of the same 1 MiB buffer, so building the package needs little memory as well.
    for (std::size_t done = 0; done < kMember; done += zeros.size())
      ASSERT_EQ(archive_write_data(a, zeros.data(), zeros.size()), static_cast<la_ssize_t>(zeros.size()));
    archive_entry_free(e);
    // Closing writes the central directory; the package is complete only after this, so it must
    // come before the size check and the read.
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
  }
  // The bound is 2 MiB. A member stored without compression would make the package as large as its
  // content, and the test would no longer show a small package that unpacks to a lot.
  ASSERT_LT(std::filesystem::file_size(path), kMember / 64) << "the member wasn't compressed";

  // In a child, whose peak memory is its own: what reading the package added to it.
  const std::string out = quenwick_base::testing::in_child([&] {
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    auto raw = eip_raw(path);
    ::getrusage(RUSAGE_SELF, &after);
    // Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark that never falls,
    // so the difference is how far the read raised the peak.
    const long grown_mib = (after.ru_maxrss - before.ru_maxrss) / 1024;
    // Two lines come back from the child: the outcome, then the growth in MiB. A package that was
    // read gives "read", which fails the comparison with the error text below.
    return (raw ? std::string("read") : raw.error()) + "\n" + std::to_string(grown_mib);
  });
  const auto cut = out.find('\n');
  ASSERT_NE(cut, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, cut),
            "A file in this EIP unpacks to more than 16 MiB, far more than the package holds; it looks crafted and wasn't "
            "unpacked.");
  // Unpacking the member in full would add about 128 MiB, so 16 leaves room for the library's own
  // buffers and still catches it.
  EXPECT_LT(std::stol(out.substr(cut + 1)), 16) << "MiB more at the peak";
}

TEST(Eip, ChoosesTheRawMember) {
  TempDir dir("rawdecode");
  struct Case {
    const char* name;
    // Pairs in a vector keep their order, which matters here: without a usable manifest the first
    // fitting member wins.
    std::vector<std::pair<std::string, std::string>> members;
    std::string want;  // the member's bytes, or the error text
    bool ok;
  };
  // The blanks around the name must be trimmed for it to match "C.IIQ". In its case A.IIQ comes
  // first in the package, so only the manifest can lead to C.
  const std::string manifest_c = "<?xml version=\"1.0\"?><EIP><RawPath>  C.IIQ </RawPath></EIP>";
  const std::string manifest_missing = "<EIP><RawPath>gone.IIQ</RawPath></EIP>";
  const Case cases[] = {
      {"no manifest: first top-level member that isn't XML",
       {{"a/", ""}, {"a/b.iiq", "nested"}, {"x.xml", "<x/>"}, {"C.IIQ", "raw C"}, {"D.IIQ", "raw D"}}, "raw C", true},
      {"manifest names a member", {{"A.IIQ", "raw A"}, {"manifest.xml", manifest_c}, {"C.IIQ", "raw C"}}, "raw C", true},
      {"manifest names a missing member", {{"manifest.xml", manifest_missing}, {"A.IIQ", "raw A"}}, "raw A", true},
      {"manifest without the tag", {{"manifest.xml", "<EIP/>"}, {"B.IIQ", "raw B"}}, "raw B", true},
      {"manifest that isn't UTF-8", {{"manifest.xml", "<RawPath>C.IIQ</RawPath>\xff"}, {"A.IIQ", "raw A"}, {"C.IIQ", "raw C"}},
       "raw A", true},
      {"a short name qualifies", {{"x.XML", "<x/>"}, {"ab", "raw ab"}}, "raw ab", true},
      {"only XML and folders", {{"manifest.xml", "<EIP/>"}, {"Thumbnails/", ""}, {"Thumbnails/t.jpg", "jpg"}, {"s.XML", ""}},
       "This EIP holds no raw file.", false},
  };
  for (const auto& c : cases) {
    auto path = dir / "Package.EIP";
    // Every case reuses the path, so the old package goes first and no member of the previous case
    // can be left behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(testing::write_zip(path, c.members)) << c.name;
    // Called directly rather than through load(), which allows members of plain text such as "raw
    // C": the choice goes by name and place, not by content.
    auto raw = eip_raw(path);
    if (c.ok) {
      ASSERT_TRUE(raw) << c.name << ": " << raw.error();
      EXPECT_EQ(*raw, c.want) << c.name;
    } else {
      ASSERT_FALSE(raw) << c.name;
      EXPECT_EQ(raw.error(), c.want) << c.name;
    }
  }
}

TEST(Eip, APlainFileIsNoPackage) {
  TempDir dir("rawdecode");
  write_file(dir / "notes.eip", "just some text, not a zip archive\n");
  auto raw = load(dir / "notes.eip");
  ASSERT_FALSE(raw);
  // Only the fixed start and end are compared; the detail inside the parentheses is left open.
  EXPECT_TRUE(raw.error().starts_with("This EIP can't be opened as a Capture One package (")) << raw.error();
  EXPECT_TRUE(raw.error().ends_with(").")) << raw.error();
}

TEST(Eip, TheIiqInsideIsRepairedToo) {
  TempDir dir("rawdecode");
  const std::string unfinished = iiq(iiq_entries("IQ9", 60), true);
  ASSERT_TRUE(testing::write_zip(dir / "P1.eip", {{"manifest.xml", "<RawPath>P1.IIQ</RawPath>"}, {"P1.IIQ", unfinished}}));
  auto raw = load(dir / "P1.eip");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_TRUE(raw->patched);
  // The expected offset is worked out from the member alone, so the repaired pointer counts within
  // the IIQ and not within the package around it.
  EXPECT_EQ(pointer_of(raw->bytes), *phase_one::directory(unfinished) - 8);
}

}  // namespace
}  // namespace quenwick_rawdecode
