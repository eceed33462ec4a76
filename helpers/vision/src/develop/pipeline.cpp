/*
 * Turns JSON settings into filter amounts, runs those filters over a float RGB picture in place,
 * and proposes settings from a luma histogram. settings_of gives the Settings that apply_filters
 * uses to choose its steps. Tone and colour steps rewrite pixels where they lie, while
 * straightening and cropping build a second picture and move it over the first. Exposure,
 * temperature, tint and noise are read here but no filter uses them. For the automatic proposals,
 * 8-bit pixels go through luma_histogram, percentile and auto_settings in turn.
 */
#include "pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace quenwick_vision::develop {

namespace {

using Json = nlohmann::json;

float luma(const float* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

// The luma of every pixel averaged over a square of side 2 × radius + 1 (held inside the
// picture), by running sums along the rows and then the columns.
std::vector<float> blurred_luma(const Picture& p, std::uint32_t radius) {
  const std::size_t w = p.width, h = p.height;
  std::vector<float> y(w * h), rows(w * h), out(w * h);
  for (std::size_t i = 0; i < w * h; ++i) y[i] = luma(&p.rgb[i * 3]);
  // One pass along a line of n samples that lie `stride` apart, 1 for a row and the width for a
  // column. Each sample enters and leaves the sum once, so the cost does not grow with the radius.
  auto box = [radius](const float* in, float* to, std::size_t n, std::size_t stride) {
    double sum = 0;
    std::size_t lo = 0, hi = 0;  // the window is [lo, hi)
    for (std::size_t i = 0; i < n; ++i) {
      // The lower bound is tested before subtracting because the indices are unsigned and would
      // wrap. With n = 5 and radius 1, the first window is [0, 2) and averages two samples, so
      // edges are not darkened.
      const std::size_t want_hi = std::min(n, i + radius + 1), want_lo = i > radius ? i - radius : 0;
      while (hi < want_hi) sum += in[stride * hi++];
      while (lo < want_lo) sum -= in[stride * lo++];
      to[stride * i] = static_cast<float>(sum / static_cast<double>(hi - lo));
    }
  };
  for (std::size_t r = 0; r < h; ++r) box(&y[r * w], &rows[r * w], w, 1);
  for (std::size_t c = 0; c < w; ++c) box(&rows[c], &out[c], h, w);
  return out;
}

// Each pixel scaled so that its luma becomes `to(luma, base)`; colour ratios kept.
template <class F>
void retone(Picture& p, const std::vector<float>& base, F to) {
  for (std::size_t i = 0; i < base.size(); ++i) {
    float* px = &p.rgb[i * 3];
    const float y = luma(px);
    // The comparison inside std::max is false for NaN, so a NaN target also ends up as 0.
    const float target = std::max(0.0f, to(y, base[i]));
    // Luma is linear in the channels, so multiplying all three by target / y lands on the target.
    // Near black or below it that ratio would explode or flip signs, so such a pixel becomes a
    // grey of the target instead.
    if (y > 1e-5f) {
      const float k = target / y;
      for (int c = 0; c < 3; ++c) px[c] *= k;
    } else {
      for (int c = 0; c < 3; ++c) px[c] = target;
    }
  }
}

void highlights_shadows(Picture& p, double highlight, double shadow) {
  // A fortieth of the shorter side makes the effect scale with the picture: 4000 × 3000 gives a
  // radius of 75. The floor of 1 covers small pictures.
  const auto radius = std::max<std::uint32_t>(1, std::min(p.width, p.height) / 40);
  const auto base = blurred_luma(p, radius);
  const auto lift = static_cast<float>(shadow), hold = static_cast<float>(1 - highlight);
  retone(p, base, [&](float y, float b) {
    // The weights come from the blurred luma, so neighbouring pixels are moved by similar amounts
    // and fine detail survives. Dark falls from 1 at base 0 to nothing at 0.6; bright rises from
    // nothing at 0.4 to 1 at base 1.
    const float dark = std::pow(std::clamp(1 - b / 0.6f, 0.0f, 1.0f), 2.0f);
    const float bright = std::pow(std::clamp((b - 0.4f) / 0.6f, 0.0f, 1.0f), 2.0f);
    // Lifting fades out towards white and lowering fades out towards black. On flat grey 0.15, a
    // shadow amount of 0.8 has weight 0.5625 and gives about 0.284, while -0.8 gives about 0.103.
    y += lift * dark * 0.35f * (lift > 0 ? std::max(0.0f, 1 - y) : y * 2);
    // Works on the luma already changed by the shadow step and pulls down only what lies above
    // 0.4. At hold 1, flat grey 0.95 becomes about 0.673.
    return y - hold * bright * 0.6f * std::max(0.0f, y - 0.4f);
  });
}

void colour_controls(Picture& p, double contrast, double saturation) {
  const auto k = static_cast<float>(contrast), s = static_cast<float>(saturation);
  for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
    float* px = &p.rgb[i];
    // Contrast pivots on 0.5: a factor of 1.5 sends 0.8 to 0.95 and 0.2 to 0.05. Results may leave
    // 0…1, and the luma for the saturation step is taken after this.
    for (int c = 0; c < 3; ++c) px[c] = (px[c] - 0.5f) * k + 0.5f;
    const float y = luma(px);
    for (int c = 0; c < 3; ++c) px[c] = y + (px[c] - y) * s;
  }
}

void vibrance(Picture& p, double amount) {
  const auto a = static_cast<float>(amount);
  for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
    float* px = &p.rgb[i];
    const float spread = std::clamp(std::max({px[0], px[1], px[2]}) - std::min({px[0], px[1], px[2]}), 0.0f, 1.0f);
    // With amount 0.5, a spread of 0.2 gives 1.32 but a spread of 0.8 only 1.02. The floor of 0
    // stops a strongly negative amount from turning colours into their opposites.
    const float k = std::max(0.0f, 1 + a * (1 - spread) * (1 - spread));  // the duller, the more
    const float y = luma(px);
    for (int c = 0; c < 3; ++c) px[c] = y + (px[c] - y) * k;
  }
}

void sharpen_luminance(Picture& p, double sharpness) {
  const auto base = blurred_luma(p, 1);
  const auto k = static_cast<float>(sharpness);
  for (std::size_t i = 0; i < base.size(); ++i) {
    float* px = &p.rgb[i * 3];
    // The difference from the 3 × 3 average is the local detail. Adding the same amount to all
    // channels changes luma but not the differences between them, and the average was taken
    // beforehand, so sharpened neighbours do not feed back.
    const float d = k * (luma(px) - base[i]);
    for (int c = 0; c < 3; ++c) px[c] += d;
  }
}

// Turned counter-clockwise by `degrees` about its centre and enlarged just enough that no
// corner is left empty; the size stays.
void straighten(Picture& p, double degrees) {
  const double a = degrees * std::numbers::pi / 180, cs = std::cos(a), sn = std::sin(a);
  const double w = p.width, h = p.height;
  // The larger of the two ratios is what keeps both sides covered. A square turned by 45 degrees
  // needs about 1.414, and no turn gives 1.
  const double fill = std::max(std::abs(cs) + h / w * std::abs(sn), std::abs(cs) + w / h * std::abs(sn));
  Picture out{std::vector<float>(p.rgb.size()), p.width, p.height};
  const double cx = w / 2, cy = h / 2;
  for (std::uint32_t oy = 0; oy < p.height; ++oy)
    for (std::uint32_t ox = 0; ox < p.width; ++ox) {
      // The output pixel's centre, back through the enlargement and the turn (y grows down).
      const double dx = (ox + 0.5 - cx) / fill, dy = (oy + 0.5 - cy) / fill;
      const double sx = cs * dx - sn * dy + cx - 0.5, sy = sn * dx + cs * dy + cy - 0.5;
      // Holding the position inside the picture absorbs rounding at the border and keeps the
      // conversion to unsigned below from seeing a negative number.
      const double fx = std::clamp(sx, 0.0, w - 1), fy = std::clamp(sy, 0.0, h - 1);
      const auto x0 = static_cast<std::uint32_t>(fx), y0 = static_cast<std::uint32_t>(fy);
      // In the last column or row the neighbour is the pixel itself, so the interpolation never
      // reads past the end.
      const std::uint32_t x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
      const auto tx = static_cast<float>(fx - x0), ty = static_cast<float>(fy - y0);
      float* to = &out.rgb[(std::size_t(oy) * p.width + ox) * 3];
      auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return p.rgb[(std::size_t(y) * p.width + x) * 3 + c]; };
      for (int c = 0; c < 3; ++c) {
        const float top = at(x0, y0, c) + (at(x1, y0, c) - at(x0, y0, c)) * tx;
        const float bottom = at(x0, y1, c) + (at(x1, y1, c) - at(x0, y1, c)) * tx;
        to[c] = top + (bottom - top) * ty;
      }
    }
  p = std::move(out);
}

// The rectangle must lie inside the picture, as crop_rect ensures. An all-zero rectangle copies
// nothing and leaves an empty picture.
void crop_to(Picture& p, const Rect& r) {
  Picture out{std::vector<float>(std::size_t(r.width) * r.height * 3), r.width, r.height};
  for (std::uint32_t y = 0; y < r.height; ++y)
    std::copy_n(&p.rgb[((std::size_t(r.y) + y) * p.width + r.x) * 3], std::size_t(r.width) * 3, &out.rgb[std::size_t(y) * r.width * 3]);
  p = std::move(out);
}

double round_to(double value, double steps) {
  const double r = std::round(value * steps) / steps;
  return std::isfinite(r) ? r : 0;
}

}  // namespace

double num(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

double fin(double value) { return std::isfinite(value) ? value : 0; }

Settings settings_of(const Json& params) {
  Settings s;
  s.exposure = num(params, "exposure");
  if (params.is_object() && params.contains("temp")) s.temp = num(params, "temp");
  if (params.is_object() && params.contains("tint")) s.tint = num(params, "tint");
  s.sharpen = num(params, "sharpen");
  s.noise = num(params, "noise");
  s.highlights = num(params, "highlights");
  s.shadows = num(params, "shadows");
  s.contrast = num(params, "contrast");
  s.saturation = num(params, "saturation");
  s.vibrance = num(params, "vibrance");
  s.straighten = num(params, "straighten");
  // The key is checked first because operator[] on a const JSON object must not be given a missing
  // key.
  if (params.is_object() && params.contains("crop") && params["crop"].is_object()) {
    const Json& c = params["crop"];
    Crop crop{num(c, "x", 0), num(c, "y", 0), num(c, "w", 1), num(c, "h", 1)};
    // A side of 0.01 or less is ignored, and so is a crop that covers the whole picture.
    if (crop.w > 0.01 && crop.h > 0.01 && (crop.x > 0 || crop.y > 0 || crop.w < 1 || crop.h < 1)) s.crop = crop;
  }
  return s;
}

// Only negative highlights have an effect: -0.4 gives 0.6, which the filter turns into a strength
// of 0.4, while positive values stay at 1 and a strength of 0.
double highlight_amount(double highlights) { return std::min(std::max(1 + highlights, 0.0), 1.0); }
double shadow_amount(double shadows) { return std::min(std::max(shadows, -1.0), 1.0); }
double contrast_factor(double contrast) { return 1 + 0.5 * contrast; }
double saturation_factor(double saturation) { return std::max(1 + saturation, 0.0); }
double sharpness_of(double sharpen) { return 0.8 * sharpen; }

Rect crop_rect(const Crop& crop, std::uint32_t width, std::uint32_t height) {
  const double w = width, h = height;
  // Outwards to whole pixels, then inside the picture; non-finite fractions leave nothing.
  auto side = [](double lo, double hi, double size) -> std::pair<std::uint32_t, std::uint32_t> {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {0, 0};
    // Clamping comes before the conversion because a double outside the range of uint32 has no
    // defined result. On a side of 10, the span 9 to 14 becomes start 9 and length 1.
    const double a = std::clamp(std::floor(lo), 0.0, size), b = std::clamp(std::ceil(hi), 0.0, size);
    return b > a ? std::pair{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b - a)} : std::pair{0u, 0u};
  };
  const auto [x, cw] = side(w * crop.x, w * crop.x + w * crop.w, w);
  const auto [y, ch] = side(h * crop.y, h * crop.y + h * crop.h, h);
  if (cw == 0 || ch == 0) return {};
  return {x, y, cw, ch};
}

void apply_filters(Picture& p, const Settings& s) {
  // Straightening divides by both sides and subtracts 1 from the unsigned sizes, so an empty
  // picture must stop here.
  if (p.width == 0 || p.height == 0) return;
  if (s.highlights != 0 || s.shadows != 0) highlights_shadows(p, highlight_amount(s.highlights), shadow_amount(s.shadows));
  if (s.contrast != 0 || s.saturation != 0) colour_controls(p, contrast_factor(s.contrast), saturation_factor(s.saturation));
  if (s.vibrance != 0) vibrance(p, s.vibrance);
  // The engine has no sharpening of its own here, so the luminance sharpening always stands in.
  if (s.sharpen > 0) sharpen_luminance(p, sharpness_of(s.sharpen));
  if (s.straighten != 0 && std::isfinite(s.straighten)) straighten(p, s.straighten);
  // The crop comes last, so its fractions refer to the straightened picture.
  if (s.crop) crop_to(p, crop_rect(*s.crop, p.width, p.height));
}

void parallel_rows(std::uint32_t rows, const std::function<void(std::uint32_t, std::uint32_t)>& fn) {
  // A band has at least 64 rows unless there is only one: 200 rows give at most 3.
  // hardware_concurrency may report 0, which the lower limit turns into 1.
  const std::uint32_t bands = std::clamp<std::uint32_t>(std::min(std::thread::hardware_concurrency(), 8u), 1, std::max(rows / 64, 1u));
  if (bands <= 1) return fn(0, rows);
  std::vector<std::thread> threads;
  // Neighbouring bands compute their shared border with the same formula, so no row is missed or
  // done twice: 200 rows in 3 bands split at 66 and 133. The product is 64-bit so that it cannot
  // overflow.
  for (std::uint32_t b = 1; b < bands; ++b)
    threads.emplace_back([&, b] { fn(static_cast<std::uint32_t>(std::uint64_t(rows) * b / bands), static_cast<std::uint32_t>(std::uint64_t(rows) * (b + 1) / bands)); });
  // The calling thread does the first band itself. The others hold references to this call's
  // variables, so they are joined before it returns.
  fn(0, static_cast<std::uint32_t>(rows / bands));
  for (auto& t : threads) t.join();
}

std::vector<std::uint8_t> to_rgb8(const Picture& p) {
  std::vector<std::uint8_t> out(p.rgb.size());
  const std::size_t row = std::size_t(p.width) * 3;
  parallel_rows(p.height, [&](std::uint32_t first, std::uint32_t end) {
    for (std::size_t i = first * row; i < end * row; ++i) {
      const float v = p.rgb[i];
      // NaN and both infinities become 0. Adding 0.5 makes the truncating cast round: 0.5 becomes
      // 128, and 1 becomes 255.5 and so 255.
      out[i] = static_cast<std::uint8_t>(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  });
  return out;
}

Histogram luma_histogram(const std::vector<std::uint8_t>& rgb8) {
  Histogram h{};
  for (std::size_t i = 0; i + 2 < rgb8.size(); i += 3) {
    const double y = 0.2126 * rgb8[i] + 0.7152 * rgb8[i + 1] + 0.0722 * rgb8[i + 2];
    ++h[std::min<std::size_t>(static_cast<std::size_t>(y), 255)];
  }
  return h;
}

double percentile(const Histogram& h, double q) {
  std::uint64_t n = 0;
  for (auto c : h) n += c;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    total += h[i];
    if (static_cast<double>(total) >= q * static_cast<double>(n)) return static_cast<double>(i) / 255;
  }
  return 1;
}

AutoSettings auto_settings(const Histogram& h) {
  const double p5 = percentile(h, 0.05), p50 = percentile(h, 0.5), p95 = percentile(h, 0.95), p99 = percentile(h, 0.99);
  AutoSettings a;
  // Takes 70% of the stops that would bring the median to 0.46. A median in bin 59 is about 0.231,
  // which gives 0.694 and rounds to 0.7 below. The floor of 0.02 avoids dividing by zero on a
  // black picture.
  double e = 0.7 * std::log2(0.46 / std::max(p50, 0.02));
  if (p99 > 0.985) e = std::min(e, 0.15);
  a.exposure = std::clamp(std::round(e * 20) / 20, -1.5, 1.5);
  const double s = p5 < 0.06 ? std::min(10 * (0.06 - p5), 0.6) : 0;
  // Starts with a jump to about -0.2 just past 0.97 and then grows: bin 250 is about 0.980 and
  // gives -0.41.
  const double hl = p99 > 0.97 ? -std::min(20 * (p99 - 0.97) + 0.2, 0.6) : 0;
  const double spread = p95 - p5;
  // A narrow spread gains contrast, up to 0.35, a spread over 0.9 loses a little, and anything
  // between is left alone.
  const double c = spread < 0.55 ? std::min(0.8 * (0.55 - spread), 0.35) : spread > 0.9 ? -0.1 : 0;
  a.shadows = round_to(s, 100);
  a.highlights = round_to(hl, 100);
  a.contrast = round_to(c, 100);
  a.exposure = fin(a.exposure);
  return a;
}

}  // namespace quenwick_vision::develop
