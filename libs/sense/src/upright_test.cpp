#include "quenwick_sense/upright.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "in_child.hpp"
#include "picture_files.hpp"
#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::vision {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::in_child;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
namespace files = quenwick_image::testing;
using quenwick_image::Picture;
using quenwick_image::Samples;

// 32 x 16, grey, with an 8 x 8 red block in the top-left corner and a blue one in the top-right.
Picture marked() {
  Picture p{std::vector<std::uint8_t>(32 * 16 * 3, 128), 32, 16};
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      std::uint8_t* red = p.rgb.data() + (y * 32 + x) * 3;
      std::uint8_t* blue = p.rgb.data() + (y * 32 + 24 + x) * 3;
      red[0] = 255, red[1] = 0, red[2] = 0;
      blue[0] = 0, blue[1] = 0, blue[2] = 255;
    }
  return p;
}

enum Corner { top_left, top_right, bottom_right, bottom_left };

// The colour at a corner (4 pixels in from each edge, inside its block): 'r', 'b' or '-'.
char colour_at(const picture::Image& image, Corner corner) {
  const std::uint32_t x = corner == top_left || corner == bottom_left ? 3 : image.width - 4;
  const std::uint32_t y = corner == top_left || corner == top_right ? 3 : image.height - 4;
  const std::uint8_t* p = image.at(x, y);
  if (p[0] > 200 && p[2] < 60) return 'r';
  if (p[2] > 200 && p[0] < 60) return 'b';
  return '-';
}

// A TIFF structure whose first directory holds one entry, as given, in either byte order; and
// `directory` where its directory is said to be.
std::string tiff_with(bool little, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value,
                      std::uint32_t directory = 8) {
  std::string t;
  auto u16 = [&](std::uint16_t v) {
    t += static_cast<char>(little ? v & 0xFF : v >> 8);
    t += static_cast<char>(little ? v >> 8 : v & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    if (little) u16(v & 0xFFFF), u16(v >> 16);
    else u16(v >> 16), u16(v & 0xFFFF);
  };
  t += little ? "II" : "MM";
  u16(42);
  u32(directory);
  u16(2);  // two entries: another tag first
  u16(0x010F), u16(2), u32(4), u32(0);
  u16(tag), u16(type), u32(count);
  if (type == 3) u16(static_cast<std::uint16_t>(value)), u16(0);
  else u32(value);
  u32(0);  // no next directory
  return t;
}

std::string orientation_tiff(bool little, int orientation) { return tiff_with(little, 0x0112, 3, 1, orientation); }

// The JPEG with an APP1 EXIF segment holding `tiff` right after its start marker.
std::string with_exif(const std::string& jpeg, const std::string& tiff) {
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body +
         jpeg.substr(2);
}

class Upright : public ::testing::Test {
 protected:
  fs::path write(std::string_view name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  TempDir dir_{"sense"};
};

TEST_F(Upright, EachOrientationTurnsTheJpeg) {
  // Where the red and blue corners of the stored picture land, and whether the sides swap.
  struct Case {
    int orientation;
    Corner red, blue;
    bool swapped;
  } cases[] = {
      {1, top_left, top_right, false},     {2, top_right, top_left, false},     {3, bottom_right, bottom_left, false},
      {4, bottom_left, bottom_right, false}, {5, top_left, bottom_left, true},  {6, top_right, bottom_right, true},
      {7, bottom_right, top_right, true},  {8, bottom_left, top_left, true},
  };
  const std::string jpeg = files::jpeg(marked());
  for (const Case& c : cases)
    for (bool little : {true, false}) {
      const std::string what = "orientation " + std::to_string(c.orientation) + (little ? " II" : " MM");
      auto image = open_upright(write("turned.jpg", with_exif(jpeg, orientation_tiff(little, c.orientation))));
      ASSERT_TRUE(image) << what << ": " << image.error();
      EXPECT_EQ(image->width, c.swapped ? 16u : 32u) << what;
      EXPECT_EQ(image->height, c.swapped ? 32u : 16u) << what;
      EXPECT_TRUE(image->holds_its_pixels()) << what;
      EXPECT_EQ(colour_at(*image, c.red), 'r') << what;
      EXPECT_EQ(colour_at(*image, c.blue), 'b') << what;
    }
}

TEST_F(Upright, AnOrientationThatCantBeReadLeavesThePictureAsStored) {
  const std::string jpeg = files::jpeg(marked());
  const std::string cases[] = {
      "",                                           // no EXIF at all
      orientation_tiff(true, 9),                    // out of range
      orientation_tiff(false, 0),
      tiff_with(true, 0x0112, 3, 0, 6),             // no values
      tiff_with(true, 0x0112, 2, 1, 6),             // text, not a number
      tiff_with(true, 0x0112, 3, 1, 6, 5000),       // the directory past the end
      tiff_with(false, 0x0112, 3, 1, 6, 4),         // the directory inside the header
      orientation_tiff(true, 6).substr(0, 30),      // cut in the middle of the entry
      "IX" + orientation_tiff(true, 6).substr(2),   // no byte order
  };
  for (const std::string& tiff : cases) {
    auto image = open_upright(write("odd.jpg", tiff.empty() ? jpeg : with_exif(jpeg, tiff)));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(colour_at(*image, top_left), 'r');
  }
  // A 32-bit value, as some writers give it, is read.
  auto long_value = open_upright(write("long.jpg", with_exif(jpeg, tiff_with(false, 0x0112, 4, 1, 3))));
  ASSERT_TRUE(long_value);
  EXPECT_EQ(colour_at(*long_value, bottom_right), 'r');
}

TEST_F(Upright, PngsOpenWhateverTheirNameAndBecome8BitRgb) {
  // A PNG named .jpg, exactly its pixels.
  const Picture stored = marked();
  auto named = open_upright(write("photo.jpg", files::png(stored)));
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->rgb, stored.rgb);
  // Its eXIf chunk turns it, with or without the "Exif" header some writers put in front.
  for (const std::string& data : {orientation_tiff(true, 6), std::string("Exif\0\0", 6) + orientation_tiff(false, 6)}) {
    const std::pair<std::string, std::string> chunk{"eXIf", data};
    auto turned = open_upright(write("turned.png", files::png(Samples{32, 16, 3, 8, stored.rgb}, {&chunk, 1})));
    ASSERT_TRUE(turned) << turned.error();
    EXPECT_EQ(turned->width, 16u);
    EXPECT_EQ(colour_at(*turned, top_right), 'r');
  }

  struct Case {
    const char* what;
    Samples samples;
    std::vector<std::uint8_t> rgb;
  } cases[] = {
      {"16-bit RGB", {2, 1, 3, 16, {0x80, 0x80, 0, 0, 0xFF, 0xFF, 0, 0xFF, 1, 0, 0x7F, 0x7F}}, {128, 0, 255, 1, 1, 127}},
      {"grey and alpha", {2, 1, 2, 8, {128, 0, 50, 255}}, {128, 128, 128, 50, 50, 50}},
      {"16-bit grey and alpha", {2, 1, 2, 16, {0x12, 0x34, 0, 0, 0xAB, 0xCD, 0xFF, 0xFF}}, {18, 18, 18, 171, 171, 171}},
      {"grey", {3, 1, 1, 8, {0, 7, 255}}, {0, 0, 0, 7, 7, 7, 255, 255, 255}},
      {"RGBA", {1, 2, 4, 8, {9, 8, 7, 0, 6, 5, 4, 255}}, {9, 8, 7, 6, 5, 4}},
  };
  for (const Case& c : cases) {
    auto image = open_upright(write("samples.png", files::png(c.samples)));
    ASSERT_TRUE(image) << c.what << ": " << image.error();
    EXPECT_EQ(image->width, c.samples.width) << c.what;
    EXPECT_EQ(image->rgb, c.rgb) << c.what;
  }
}

TEST_F(Upright, WhatIsntAPictureSaysWhy) {
  const std::string jpeg = files::jpeg(marked()), png = files::png(marked());
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // the whole text, or its start when it ends with ": "
  } cases[] = {
      {"a text file", "Call sheet, day 3\n", "couldn't read the picture: not a JPEG or PNG picture"},
      {"an empty file", "", "couldn't read the picture: not a JPEG or PNG picture"},
      {"a cut JPEG", jpeg.substr(0, jpeg.size() * 2 / 3), "couldn't read the picture: TurboJPEG: "},
      {"a JPEG cut in its headers", jpeg.substr(0, 40), "couldn't read the picture: "},
      {"a cut PNG", png.substr(0, png.size() - 30), "couldn't read the picture: libpng: "},
  };
  for (const Case& c : cases) {
    auto image = open_upright(write("bad", c.bytes));
    ASSERT_FALSE(image) << c.what;
    if (c.text.ends_with(": ")) EXPECT_TRUE(image.error().starts_with(c.text)) << c.what << ": " << image.error();
    else EXPECT_EQ(image.error(), c.text) << c.what;
  }
  const auto missing = open_upright(dir_ / "missing.jpg");
  EXPECT_EQ(missing.error(), "couldn't read the picture: No such file or directory (os error 2)");
  const auto folder = open_upright(dir_.path());
  EXPECT_TRUE(folder.error().starts_with("couldn't read the picture: ")) << folder.error();
}

TEST_F(Upright, AHugeClaimIsRefusedBeforeAnythingIsAllocated) {
  const fs::path huge_png = write("huge.png", files::png_claiming(files::png(marked()), 100'000, 100'000));
  // 14,143 x 14,142 is 200,010,306 pixels, just over the budget; 65,535 x 65,535 is a JPEG's most.
  const std::string jpeg = files::jpeg(marked());
  const std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  auto claiming = [&](std::uint16_t w, std::uint16_t h) {
    std::string j = jpeg;
    j[sof + 5] = static_cast<char>(h >> 8), j[sof + 6] = static_cast<char>(h & 0xFF);
    j[sof + 7] = static_cast<char>(w >> 8), j[sof + 8] = static_cast<char>(w & 0xFF);
    return j;
  };
  const fs::path over = write("over.jpg", claiming(14'143, 14'142));
  const fs::path most = write("most.jpg", claiming(65'535, 65'535));

  const std::string said = in_child([&] {
#ifndef __SANITIZE_ADDRESS__
    // Without the sanitizer's own reservations, the address space can be held to 1 GiB: the
    // 30 GB a decoder would take for the PNG's claim can't be had.
    const rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("setrlimit failed");
#endif
    std::string out;
    for (const fs::path& file : {huge_png, over, most}) {
      auto image = open_upright(file);
      out += (image ? std::string("opened") : image.error()) + "\n";
    }
    return out;
  });
  EXPECT_EQ(said,
            "couldn't read the picture: too large\n"
            "couldn't read the picture: too large\n"
            "couldn't read the picture: too large\n");
}

}  // namespace
}  // namespace quenwick_sense::vision
