// Which frames a frames command takes and what their files are called.
#include "flows.hpp"

#include <gtest/gtest.h>

namespace quenwick_vedezad {
namespace {

// The last row is 2^64 - 1 frames, which becomes 2^64 as a double; the middles of its halves are
// 2^62 and 3 x 2^62, both exact.
TEST(FrameIndices, MiddlesOfEqualSlices) {
  const struct {
    std::uint64_t frames;
    std::uint64_t wanted;
    std::vector<std::uint64_t> indices;
  } cases[] = {
      {100, 4, {12, 37, 62, 87}},
      {3, 60, {0, 1, 2}},
      {0, 10, {}},
      {1, 1, {0}},
      {1, 60, {0}},
      {10, 1, {5}},
      {24, 3, {4, 12, 20}},
      {18446744073709551615u, 2, {4611686018427387904u, 13835058055282163712u}},
  };
  for (const auto& c : cases) EXPECT_EQ(frameIndices(c.frames, c.wanted), c.indices) << c.frames << "/" << c.wanted;
  // The sweep covers clips shorter than, equal to and longer than the wanted count.
  for (std::uint64_t frames = 1; frames < 200; ++frames) {
    for (const std::uint64_t wanted : {1u, 2u, 7u, 60u}) {
      const auto indices = frameIndices(frames, wanted);
      for (std::size_t i = 0; i < indices.size(); ++i) {
        ASSERT_LT(indices[i], frames);
        if (i > 0) {
          // Strictly rising also rules out duplicates, so no frame is decoded twice.
          ASSERT_GT(indices[i], indices[i - 1]);
        }
      }
    }
  }
}

// A pattern without the placeholder must come back whole, and the largest number keeps its twenty
// digits.
TEST(OutPath, OnlyTheFirstPlaceholderIsFilled) {
  EXPECT_EQ(outPath("/out/A001_f{n}.jpg", 3), "/out/A001_f3.jpg");
  EXPECT_EQ(outPath("/out/A001_f{n}_{n}.jpg", 12), "/out/A001_f12_{n}.jpg");
  EXPECT_EQ(outPath("/out/A001.jpg", 7), "/out/A001.jpg");
  EXPECT_EQ(outPath("{n}", 18446744073709551615u), "18446744073709551615");
}

}  // namespace
}  // namespace quenwick_vedezad
