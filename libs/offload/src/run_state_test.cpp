/*
 * Pins the rules of `RunState` and `should_overlap` with small hand-made numbers. The batch test
 * drains one queue through successive `take_batch` calls, so each expectation depends on where the
 * previous call left the cursor. The overlap tests fill in `Stats` directly, and no file is
 * copied.
 */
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
  // A destination counts as stopped once its entry holds a text; `all_stopped` needs one in all
  // three.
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
  Stats stats(1);
  EXPECT_FALSE(should_overlap(l, stats, false, 5));
  l.overlap = OverlapMode::always;
  // `always` is answered before the other checks, so neither full verification nor a batch of one
  // turns it off.
  EXPECT_TRUE(should_overlap(l, stats, true, 1));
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
  // The cursor stands at 6 after the first six entries, which is where the retry was appended, so
  // it comes out next with its count of tries intact.
  EXPECT_EQ(s.take_batch(l, sizes).at(0).tries, 2u);
  l.batch_files = 1;
  for (std::size_t row = 3; row < 6; ++row) s.queue.push_back(Work{{0}, row, 1});
  // The three files are 1 byte each and would fit the 10-byte budget together; here the file limit
  // ends the batch.
  EXPECT_EQ(s.take_batch(l, sizes).size(), 1u);
}

TEST(RunState, AutomaticOverlapNeedsFastDestinations) {
  Limits l;
  Stats stats(2);
  // 100,000,000 bytes is above the 64 MiB minimum (67,108,864), so the card's speed counts as
  // measured.
  stats.card_bytes = 100'000'000;
  stats.card_nanos = 1'000'000'000;  // 100 MB/s
  EXPECT_FALSE(should_overlap(l, stats, false, 2));  // no destination speed known yet
  stats.write[0].add(150'000'000, 1'000'000'000);    // 150 MB/s
  EXPECT_FALSE(should_overlap(l, stats, false, 1));  // never the first batch
  EXPECT_TRUE(should_overlap(l, stats, false, 2));
  EXPECT_FALSE(should_overlap(l, stats, true, 2));   // full verification reads the card again
  // Write and read-back speeds are pooled and the slowest decides: the 150 of the first
  // destination no longer helps once the second shows 140.
  stats.read_back[1].add(140'000'000, 1'000'000'000);  // 140 MB/s: below 1.5 × 100
  EXPECT_FALSE(should_overlap(l, stats, false, 2));
  Stats slow_card(1);
  slow_card.card_bytes = 1'000'000;
  slow_card.card_nanos = 1;
  // The destination is about a million times faster than the card here, so the refusal comes from
  // the card's byte minimum and not from the ratio.
  slow_card.write[0].add(1ULL << 40, 1);
  EXPECT_FALSE(should_overlap(l, slow_card, false, 3));  // under 64 MiB read from the card
}

}  // namespace
}  // namespace quenwick_offload::engine
