#include "vedezad/pick_frames.hpp"

#include <algorithm>
#include <cmath>

namespace quenwick_lib::vedezad {

std::vector<std::uint64_t> pick_frames(std::uint64_t total, std::uint64_t wanted) {
  std::vector<std::uint64_t> picked;
  if (total == 0) return picked;
  const std::uint64_t n = std::min(std::max<std::uint64_t>(wanted, 1), total);
  picked.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double x = std::floor((static_cast<double>(i) + 0.5) / static_cast<double>(n) * static_cast<double>(total));
    // The floating-point middle of the last slice can't reach `total`, but never hand out a
    // frame past the end should rounding say otherwise.
    const std::uint64_t index = std::min(static_cast<std::uint64_t>(x), total - 1);
    if (picked.empty() || picked.back() != index) picked.push_back(index);
  }
  return picked;
}

}  // namespace quenwick_lib::vedezad
