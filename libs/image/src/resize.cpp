// The area-average resize and the orientation turns.
//
// The resize is exact in integers: in units where an input pixel is `dst` wide and an output
// pixel `src` wide, every overlap is a whole number, so each output pixel is the sum of its
// input pixels weighted by their overlaps, divided by src_w × src_h and rounded to nearest.
// Where the sizes divide evenly this is the plain box mean of the RAW decoder's `shrink`.
#include <algorithm>
#include <cmath>

#include "quenwick_base/page_buffer.hpp"
#include "quenwick_image/image.hpp"

namespace quenwick_image {
namespace {

// For one axis: which input pixels each output pixel covers, and by how much.
struct Span {
  std::uint32_t first = 0;
  std::vector<std::uint32_t> weights;  // overlap of input first + k, in units of 1/(src × dst)
};

std::vector<Span> spans(std::uint32_t src, std::uint32_t dst) {
  std::vector<Span> out(dst);
  for (std::uint32_t x = 0; x < dst; ++x) {
    // Output x covers [x·src, (x+1)·src); input i covers [i·dst, (i+1)·dst).
    const std::uint64_t lo = std::uint64_t(x) * src, hi = lo + src;
    Span& s = out[x];
    s.first = static_cast<std::uint32_t>(lo / dst);
    for (std::uint64_t i = s.first; i * dst < hi && i < src; ++i) {
      const std::uint64_t a = std::max(lo, i * dst), b = std::min(hi, (i + 1) * dst);
      s.weights.push_back(static_cast<std::uint32_t>(b - a));
    }
  }
  return out;
}

// The resize for one pixel layout: `Step` bytes a pixel, red, green and blue at R, G and B.
template <unsigned Step, unsigned R, unsigned G, unsigned B>
Picture resize_layout(const PixelView& in, std::uint32_t dw, std::uint32_t dh) {
  const std::uint32_t w = in.width, h = in.height;
  const auto xs = spans(w, dw), ys = spans(h, dh);
  const std::uint64_t total = std::uint64_t(w) * h;  // the sum of an output pixel's weights
  Picture out;
  out.width = dw;
  out.height = dh;
  out.rgb.resize(std::size_t(dw) * dh * 3);

  // Each input row is resized across once and added into the output rows it overlaps.
  std::vector<std::uint32_t> across(std::size_t(dw) * 3);
  std::vector<std::uint64_t> sums(std::size_t(dw) * 3);
  for (std::uint32_t oy = 0; oy < dh; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    const Span& sy = ys[oy];
    for (std::size_t k = 0; k < sy.weights.size(); ++k) {
      const std::uint8_t* row = in.data + std::size_t(sy.first + k) * in.bytes_per_row;
      for (std::uint32_t ox = 0; ox < dw; ++ox) {
        const Span& sx = xs[ox];
        std::uint32_t r = 0, g = 0, b = 0;
        const std::uint8_t* p = row + std::size_t(sx.first) * Step;
        for (std::uint32_t wgt : sx.weights) {
          r += p[R] * wgt;
          g += p[G] * wgt;
          b += p[B] * wgt;
          p += Step;
        }
        across[3 * ox] = r;
        across[3 * ox + 1] = g;
        across[3 * ox + 2] = b;
      }
      const std::uint64_t wy = sy.weights[k];
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += across[i] * wy;
    }
    std::uint8_t* dst = out.rgb.data() + std::size_t(oy) * dw * 3;
    for (std::size_t i = 0; i < sums.size(); ++i) dst[i] = static_cast<std::uint8_t>((sums[i] + total / 2) / total);
  }
  return out;
}

}  // namespace

PixelView view(const Picture& picture) {
  return {picture.rgb.data(), picture.width, picture.height, std::size_t(picture.width) * 3, PixelOrder::rgb};
}

Picture resize_to(const PixelView& pixels, Size size) {
  const std::size_t step = pixels.order == PixelOrder::rgb ? 3 : 4;
  if (pixels.data == nullptr || pixels.width == 0 || pixels.height == 0 ||
      pixels.bytes_per_row < std::size_t(pixels.width) * step) {
    return {};
  }
  const std::uint32_t dw = std::clamp(size.width, 1u, pixels.width);
  const std::uint32_t dh = std::clamp(size.height, 1u, pixels.height);
  switch (pixels.order) {
    case PixelOrder::rgb: return resize_layout<3, 0, 1, 2>(pixels, dw, dh);
    case PixelOrder::rgbx: return resize_layout<4, 0, 1, 2>(pixels, dw, dh);
    case PixelOrder::bgrx: return resize_layout<4, 2, 1, 0>(pixels, dw, dh);
  }
  return {};
}

Picture resize_to_fit(const Picture& picture, std::uint32_t max_side) {
  const std::uint32_t w = picture.width, h = picture.height;
  const std::uint32_t longer = std::max(w, h);
  if (max_side == 0 || longer <= max_side || w == 0 || h == 0) return picture;
  auto scaled = [&](std::uint32_t side) {
    const double v = std::round(double(side) * max_side / longer);
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, double(max_side)));
  };
  return resize_to(view(picture), {w >= h ? max_side : scaled(w), h > w ? max_side : scaled(h)});
}

Picture orient(const Picture& picture, int orientation) {
  if (orientation < 2 || orientation > 8) return picture;
  const std::uint32_t w = picture.width, h = picture.height;
  const bool swap = orientation >= 5;
  Picture out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.rgb = quenwick_base::large_page_bytes(picture.rgb.size());
  const std::uint8_t* in = picture.rgb.data();
  auto copy = [](std::uint8_t* to, const std::uint8_t* from) { to[0] = from[0], to[1] = from[1], to[2] = from[2]; };
  if (!swap) {
    // Each output row is a stored row, reversed for the mirrors across the vertical axis.
    const bool reverse = orientation != 4, upside_down = orientation != 2;
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* row = in + std::size_t(upside_down ? h - 1 - y : y) * w * 3;
      std::uint8_t* to = out.rgb.data() + std::size_t(y) * w * 3;
      if (!reverse) {
        std::copy_n(row, std::size_t(w) * 3, to);
        continue;
      }
      for (std::uint32_t x = 0; x < w; ++x) copy(to + std::size_t(x) * 3, row + std::size_t(w - 1 - x) * 3);
    }
    return out;
  }
  // A turn by a quarter: output pixel (x, y) shows stored pixel (sx, sy), where sx depends on y
  // alone and sy on x alone. The output is made in square tiles, so that the stored rows a tile
  // reads stay in the cache while its rows are written.
  const bool sx_from_end = orientation == 7 || orientation == 8, sy_from_end = orientation == 6 || orientation == 7;
  constexpr std::uint32_t kTile = 64;
  for (std::uint32_t y0 = 0; y0 < out.height; y0 += kTile)
    for (std::uint32_t x0 = 0; x0 < out.width; x0 += kTile)
      for (std::uint32_t y = y0; y < std::min(y0 + kTile, out.height); ++y) {
        const std::size_t sx = sx_from_end ? w - 1 - y : y;
        std::uint8_t* to = out.rgb.data() + (std::size_t(y) * out.width + x0) * 3;
        for (std::uint32_t x = x0; x < std::min(x0 + kTile, out.width); ++x, to += 3) {
          const std::size_t sy = sy_from_end ? h - 1 - x : x;
          copy(to, in + (sy * w + sx) * 3);
        }
      }
  return out;
}

}  // namespace quenwick_image
