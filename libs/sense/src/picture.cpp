#include "quenwick_sense/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quenwick_sense::picture {
namespace {

// The taps of one output position along one axis: the first source index and the normalised
// weights of the sources from there on.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

float triangle(float x) {
  x = std::fabs(x);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

// For the output positions [first_out, first_out + count) along an axis of `to` positions made
// from `from` source positions: the source centre of the output pixel's centre, the sources
// within the support around it (the filter's support of 1, widened by the ratio when
// shrinking), and their weights summing to 1.
std::vector<Taps> taps_for(std::uint32_t from, std::uint32_t to, std::uint32_t first_out, std::uint32_t count) {
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float widen = std::max(ratio, 1.0f);
  const float support = widen;
  std::vector<Taps> all(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const float centre = (static_cast<float>(first_out + i) + 0.5f) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    const auto first = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(from) - 1);
    const auto end = std::clamp<std::int64_t>(right, first + 1, from);
    Taps& taps = all[i];
    taps.first = static_cast<std::uint32_t>(first);
    float sum = 0.0f;
    // The kernel puts a pixel's centre at 0: compare source index k with centre - 0.5.
    for (std::int64_t k = first; k < end; ++k) {
      const float w = triangle((static_cast<float>(k) - (centre - 0.5f)) / widen);
      taps.weights.push_back(w);
      sum += w;
    }
    // The source pixel nearest the centre always lies within the support and weighs more than
    // nothing, so the sum is positive.
    for (float& w : taps.weights) w /= sum;
  }
  return all;
}

// The rows are filtered in whole numbers: each row weight becomes a multiple of 1/16384 (the
// weights of an output row still summing to exactly 1), and the weighted bytes are summed
// exactly in 32 bits, so that every form of the sum below gives the same line, whatever the
// order. A sum stays below 255 x 16384 < 2^23, so it converts to a float without loss.
constexpr int kOne = 1 << 14;
// Source rows are added into an output row this many at a time, so that the row's sums are
// read and written once per group rather than once per source row.
constexpr std::size_t kGroup = 8;

std::vector<std::int16_t> whole_weights(const std::vector<float>& weights) {
  std::vector<std::int16_t> whole(weights.size());
  int sum = 0;
  std::size_t largest = 0;
  for (std::size_t k = 0; k < weights.size(); ++k) {
    whole[k] = static_cast<std::int16_t>(std::lround(weights[k] * kOne));
    sum += whole[k];
    if (weights[k] > weights[largest]) largest = k;
  }
  // What rounding took or added goes to the largest weight, which can always bear it.
  whole[largest] = static_cast<std::int16_t>(whole[largest] + (kOne - sum));
  return whole;
}

// Adds the `m` (at most kGroup) source rows from `source`, `stride` bytes apart, times their
// weights into line[from, n).
void add_rows_plain(std::int32_t* line, const std::uint8_t* source, std::size_t stride, const std::int16_t* weights,
                    std::size_t m, std::size_t from, std::size_t n) {
  for (std::size_t j = 0; j < m; ++j, source += stride)
    for (std::size_t i = from; i < n; ++i) line[i] += weights[j] * source[i];
}

#if defined(__x86_64__)
// The same sums sixteen at a time, for processors with AVX2: the rows in pairs, their bytes
// interleaved as 16-bit numbers, multiplied by the pair's weights and summed pairwise into 32
// bits. An odd last row pairs with itself under a weight of 0.
__attribute__((target("avx2"))) void add_rows_avx2(std::int32_t* line, const std::uint8_t* source, std::size_t stride,
                                                   const std::int16_t* weights, std::size_t m, std::size_t n) {
  __m256i pairs[kGroup / 2];
  for (std::size_t j = 0; j < m; j += 2) {
    const std::uint16_t low = static_cast<std::uint16_t>(weights[j]);
    const std::uint16_t high = j + 1 < m ? static_cast<std::uint16_t>(weights[j + 1]) : 0;
    pairs[j / 2] = _mm256_set1_epi32(static_cast<std::int32_t>(std::uint32_t{high} << 16 | low));
  }
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // The interleave works within each half of the register: it gives samples 0-3 and 8-11 on
    // one side, 4-7 and 12-15 on the other, so the sums are held in that order.
    __m256i* at = reinterpret_cast<__m256i*>(line + i);
    const __m256i first = _mm256_loadu_si256(at), second = _mm256_loadu_si256(at + 1);
    __m256i low = _mm256_permute2x128_si256(first, second, 0x20);
    __m256i high = _mm256_permute2x128_si256(first, second, 0x31);
    const std::uint8_t* s = source + i;
    for (std::size_t j = 0; j < m; j += 2, s += 2 * stride) {
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
      const __m256i b =
          j + 1 < m ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + stride))) : a;
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs[j / 2]));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs[j / 2]));
    }
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(low, high, 0x31));
  }
  add_rows_plain(line, source, stride, weights, m, i, n);
}
#endif

void add_rows(std::int32_t* line, const std::uint8_t* source, std::size_t stride, const std::int16_t* weights,
              std::size_t m, std::size_t n) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return add_rows_avx2(line, source, stride, weights, m, n);
#endif
  add_rows_plain(line, source, stride, weights, m, 0, n);
}

// One output row from its line of rows filtered: each pixel from the taps of its column, in
// floats, rounded to the nearest byte. The line holds one sum more than its pixels, so that
// the three channels of a tap are summed as four lanes at once (the fourth is thrown away),
// and four pixels are summed side by side, so that no pixel waits for another's last addition.
void filter_columns(const std::int32_t* line, std::size_t column_first, const std::vector<Taps>& columns,
                    std::uint8_t* out) {
  using Lanes = float __attribute__((vector_size(16)));
  using Sums = std::int32_t __attribute__((vector_size(16)));
  constexpr std::size_t kSide = 4;
  auto add_tap = [&](Lanes& sum, const Taps& taps, std::size_t k) {
    Sums sums;
    std::memcpy(&sums, line + (taps.first - column_first + k) * 3, sizeof sums);
    sum += (taps.weights[k] * (1.0f / kOne)) * __builtin_convertvector(sums, Lanes);
  };
  for (std::size_t x = 0; x < columns.size(); x += kSide) {
    const std::size_t count = std::min(kSide, columns.size() - x);
    const Taps* taps = columns.data() + x;
    Lanes sums[kSide] = {};
    std::size_t common = taps[0].weights.size();
    for (std::size_t p = 1; p < count; ++p) common = std::min(common, taps[p].weights.size());
    if (count == kSide) {
      for (std::size_t k = 0; k < common; ++k)
        for (std::size_t p = 0; p < kSide; ++p) add_tap(sums[p], taps[p], k);
    } else {
      for (std::size_t k = 0; k < common; ++k)
        for (std::size_t p = 0; p < count; ++p) add_tap(sums[p], taps[p], k);
    }
    for (std::size_t p = 0; p < count; ++p) {
      for (std::size_t k = common; k < taps[p].weights.size(); ++k) add_tap(sums[p], taps[p], k);
      // Halves away from zero, as lround: exact in doubles for these values.
      for (int c = 0; c < 3; ++c)
        out[(x + p) * 3 + c] = static_cast<std::uint8_t>(static_cast<double>(std::clamp(sums[p][c], 0.0f, 255.0f)) + 0.5);
    }
  }
}

}  // namespace

Image resize(const Image& image, std::uint32_t width, std::uint32_t height) {
  return resize(image, width, height, {0, 0, width, height});
}

Image resize(const Image& image, std::uint32_t width, std::uint32_t height, const Window& window) {
  Image out{window.width, window.height, {}};
  if (window.width == 0 || window.height == 0 || image.width == 0 || image.height == 0 ||
      window.x + window.width > width || window.y + window.height > height)
    return out;
  const std::size_t source_row = static_cast<std::size_t>(image.width) * 3;
  const std::vector<Taps> rows = taps_for(image.height, height, window.y, window.height);
  const std::vector<Taps> columns = taps_for(image.width, width, window.x, window.width);
  std::vector<std::vector<std::int16_t>> row_weights;
  for (const Taps& taps : rows) row_weights.push_back(whole_weights(taps.weights));
  auto end_of = [&](std::uint32_t o) { return rows[o].first + static_cast<std::uint32_t>(rows[o].weights.size()); };
  // Only the source columns that the window's output columns reach are filtered.
  const std::size_t column_first = columns.front().first;
  const std::size_t column_end = columns.back().first + columns.back().weights.size();
  const std::size_t span = (column_end - column_first) * 3;
  out.rgb.resize(static_cast<std::size_t>(window.width) * window.height * 3);

  // The rows first: the source rows are read once, from top to bottom, a group at a time, and
  // added into the lines of the output rows whose taps reach them. Once an output row's last
  // tap is in, its columns are filtered into the picture and its line goes back to the pool.
  // The taps' ends never decrease from one output row to the next, so rows finish in order
  // and only the lines in progress are ever held, never the whole filtered picture.
  std::vector<std::vector<std::int32_t>> pool;
  std::vector<std::vector<std::int32_t>> lines(window.height);
  std::uint32_t done = 0;   // output rows before this one are in the picture
  std::uint32_t begun = 0;  // output rows before this one have a line
  const std::uint32_t source_end = end_of(window.height - 1);
  for (std::uint32_t y = rows.front().first; y < source_end; y += kGroup) {
    const std::uint32_t group_end = std::min<std::uint32_t>(y + kGroup, source_end);
    for (; begun < window.height && rows[begun].first < group_end; ++begun) {
      std::vector<std::int32_t>& line = lines[begun];
      if (pool.empty()) {
        line.assign(span + 1, 0);
      } else {
        line = std::move(pool.back());
        pool.pop_back();
        std::fill(line.begin(), line.end(), 0);
      }
    }
    for (std::uint32_t o = done; o < begun; ++o) {
      const std::uint32_t from = std::max(y, rows[o].first);
      const std::uint32_t to = std::min(group_end, end_of(o));
      if (from < to)
        add_rows(lines[o].data(), image.rgb.data() + from * source_row + column_first * 3, source_row,
                 row_weights[o].data() + (from - rows[o].first), to - from, span);
    }
    for (; done < begun && end_of(done) <= group_end; ++done) {
      filter_columns(lines[done].data(), column_first, columns, out.rgb.data() + std::size_t{done} * window.width * 3);
      pool.push_back(std::move(lines[done]));
    }
  }
  return out;
}

}  // namespace quenwick_sense::picture
