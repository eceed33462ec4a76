#include "quenwick_offload/run_state.hpp"

#include <gtest/gtest.h>

namespace quenwick_offload::engine {
namespace {

TEST(RunState, StartsEmptyWithOneEntryPerDestination) {
  RunState s(3);
  EXPECT_EQ(s.stopped.size(), 3u);
  EXPECT_EQ(s.fail_streak, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(s.cached, (std::vector<std::uint64_t>{0, 0, 0}));
  EXPECT_EQ(s.dest_device.size(), 3u);
  EXPECT_FALSE(s.all_stopped());
  EXPECT_TRUE(s.queue_done());
  s.stopped = {"a", "b", "c"};
  EXPECT_TRUE(s.all_stopped());
}

TEST(RunState, OverlapBytesAboveOneMeanNever) {
  EXPECT_EQ(effective(OverlapMode::automatic), OverlapMode::automatic);
  EXPECT_EQ(effective(OverlapMode::always), OverlapMode::always);
  EXPECT_EQ(effective(static_cast<OverlapMode>(2)), OverlapMode::never);
  EXPECT_EQ(effective(static_cast<OverlapMode>(200)), OverlapMode::never);
  Limits l;
  l.overlap = static_cast<OverlapMode>(7);
  EXPECT_FALSE(should_overlap(l, false));
  l.overlap = OverlapMode::always;
  EXPECT_TRUE(should_overlap(l, true));
}

TEST(RunState, BatchesFollowTheFileAndByteBudgets) {
  RunState s(1);
  const std::vector<std::uint64_t> sizes = {5, 5, 20, 1, 1, 1};
  for (std::size_t row = 0; row < sizes.size(); ++row) s.queue.push_back(Work{{0}, row, 1});
  Limits l;
  l.batch_files = 4;
  l.batch_bytes = 10;
  auto rows = [](const std::vector<Work>& b) {
    std::vector<std::size_t> r;
    for (const auto& w : b) r.push_back(w.row);
    return r;
  };
  EXPECT_EQ(rows(s.take_batch(l, sizes)), (std::vector<std::size_t>{0, 1}));  // the budget is filled exactly
  EXPECT_EQ(rows(s.take_batch(l, sizes)), (std::vector<std::size_t>{2}));     // a large file alone
  EXPECT_EQ(rows(s.take_batch(l, sizes)), (std::vector<std::size_t>{3, 4, 5}));
  EXPECT_TRUE(s.take_batch(l, sizes).empty());
  EXPECT_TRUE(s.queue_done());
  s.queue.push_back(Work{{0}, 1, 2});  // a retry appended at the end
  EXPECT_FALSE(s.queue_done());
  EXPECT_EQ(s.take_batch(l, sizes).at(0).tries, 2u);
  l.batch_files = 1;
  for (std::size_t row = 3; row < 6; ++row) s.queue.push_back(Work{{0}, row, 1});
  EXPECT_EQ(s.take_batch(l, sizes).size(), 1u);
}

// Automatic mode reads a batch back beside the next one's copy unless the card itself is to be
// read a second time.
TEST(RunState, AutomaticOverlapUnlessTheCardIsReadTwice) {
  Limits l;
  EXPECT_TRUE(should_overlap(l, false));
  EXPECT_FALSE(should_overlap(l, true));  // full verification reads the card again
}

}  // namespace
}  // namespace quenwick_offload::engine
