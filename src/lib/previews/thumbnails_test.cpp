// Thumbnails decoded back: the side the size asks for, null exactly where no picture could be
// read (a missing file, a RAW, a clip), and only ever JPEG bytes.
#include "lib/previews/thumbnails.hpp"

#include <gtest/gtest.h>

#include "picture_files.hpp"
#include "preview_testing.hpp"
#include "quenwick_image/image.hpp"
#include "raw_fixtures.hpp"

namespace quenwick_lib::previews {
namespace {

namespace it = quenwick_image::testing;
using namespace previews::testing;

// Shifts in six bits per character and takes out a byte whenever eight are waiting. "Zm9v" reads
// as 25, 38, 61, 47 and gives "foo". Padding ends the loop and drops the leftover bits.
std::string unbase64(const std::string& text) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, n = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(abc.find(c));
    n += 6;
    if (n >= 8) {
      n -= 8;
      out.push_back(static_cast<char>((bits >> n) & 0xFF));
    }
  }
  return out;
}

// An absent thumbnail and undecodable bytes both give the empty Size, so a comparison with real
// dimensions fails for either.
quenwick_image::Size decoded_size(const std::optional<std::string>& b64) {
  if (!b64) return {};
  auto p = quenwick_image::decode(quenwick_image::Format::jpeg, unbase64(*b64));
  return p ? quenwick_image::Size{p->width, p->height} : quenwick_image::Size{};
}

TEST(Thumbnails, TheSideAskedForWithinItsBounds) {
  Folder dir;
  put(dir / "big.jpg", it::jpeg(it::gradient(3000, 2000)));
  put(dir / "wide.png", it::png(it::gradient(300, 100)));
  const std::string big = (dir / "big.jpg").string();
  struct Case {
    std::uint32_t px, side;
  } cases[] = {{0, 64}, {64, 64}, {65, 65}, {360, 360}, {2000, 2000}, {5000, 2400}};
  for (auto c : cases) {
    auto out = thumbnails(quenwick_base::real_files(), {big}, c.px);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(decoded_size(out[0]).width, c.side) << c.px;
    EXPECT_EQ(thumbnail_side(c.px), c.side);
  }
  // Never enlarged; a PNG comes back as a JPEG.
  auto small = thumbnails(quenwick_base::real_files(), {(dir / "wide.png").string()}, 2000);
  EXPECT_EQ(decoded_size(small[0]), (quenwick_image::Size{300, 100}));
}

TEST(Thumbnails, NullExactlyWhereNoPictureIsRead) {
  Folder dir;
  put(dir / "a.jpg", it::jpeg(it::gradient(400, 300)));
  put(dir / "b.jpg", it::jpeg(it::gradient(300, 400)));
  // The DNG carries a 320 by 240 preview, yet null is still the expected answer for it.
  put(dir / "c.DNG", quenwick_rawdecode::testing::cfa_dng({.preview_width = 320, .preview_height = 240}));
  // The explicit length keeps the zero bytes, and the split literal stops the "f" from being read
  // as a third hex digit of \x14.
  put(dir / "d.MOV", std::string("\0\0\0\x14" "ftypqt  \0\0\0\0", 16));
  const std::vector<std::string> paths{(dir / "a.jpg").string(), (dir / "missing.jpg").string(), (dir / "c.DNG").string(),
                                       (dir / "d.MOV").string(),  (dir / "b.jpg").string(),       (dir / "a.jpg").string()};
  auto out = thumbnails(quenwick_base::real_files(), paths, 100);
  ASSERT_EQ(out.size(), paths.size());
  // 400 by 300 shrinks to a quarter; the upright picture below is bounded by its height instead.
  EXPECT_EQ(decoded_size(out[0]), (quenwick_image::Size{100, 75}));
  EXPECT_FALSE(out[1]);
  EXPECT_FALSE(out[2]);
  EXPECT_FALSE(out[3]);
  EXPECT_EQ(decoded_size(out[4]), (quenwick_image::Size{75, 100}));
  EXPECT_EQ(out[5], out[0]);
  EXPECT_TRUE(thumbnails(quenwick_base::real_files(), {}, 100).empty());
}

}  // namespace
}  // namespace quenwick_lib::previews
