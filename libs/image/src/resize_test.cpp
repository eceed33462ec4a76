// The area-average resize and the orientation turns, checked pixel by pixel on pictures small
// enough to work out by hand.
#include <gtest/gtest.h>

#include "picture_files.hpp"
#include "quenwick_image/image.hpp"

namespace quenwick_image {
namespace {

Picture grey(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> values) {
  Picture p;
  p.width = w;
  p.height = h;
  for (auto v : values) p.rgb.insert(p.rgb.end(), {v, v, v});
  return p;
}
std::vector<std::uint8_t> greys(const Picture& p) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < p.rgb.size(); i += 3) out.push_back(p.rgb[i]);
  return out;
}

TEST(Resize, EachPixelIsTheAreaWeightedMeanOfWhatItCovers) {
  struct Case {
    const char* what;
    Picture in;
    std::uint32_t side;
    std::uint32_t w, h;
    std::vector<std::uint8_t> want;
  } cases[] = {
      // 3×3 to 1×1: the plain mean, rounded to nearest ((0+…+8)·10/9 = 40).
      {"box", grey(3, 3, {0, 10, 20, 30, 40, 50, 60, 70, 80}), 1, 1, 1, {40}},
      // 3 to 2: (2·a + b)/3 and (b + 2·c)/3.
      {"thirds", grey(3, 1, {0, 90, 30}), 2, 2, 1, {30, 50}},
      // 4×2 to 2×1: two 2×2 boxes; 1.5 rounds up.
      {"halves", grey(4, 2, {0, 1, 10, 10, 1, 1, 20, 20}), 2, 2, 1, {1, 15}},
      {"fits already", grey(2, 1, {7, 9}), 2, 2, 1, {7, 9}},
      {"side 0", grey(2, 1, {7, 9}), 0, 2, 1, {7, 9}},
      {"never enlarged", grey(2, 1, {7, 9}), 50, 2, 1, {7, 9}},
  };
  for (const auto& c : cases) {
    Picture out = resize_to_fit(c.in, c.side);
    EXPECT_EQ(out.width, c.w) << c.what;
    EXPECT_EQ(out.height, c.h) << c.what;
    EXPECT_EQ(greys(out), c.want) << c.what;
  }
}

TEST(Resize, KeepsTheShapeAndNeverLosesASide) {
  struct Case {
    std::uint32_t w, h, side, want_w, want_h;
  } cases[] = {{1500, 1000, 512, 512, 341}, {1000, 1500, 512, 341, 512}, {10000, 1, 100, 100, 1}, {1, 10000, 100, 1, 100},
               {301, 300, 300, 300, 299}};
  for (auto c : cases) {
    Picture in;
    in.width = c.w;
    in.height = c.h;
    in.rgb.assign(std::size_t(c.w) * c.h * 3, 200);
    Picture out = resize_to_fit(in, c.side);
    EXPECT_EQ(out.width, c.want_w) << c.w << "×" << c.h;
    EXPECT_EQ(out.height, c.want_h) << c.w << "×" << c.h;
    EXPECT_EQ(out.rgb.size(), std::size_t(c.want_w) * c.want_h * 3);
    EXPECT_EQ(out.rgb.front(), 200);  // an even colour stays exactly itself
    EXPECT_EQ(out.rgb.back(), 200);
  }
}

// The picture's pixels in a 4-byte order, each row padded: the layout a video decoder hands over.
std::vector<std::uint8_t> laid_out(const Picture& p, PixelOrder order, std::size_t bytes_per_row) {
  std::vector<std::uint8_t> out(bytes_per_row * p.height, 0xEE);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* rgb = &p.rgb[(std::size_t(y) * p.width + x) * 3];
      std::uint8_t* at = &out[y * bytes_per_row + std::size_t(x) * 4];
      at[0] = order == PixelOrder::bgrx ? rgb[2] : rgb[0];
      at[1] = rgb[1];
      at[2] = order == PixelOrder::bgrx ? rgb[0] : rgb[2];
      at[3] = 0;  // never read: were it alpha, the picture would be black
    }
  }
  return out;
}

TEST(Resize, AViewInAnyOrderResizesToExactlyTheSizeAsked) {
  const Picture p = testing::gradient(37, 21);
  for (const PixelOrder order : {PixelOrder::rgbx, PixelOrder::bgrx}) {
    const std::size_t row = 37 * 4 + 12;
    const auto bytes = laid_out(p, order, row);
    const PixelView frame{bytes.data(), 37, 21, row, order};
    for (const Size size : {Size{37, 21}, Size{10, 6}, Size{9, 1}, Size{1, 1}}) {
      const Picture out = resize_to(frame, size);
      EXPECT_EQ(Size(out.width, out.height), size);
      EXPECT_EQ(out.rgb, resize_to(view(p), size).rgb) << int(order) << " at " << size.width << "x" << size.height;
    }
    EXPECT_EQ(resize_to(frame, {37, 21}).rgb, p.rgb);
    // Never enlarged, never emptied.
    EXPECT_EQ(Size(resize_to(frame, {80, 0}).width, resize_to(frame, {80, 0}).height), (Size{37, 1}));
    // Rows shorter than their pixels are no picture at all.
    EXPECT_TRUE(resize_to(PixelView{bytes.data(), 37, 21, 37 * 4 - 1, order}, {10, 6}).rgb.empty());
  }
  EXPECT_EQ(resize_to(view(p), {10, 6}).rgb, resize_to_fit(p, 10).rgb);
}

TEST(Orient, TurnsStoredPixelsUprightForEachValue) {
  // Stored 2×3:  a b      a=0 b=1
  //              c d      c=2 d=3
  //              e f      e=4 f=5
  const Picture p = grey(2, 3, {0, 1, 2, 3, 4, 5});
  struct Case {
    int orientation;
    std::uint32_t w, h;
    std::vector<std::uint8_t> want;
  } cases[] = {
      {1, 2, 3, {0, 1, 2, 3, 4, 5}}, {2, 2, 3, {1, 0, 3, 2, 5, 4}}, {3, 2, 3, {5, 4, 3, 2, 1, 0}},
      {4, 2, 3, {4, 5, 2, 3, 0, 1}}, {5, 3, 2, {0, 2, 4, 1, 3, 5}}, {6, 3, 2, {4, 2, 0, 5, 3, 1}},
      {7, 3, 2, {5, 3, 1, 4, 2, 0}}, {8, 3, 2, {1, 3, 5, 0, 2, 4}}, {0, 2, 3, {0, 1, 2, 3, 4, 5}},
      {9, 2, 3, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    Picture out = orient(p, c.orientation);
    EXPECT_EQ(out.width, c.w) << c.orientation;
    EXPECT_EQ(out.height, c.h) << c.orientation;
    EXPECT_EQ(greys(out), c.want) << c.orientation;
  }
}

TEST(Orient, LargerThanItsTilesEveryPixelLandsWhereTheTurnSays) {
  // 150 × 70: past the tiles' edges in both directions, each pixel a colour of its own place.
  const std::uint32_t w = 150, h = 70;
  Picture p{std::vector<std::uint8_t>(std::size_t(w) * h * 3), w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.rgb.data() + (std::size_t(y) * w + x) * 3;
      px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = static_cast<std::uint8_t>(x ^ y);
    }
  // Where stored (sx, sy) lands in the upright picture, by the EXIF definitions.
  auto place = [&](int o, std::uint32_t sx, std::uint32_t sy) -> std::pair<std::uint32_t, std::uint32_t> {
    switch (o) {
      case 2: return {w - 1 - sx, sy};
      case 3: return {w - 1 - sx, h - 1 - sy};
      case 4: return {sx, h - 1 - sy};
      case 5: return {sy, sx};
      case 6: return {h - 1 - sy, sx};
      case 7: return {h - 1 - sy, w - 1 - sx};
      case 8: return {sy, w - 1 - sx};
    }
    return {sx, sy};
  };
  for (int o = 1; o <= 8; ++o) {
    const Picture out = orient(p, o);
    ASSERT_EQ(out.rgb.size(), p.rgb.size());
    int wrong = 0;
    for (std::uint32_t sy = 0; sy < h; ++sy)
      for (std::uint32_t sx = 0; sx < w; ++sx) {
        const auto [x, y] = place(o, sx, sy);
        wrong += !std::equal(p.rgb.begin() + (std::size_t(sy) * w + sx) * 3, p.rgb.begin() + (std::size_t(sy) * w + sx) * 3 + 3,
                             out.rgb.begin() + (std::size_t(y) * out.width + x) * 3);
      }
    EXPECT_EQ(wrong, 0) << "orientation " << o;
  }
}

}  // namespace
}  // namespace quenwick_image
