// The settings' mapping, the crop and straightening, `auto`'s proposals from a histogram, and
// the white balance's temperature and tint: pure functions, as tables.
#include "pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "white_balance.hpp"

namespace quenwick_vision::develop {
namespace {

using Json = nlohmann::json;

// Each row sends one setting through all five functions, with values beyond the limits to show
// which ones clamp. Highlights stay within 0…1, shadows within -1…1 and saturation stops at 0,
// while contrast and sharpness stay linear, so -3 still gives -0.5 and -2.4.
TEST(DevelopSettings, MapOntoTheFiltersAmountsWithTheirClamps) {
  struct Case {
    double value, highlight, shadow, contrast, saturation, sharpness;
  } cases[] = {
      {-1, 0, -1, 0.5, 0, -0.8}, {-2, 0, -1, 0, 0, -1.6}, {0.5, 1, 0.5, 1.25, 1.5, 0.4},
      {2, 1, 1, 2, 3, 1.6},      {-3, 0, -1, -0.5, 0, -2.4}, {-1.5, 0, -1, 0.25, 0, -1.2},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(highlight_amount(c.value), c.highlight) << c.value;
    EXPECT_DOUBLE_EQ(shadow_amount(c.value), c.shadow) << c.value;
    EXPECT_DOUBLE_EQ(contrast_factor(c.value), c.contrast) << c.value;
    EXPECT_DOUBLE_EQ(saturation_factor(c.value), c.saturation) << c.value;
    EXPECT_DOUBLE_EQ(sharpness_of(c.value), c.sharpness) << c.value;
  }
  EXPECT_DOUBLE_EQ(highlight_amount(0), 1) << "shadows alone still run the filter at highlight amount 1";
}

TEST(DevelopSettings, ReadNumbersOnlyAndKeepOnlyACropThatTakesEffect) {
  const Settings s = settings_of(Json::parse(R"({"exposure":1,"contrast":"high","temp":"warm","vibrance":null,"sharpen":0.5,
    "crop":{"x":0.25,"y":0.25,"w":0.5,"h":0.5}})"));
  EXPECT_EQ(s.exposure, 1);
  EXPECT_EQ(s.contrast, 0);
  // Comparing an optional with a value also requires it to be present, so this would fail if the
  // bad temperature were dropped instead of read as 0.
  EXPECT_EQ(s.temp, 0.0) << "a temp that is there but not a number is 0";
  EXPECT_FALSE(s.tint) << "no tint: the as-shot one";
  EXPECT_EQ(s.vibrance, 0);
  // Has to be an ASSERT, because the next line dereferences the crop.
  ASSERT_TRUE(s.crop);
  EXPECT_EQ(s.crop->w, 0.5);
  // In turn: the whole picture, a width exactly on the 0.01 limit that must be exceeded, a height
  // below it, and a crop that is not an object.
  for (const char* crop : {R"({"x":0,"y":0,"w":1,"h":1})", R"({"w":0.01,"h":0.5})", R"({"x":0.2,"h":0.005})", R"("centre")"})
    EXPECT_FALSE(settings_of(Json{{"crop", Json::parse(crop)}}).crop) << crop;
  EXPECT_EQ(num(Json::parse(R"({"q":1})"), "q", 0.92), 1.0) << "an integer is a number";
  // JSON booleans do not count as numbers, so the fallback is returned.
  EXPECT_EQ(num(Json::parse(R"({"q":true})"), "q", 0.92), 0.92);
  EXPECT_EQ(fin(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(fin(-std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(fin(2.5), 2.5);
}

TEST(DevelopCrop, IsWidenedOutwardsToWholePixelsInsideThePicture) {
  struct Case {
    Crop crop;
    std::uint32_t w, h;
    Rect rect;
  } cases[] = {
      {{0.25, 0.25, 0.5, 0.5}, 100, 80, {25, 20, 50, 40}},  // the centre, a quarter of the area
      {{0.1, 0.1, 0.33, 0.33}, 10, 10, {1, 1, 4, 4}},         // 1…4.3 becomes 1…5
      {{0.9, 0.9, 0.5, 0.5}, 10, 10, {9, 9, 1, 1}},           // held inside
      {{1, 0, 0.5, 1}, 10, 10, {}},                            // nothing left
  };
  for (const auto& c : cases) {
    const Rect r = crop_rect(c.crop, c.w, c.h);
    // Rect has no comparison of its own, so its fields are compared as tuples. For the crop with
    // nothing left this also demands that x and y are 0, not the clamped position 10.
    EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::tie(c.rect.x, c.rect.y, c.rect.width, c.rect.height)) << c.crop.x;
  }
}

// A black picture with a white square in its top-left corner.
Picture corner_square() {
  // The square takes 10 of 40 pixels each way, so a crop of 0.25 by 0.25 from the corner holds
  // exactly the white part.
  Picture p{std::vector<float>(40 * 40 * 3, 0.0f), 40, 40};
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      for (int c = 0; c < 3; ++c) p.rgb[(y * 40 + x) * 3 + c] = 1;
  return p;
}
// Averages all channel values together. The picture must not be empty, or this divides zero by
// zero.
double mean(const Picture& p) {
  double sum = 0;
  for (float v : p.rgb) sum += v;
  return sum / p.rgb.size();
}

TEST(DevelopFilters, StraightenBeforeTheCropAndNothingWhenNeutral) {
  Picture untouched = corner_square();
  apply_filters(untouched, settings_of(Json::object()));
  // Exact equality of the floats is meant: even a filter with a neutral amount could change a
  // value by rounding.
  EXPECT_EQ(untouched.rgb, corner_square().rgb) << "default settings leave the engine's picture as it is";

  const Json crop = {{"x", 0}, {"y", 0}, {"w", 0.25}, {"h", 0.25}};
  Picture cropped = corner_square();
  apply_filters(cropped, settings_of(Json{{"crop", crop}}));
  EXPECT_EQ(cropped.width, 10u);
  EXPECT_DOUBLE_EQ(mean(cropped), 1);
  // Had the crop come first, the turned and enlarged white square would still be all white.
  Picture turned = corner_square();
  // Turning 20 degrees enlarges a square picture by about 1.28. Output pixel (0, 0) then samples
  // near column 10.4 of row 0, just right of the white square, so black enters the cropped corner
  // and pulls the mean down.
  apply_filters(turned, settings_of(Json{{"crop", crop}, {"straighten", 20}}));
  EXPECT_EQ(turned.width, 10u);
  EXPECT_LT(mean(turned), 0.9);
  Picture crop_nothing = corner_square();
  // An x of 1 passes the check in settings_of because it is above 0. It is crop_rect that then
  // finds no pixel left.
  apply_filters(crop_nothing, settings_of(Json{{"crop", {{"x", 1}, {"w", 0.5}}}}));
  EXPECT_EQ(crop_nothing.width * crop_nothing.height, 0u);
}

TEST(DevelopFilters, MoveTonesTheWayTheirSettingsSay) {
  // On a flat picture the blurred luma equals the pixel's own, so the tone weights follow directly
  // from the input value.
  auto grey = [](float v) { return Picture{std::vector<float>(8 * 8 * 3, v), 8, 8}; };
  struct Case {
    const char* params;
    float in;
    int direction;  // the mean goes up (1), down (-1)
  } cases[] = {
      {R"({"shadows":0.8})", 0.15f, 1},     {R"({"shadows":-0.8})", 0.15f, -1}, {R"({"highlights":-1})", 0.95f, -1},
      {R"({"contrast":1})", 0.8f, 1},       {R"({"contrast":1})", 0.2f, -1},     {R"({"contrast":-1})", 0.8f, -1},
  };
  for (const auto& c : cases) {
    Picture p = grey(c.in);
    apply_filters(p, settings_of(Json::parse(c.params)));
    // The two checks together require a move of more than 0.01 in the expected direction and none
    // in the other. Contrast 1 takes 0.8 to 0.95, and contrast -1 takes it to 0.65.
    EXPECT_EQ(mean(p) > c.in + 0.01, c.direction > 0) << c.params << " on " << c.in;
    EXPECT_EQ(mean(p) < c.in - 0.01, c.direction < 0) << c.params << " on " << c.in;
  }
  // At saturation factor 0 every channel collapses to the luma, here about 0.4425.
  Picture colour{{0.6f, 0.4f, 0.4f}, 1, 1};
  apply_filters(colour, settings_of(Json{{"saturation", -1}}));
  EXPECT_NEAR(colour.rgb[0], colour.rgb[1], 1e-6) << "saturation -1 leaves grey";
}

// A histogram whose pixels sit in the given bins, `count` each.
Histogram in_bins(std::initializer_list<std::pair<int, std::uint64_t>> bins) {
  // Counts are added, so naming a bin twice accumulates. Bins must lie in 0…255.
  Histogram h{};
  for (auto [bin, count] : bins) h[bin] += count;
  return h;
}

TEST(DevelopAuto, ProposesFromFourPercentilesOfTheLuma) {
  // Each case holds 100 pixels, so the counts place the percentiles: 5 in a low bin are just
  // enough to set p5, and 2 in a high bin set p99 but not p95. The last two cases differ only in
  // p95: a spread of about 0.95 lowers contrast, while about 0.70 leaves it at 0.
  struct Case {
    Histogram h;
    double exposure, shadows, highlights, contrast;
  } cases[] = {
      {in_bins({{117, 100}}), 0, 0, 0, 0.35},  // all in one bin: p5 = p50 = p95 = p99
      {in_bins({{59, 100}}), 0.7, 0, 0, 0.35},
      {in_bins({{0, 100}}), 1.5, 0.6, 0, 0.35},  // 0.7 × log2(23) ≈ 3.17, held to 1.5
      {in_bins({{8, 5}, {117, 95}}), 0, 0.29, 0, 0.1},
      {in_bins({{16, 5}, {117, 95}}), 0, 0, 0, 0.12},
      {in_bins({{59, 98}, {255, 2}}), 0.15, 0, -0.6, 0.35},  // p99 over 0.985 caps exposure
      {in_bins({{117, 98}, {250, 2}}), 0, 0, -0.41, 0.35},
      {in_bins({{117, 98}, {247, 2}}), 0, 0, 0, 0.35},
      {in_bins({{0, 5}, {77, 95}}), 0.45, 0.6, 0, 0.2},
      {in_bins({{0, 5}, {117, 85}, {243, 10}}), 0, 0.6, 0, -0.1},
      {in_bins({{0, 5}, {117, 85}, {179, 10}}), 0, 0.6, 0, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const AutoSettings a = auto_settings(c.h);
    // Near-exact comparison works because the proposals are whole numbers divided by 20 or 100,
    // which give the same doubles as the literals.
    EXPECT_DOUBLE_EQ(a.exposure, c.exposure) << i;
    EXPECT_DOUBLE_EQ(a.shadows, c.shadows) << i;
    EXPECT_DOUBLE_EQ(a.highlights, c.highlights) << i;
    EXPECT_DOUBLE_EQ(a.contrast, c.contrast) << i;
    EXPECT_DOUBLE_EQ(a.vibrance, 0.12) << i;
  }
  EXPECT_EQ(percentile(Histogram{}, 0.5), 0) << "no pixels: the first bin already holds 0 of 0";
  const Histogram two = luma_histogram({10, 200, 30, 0, 0, 0});  // Rec. 709 luma 147.3 and 0
  EXPECT_EQ(two[147], 1u);
  EXPECT_EQ(two[0], 1u);
}

TEST(DevelopWhiteBalance, TemperatureAndTintOfKnownWhitesAndBack) {
  // The chromaticity of the D65 white, whose correlated colour temperature is about 6504 K.
  const WhiteBalance d65 = of_xy(0.31271, 0.32902);
  EXPECT_NEAR(d65.temp, 6504, 15);
  EXPECT_NEAR(d65.tint, 3000 * 0.0032, 1.5) << "D65 lies a little on the green side";
  const WhiteBalance a = of_xy(0.44757, 0.40745);  // illuminant A
  EXPECT_NEAR(a.temp, 2856, 10);
  EXPECT_NEAR(a.tint, 0, 1.5);
  // The round trip covers warm and cool whites with tints on both sides of zero. The temperature
  // tolerance is relative, 0.2 K at 2000 and 1.2 K at 12000, while the tint tolerance is fixed.
  for (WhiteBalance wb : {WhiteBalance{2000, -150}, WhiteBalance{3200, 0}, WhiteBalance{5500, 40}, WhiteBalance{12000, 150}}) {
    const auto [x, y] = xy_of(wb);
    const WhiteBalance back = of_xy(x, y);
    EXPECT_NEAR(back.temp, wb.temp, wb.temp * 1e-4) << wb.temp;
    EXPECT_NEAR(back.tint, wb.tint, 0.05) << wb.temp;
  }
  // Through a camera: the multipliers of a white balance make its white neutral again.
  const Mat3 camera{{{0.9, 0.2, -0.1}, {-0.2, 1.1, 0.1}, {0.05, -0.1, 0.8}}};
  for (WhiteBalance wb : {WhiteBalance{3000, 10}, WhiteBalance{7000, -20}}) {
    const auto m = multipliers_of(wb, camera);
    ASSERT_TRUE(m);
    // Green is the reference and must be exactly 1, so the reciprocals of the red and blue
    // multipliers describe the camera's response to that white.
    EXPECT_EQ((*m)[1], 1);
    const auto back = of_neutral({1 / (*m)[0], 1, 1 / (*m)[2]}, camera);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->temp, wb.temp, 1);
    EXPECT_NEAR(back->tint, wb.tint, 0.05);
  }
  // A neutral with a zero channel, and a matrix with no coefficients set, must give no result
  // instead of a meaningless temperature.
  EXPECT_FALSE(of_neutral({0, 1, 1}, camera));
  EXPECT_FALSE(of_neutral({1, 1, 1}, Mat3{}));
}

}  // namespace
}  // namespace quenwick_vision::develop
