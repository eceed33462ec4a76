// The decoder's picture operations: the flip turns, the box shrink, and the minimal TIFF (byte
// for byte, and as libtiff reads it back); which stills go to the decoder first.
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quenwick_rawdecode/rawdecode.hpp"
#include "temp_dir.hpp"

namespace quenwick_rawdecode {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// Pixels named by one byte each, written as grey.
Rgb8Image named(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> names) {
  Rgb8Image p{{}, w, h};
  for (auto n : names) p.pixels.insert(p.pixels.end(), {n, n, n});
  return p;
}
std::vector<std::uint8_t> names_of(const Rgb8Image& p) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < p.pixels.size(); i += 3) out.push_back(p.pixels[i]);
  return out;
}

TEST(Rotate, TurnsByTheFlipCode) {
  const Rgb8Image ab = named(2, 1, {'A', 'B'});
  struct Case {
    std::int32_t flip;
    std::uint32_t w, h;
    std::vector<std::uint8_t> want;
  } cases[] = {
      {6, 1, 2, {'A', 'B'}},  // a quarter clockwise: A over B
      {5, 1, 2, {'B', 'A'}},  // a quarter counter-clockwise: B over A
      {3, 2, 1, {'B', 'A'}},
      {0, 2, 1, {'A', 'B'}},
      {8, 2, 1, {'A', 'B'}},  // not a code of LibRaw's: unchanged
  };
  for (const auto& c : cases) {
    Rgb8Image out = rotate(ab, c.flip);
    EXPECT_EQ(out.width, c.w) << c.flip;
    EXPECT_EQ(out.height, c.h) << c.flip;
    EXPECT_EQ(names_of(out), c.want) << c.flip;
  }
  // A 3×2 picture a quarter clockwise: the bottom row becomes the left column.
  EXPECT_EQ(names_of(rotate(named(3, 2, {1, 2, 3, 4, 5, 6}), 6)), (std::vector<std::uint8_t>{4, 1, 5, 2, 6, 3}));
  EXPECT_EQ(names_of(rotate(named(3, 2, {1, 2, 3, 4, 5, 6}), 5)), (std::vector<std::uint8_t>{3, 6, 2, 5, 1, 4}));
  Rgb8Image empty = rotate(Rgb8Image{{}, 0, 5}, 6);
  EXPECT_EQ(empty.width, 5u);
  EXPECT_EQ(empty.height, 0u);
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(Shrink, BoxMeansAndTheRowsLeftOver) {
  Rgb8Image big{std::vector<std::uint8_t>(std::size_t(6000) * 4000 * 3, 0), 6000, 4000};
  // The first 3×3 block (f = 3) holds 0, 10, …, 80 in red (mean 40) and 1 in four of its nine
  // green values (4/9 rounds to 0); the next block 1 in five of its blue values (5/9 to 1).
  for (int i = 0; i < 9; ++i) big.pixels[(std::size_t(i / 3) * 6000 + i % 3) * 3] = static_cast<std::uint8_t>(10 * i);
  for (int i = 0; i < 4; ++i) big.pixels[(std::size_t(i / 3) * 6000 + i % 3) * 3 + 1] = 1;
  for (int i = 0; i < 5; ++i) big.pixels[(std::size_t(i / 3) * 6000 + 3 + i % 3) * 3 + 2] = 1;
  Rgb8Image small = shrink(big, 2048);
  EXPECT_EQ(small.width, 2000u);
  EXPECT_EQ(small.height, 1333u);
  EXPECT_EQ(small.pixels.size(), std::size_t(2000) * 1333 * 3);
  EXPECT_EQ(small.pixels[0], 40);
  EXPECT_EQ(small.pixels[1], 0);
  EXPECT_EQ(small.pixels[5], 1);

  Rgb8Image line{std::vector<std::uint8_t>(10000 * 3, 9), 10000, 1};
  Rgb8Image flat = shrink(line, 100);
  EXPECT_EQ(flat.width, 100u);
  EXPECT_EQ(flat.height, 0u);
  EXPECT_TRUE(flat.pixels.empty());

  const Rgb8Image p = named(3, 2, {1, 2, 3, 4, 5, 6});
  for (std::uint32_t side : {0u, 3u, 100u}) {
    Rgb8Image same = shrink(p, side);
    EXPECT_EQ(same.width, 3u);
    EXPECT_EQ(same.pixels, p.pixels) << side;
  }
}

TEST(WriteTiff, TheMinimalFileByteForByteAndAsLibtiffReadsIt) {
  TempDir dir("rawdecode");
  Rgb8Image one{{0x11, 0x22, 0x33}, 1, 1};
  ASSERT_TRUE(write_tiff(one, dir / "one.tif"));
  const std::string bytes = read_file(dir / "one.tif");
  ASSERT_EQ(bytes.size(), 145u);
  EXPECT_EQ(bytes.substr(0, 10), std::string("II\x2A\0\x08\0\0\0\x0A\0", 10));
  // The first entry, ImageWidth LONG 1 = 1; the BitsPerSample values; the pixel.
  EXPECT_EQ(bytes.substr(10, 12), std::string("\x00\x01\x04\x00\x01\0\0\0\x01\0\0\0", 12));
  EXPECT_EQ(bytes.substr(130, 12), std::string("\0\0\0\0\x08\0\x08\0\x08\0\0\0", 12));
  EXPECT_EQ(bytes.substr(142), "\x11\x22\x33");

  Rgb8Image p = named(3, 2, {1, 2, 3, 4, 5, 6});
  p.pixels[4] = 0xEE;
  ASSERT_TRUE(write_tiff(p, dir / "six.tif"));
  TIFF* t = TIFFOpen((dir / "six.tif").c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  std::vector<std::uint8_t> back;
  std::vector<std::uint8_t> row(TIFFScanlineSize(t));
  for (std::uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    back.insert(back.end(), row.begin(), row.end());
  }
  TIFFClose(t);
  EXPECT_EQ(back, p.pixels);
}

TEST(WriteTiff, NeverReplacesAFileOrFollowsALink) {
  TempDir dir("rawdecode");
  write_file(dir / "kept.txt", "mine");
  ASSERT_EQ(::symlink((dir / "kept.txt").c_str(), (dir / "link.tif").c_str()), 0);
  write_file(dir / "there.tif", "old");
  for (const char* name : {"link.tif", "there.tif"}) {
    auto written = write_tiff(Rgb8Image{{1, 2, 3}, 1, 1}, dir / name);
    ASSERT_FALSE(written) << name;
    EXPECT_NE(written.error().find("File exists"), std::string::npos) << written.error();
  }
  EXPECT_EQ(read_file(dir / "kept.txt"), "mine");
  EXPECT_EQ(read_file(dir / "there.tif"), "old");
  auto missing = write_tiff(Rgb8Image{{1, 2, 3}, 1, 1}, dir / "no" / "such.tif");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos);
}

TEST(PrefersDecoder, IiqAndEipInAnyCase) {
  for (const char* yes : {"/a/A.IIQ", "/a/b.Eip", "/a/c.iiq", "/a/d.eip"}) EXPECT_TRUE(prefers_decoder(yes)) << yes;
  for (const char* no : {"/a/c.iiq.jpg", "/a/IIQ", "/a/e.CR3", "/a/.iiq", "/a/f.DNG"}) EXPECT_FALSE(prefers_decoder(no)) << no;
}

}  // namespace
}  // namespace quenwick_rawdecode
