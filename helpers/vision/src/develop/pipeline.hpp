// The development settings and what they do to a picture once the RAW engine has given it:
// the settings read from a request's `params`, the values each tone filter takes from them,
// the filters themselves (our own float operations), the straightening and the crop, and the
// analysis behind `auto`.
//
// Order, always: highlights and shadows, contrast and saturation, vibrance, luminance
// sharpening, straightening, crop. A filter runs only when its settings differ from neutral,
// so default settings give the engine's picture untouched. The filters work on sRGB-encoded
// values that may exceed 1 (headroom above white that highlights can bring back); the picture
// is clipped to 0…1 only when it is turned into 8 bits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenwick_vision::develop {

// A number under `key` when it is a JSON number (integer or floating point), else `fallback`.
double num(const nlohmann::json& object, const char* key, double fallback = 0);
// The value when it is finite, else 0.
double fin(double value);

struct Crop {
  double x = 0, y = 0, w = 1, h = 1;  // fractions, from the top left
};

struct Settings {
  double exposure = 0;
  std::optional<double> temp, tint;  // present: the number given (0 when not a number)
  double sharpen = 0, noise = 0;
  double highlights = 0, shadows = 0;
  double contrast = 0, saturation = 0;
  double vibrance = 0;
  double straighten = 0;   // degrees
  std::optional<Crop> crop;  // only a crop that takes effect
};
Settings settings_of(const nlohmann::json& params);

// The amounts the filters take (each filter's own scale).
double highlight_amount(double highlights);  // 1 + highlights, held to 0…1 (1: unchanged)
double shadow_amount(double shadows);        // held to -1…1 (0: unchanged)
double contrast_factor(double contrast);     // 1 + 0.5 × contrast
double saturation_factor(double saturation); // 1 + saturation, at least 0
double sharpness_of(double sharpen);         // 0.8 × sharpen

// RGB floats, rows from the top, sRGB-encoded (1 is white).
struct Picture {
  std::vector<float> rgb;
  std::uint32_t width = 0, height = 0;
};

// The pixel rectangle of a crop on a picture of this size: the fractions' rectangle widened
// outwards to whole pixels and held inside the picture. Empty when nothing is left.
struct Rect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
Rect crop_rect(const Crop& crop, std::uint32_t width, std::uint32_t height);

// The filters of the settings, in their order, on the picture in place (the crop and the
// straightening may change its size; a crop that leaves no pixel leaves an empty picture).
void apply_filters(Picture& picture, const Settings& settings);

// Runs `fn` over the rows [0, rows) cut into bands, one thread a band (as many as there are
// cores, at most 8), and returns when every band is done. `fn` must touch only its own rows.
void parallel_rows(std::uint32_t rows, const std::function<void(std::uint32_t first, std::uint32_t end)>& fn);

// The picture in 8-bit RGB, clipped to 0…1.
std::vector<std::uint8_t> to_rgb8(const Picture& picture);

// What `auto` proposes, from the 256-bin histogram of Rec. 709 luma of the analysis picture.
struct AutoSettings {
  double exposure = 0, shadows = 0, highlights = 0, contrast = 0, vibrance = 0.12;
};
using Histogram = std::array<std::uint64_t, 256>;
Histogram luma_histogram(const std::vector<std::uint8_t>& rgb8);
// The first bin whose running total reaches q × N, over 255; 1 when none does.
double percentile(const Histogram& histogram, double q);
AutoSettings auto_settings(const Histogram& histogram);

}  // namespace quenwick_vision::develop
