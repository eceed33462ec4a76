// Frame-sequence folders, with DNG frames from the tests' own TIFF writer.
#include "vedezad/frame_sequence.hpp"

#include <gtest/gtest.h>

#include "raw_fixtures.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::vedezad {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
namespace rt = quenwick_rawdecode::testing;

// A TIFF header and one directory of the given tags (each a SHORT of value 1), in either byte order.
std::string tiff_with_tags(std::vector<std::uint16_t> tags, bool big_endian) {
  // 42 becomes 00 2A in big-endian order and 2A 00 in little-endian order.
  auto u16 = [&](std::uint16_t v) {
    return big_endian ? std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}
                      : std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  // Orders the two halves, while u16 orders the bytes inside each: 8 becomes 00 00 00 08 or 08 00
  // 00 00.
  auto u32 = [&](std::uint32_t v) { return big_endian ? u16(static_cast<std::uint16_t>(v >> 16)) + u16(v & 0xFFFF)
                                                      : u16(v & 0xFFFF) + u16(static_cast<std::uint16_t>(v >> 16)); };
  std::string out = big_endian ? std::string("MM") + u16(42) : std::string("II") + u16(42);
  // The directory sits at offset 8, directly after the header's two letters, the number 42 and
  // this 4-byte offset.
  out += u32(8) + u16(static_cast<std::uint16_t>(tags.size()));
  // 12 bytes per entry: tag, type 3 (SHORT), a count of 1 and a 4-byte value field. A SHORT fills
  // the front of that field in either byte order, so the padding comes last.
  for (auto t : tags) out += u16(t) + u16(3) + u32(1) + u16(1) + u16(0);
  // A next-directory offset of 0 ends the chain.
  return out + u32(0);
}

// Folds format and frame count into one text, such as CinemaDNG:2, so that one table column holds
// the whole expected result.
std::optional<std::string> format_of(const std::filesystem::path& folder) {
  auto s = frame_sequence(folder);
  if (!s) return std::nullopt;
  return s->format + ":" + std::to_string(s->frames.size());
}

TEST(FrameSequence, Table) {
  TempDir dir("vedezad");
  // 50 bytes long: 8 of header, 2 of count, 3 entries of 12 and 4 at the end. The case that keeps
  // only 20 bytes still has a valid header and a count of 3, but just 10 of the 36 entry bytes, so
  // it fails at the read of the entries.
  const std::string cine_le = tiff_with_tags({256, 257, 51044}, false);
  const std::string cine_be = tiff_with_tags({256, 51043}, true);
  const std::string still = rt::cfa_dng();  // a DNG still: neither tag
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"one ari frame", {{"A_0001.ari", "x"}}, "ARRIRAW:1"},
      {"ari and dng: the ari only", {{"A_0001.ARI", "x"}, {"A_0002.arx", "x"}, {"b1.dng", cine_le}, {"b2.dng", cine_le}}, "ARRIRAW:2"},
      {"one dng", {{"f1.dng", cine_le}}, std::nullopt},
      {"two stills", {{"IMG_1.DNG", still}, {"IMG_2.DNG", still}}, std::nullopt},
      {"cinema, little-endian", {{"f_0001.dng", cine_le}, {"f_0002.DNG", cine_le}}, "CinemaDNG:2"},
      {"cinema, big-endian", {{"f_0001.dng", cine_be}, {"f_0002.dng", cine_be}}, "CinemaDNG:2"},
      {"only the first frame is read", {{"f_0001.dng", still}, {"f_0002.dng", cine_le}}, std::nullopt},
      {"hidden frames never count", {{"._0001.dng", cine_le}, {"f_0002.dng", cine_le}}, std::nullopt},
      {"hidden ari", {{".x.ari", "x"}}, std::nullopt},
      {"a first frame cut short", {{"f_0001.dng", cine_le.substr(0, 20)}, {"f_0002.dng", cine_le}}, std::nullopt},
      {"not a TIFF", {{"f_0001.dng", "JUNKJUNK"}, {"f_0002.dng", cine_le}}, std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A folder for each case, so that the files of one can't turn up in the next.
    auto folder = dir / ("case" + std::to_string(i++));
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : c.files) write_file(folder / name, bytes);
    EXPECT_EQ(format_of(folder), c.want) << c.name;
  }
  EXPECT_EQ(format_of(dir / "missing"), std::nullopt);
}

TEST(FrameSequence, FramesInPathOrderAndFoldersIgnored) {
  TempDir dir("vedezad");
  const std::string cine = tiff_with_tags({51044}, false);
  write_file(dir / "B_0002.dng", cine);
  write_file(dir / "B_0001.dng", cine);
  write_file(dir / "a_0003.dng", cine);
  // Has a frame's extension but is a folder; the count of 3 below shows that it is passed over.
  std::filesystem::create_directories(dir / "sub.dng");
  auto s = frame_sequence(dir.path());
  ASSERT_TRUE(s);
  ASSERT_EQ(s->frames.size(), 3u);
  // Capitals sort before small letters in byte order, so B_0001 comes ahead of a_0003.
  EXPECT_EQ(s->frames[0].filename(), "B_0001.dng");
  EXPECT_EQ(s->frames[2].filename(), "a_0003.dng");
}

// The 1000 filler entries use up the read limit and leave 51044 at index 1000, one past the last
// entry looked at. The files are otherwise well formed, so the limit alone decides the answer.
TEST(FrameSequence, ATagBeyondTheFirstThousandEntriesIsNotSeen) {
  TempDir dir("vedezad");
  std::vector<std::uint16_t> tags(1000, 256);
  tags.push_back(51044);
  write_file(dir / "f1.dng", tiff_with_tags(tags, false));
  write_file(dir / "f2.dng", tiff_with_tags(tags, false));
  EXPECT_FALSE(frame_sequence(dir.path()));
}

TEST(VedezadExt, Table) {
  EXPECT_EQ(ext_of("/x/A.MOV"), "mov");
  EXPECT_EQ(ext_of("/x/README"), "");
  EXPECT_EQ(ext_of("/x/.hidden"), "");
}

}  // namespace
}  // namespace quenwick_lib::vedezad
