// The frames that stand for a clip.
#include "vedezad/pick_frames.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib::vedezad {
namespace {

TEST(PickFrames, MiddlesOfEqualSlices) {
  struct Case {
    std::uint64_t total, wanted;
    std::vector<std::uint64_t> want;
  } cases[] = {
      {100, 3, {16, 50, 83}},
      {100, 4, {12, 37, 62, 87}},
      {2, 5, {0, 1}},  // never more pictures than frames
      {10, 0, {5}},    // none wanted is one
      {1, 60, {0}},
      {0, 3, {}},
      {std::uint64_t(1) << 40, 2, {std::uint64_t(1) << 38, std::uint64_t(3) << 38}},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_frames(c.total, c.wanted), c.want) << c.total << " " << c.wanted;
}

}  // namespace
}  // namespace quenwick_lib::vedezad
