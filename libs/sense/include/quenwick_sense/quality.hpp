// A picture's quality without a model: how sharp it is, whether its shadows or highlights are
// lost, whether it is nearly without colour. Rating looks at no more than 512 pixels on the long
// side and never fails.
#pragma once

#include <cstdint>

#include "quenwick_sense/picture.hpp"

namespace quenwick_sense::vision {

struct Quality {
  std::int64_t score = 0;  // 0 to 100: 30 % exposure, 70 % sharpness
  float sharpness = 0;     // 0 to 1: the spread of the luma's Laplacian, on a log scale
  float exposure = 0;      // 0 to 1; 1: no crushed shadows (luma < 8) or blown highlights (> 247)
  bool mono = false;       // fewer than 1 % of the pixels carry noticeable colour

  bool operator==(const Quality&) const = default;
};

// The rating of the picture, reduced with the triangle filter to at most 512 pixels on its long
// side (at least 4 on the other; never enlarged). A picture of 3 pixels or fewer on a side, or
// one whose pixels don't fill its size, rates all zeros.
Quality quality_of(const picture::Image& image);

}  // namespace quenwick_sense::vision
