// The queue's add: each key once, whatever the calls, and a bound on the entries with a text.
#include "offload_cmd/queue.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::TempDir;

std::vector<QueueItem> items(int from, int to) {
  std::vector<QueueItem> out;
  for (int i = from; i < to; ++i) out.push_back(QueueItem{fmt::format("card-{}", i), fmt::format("Card {}", i)});
  return out;
}

std::vector<std::string> keys_of(const QueueState& q) {
  std::vector<std::string> out;
  for (const auto& e : q.entries) out.push_back(e.item.key);
  return out;
}

TEST(QueueAdd, EachKeyOnceAndNoMoreEntriesThanTheBound) {
  TempDir dir;
  forget_queues();
  auto first = queue_add(dir.path(), {QueueItem{"a", "A"}, QueueItem{"b", "B"}, QueueItem{"a", "A again"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(keys_of(*first), (std::vector<std::string>{"a", "b"}));
  auto again = queue_add(dir.path(), {QueueItem{"b", "B"}, QueueItem{"c", "C"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(keys_of(*again), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(again->entries[0].item.label, "A");

  // Up to the bound in one call; one more card is refused, and nothing of that call is added.
  auto full = queue_add(dir.path(), items(0, static_cast<int>(kMaxQueueEntries) - 3));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->entries.size(), kMaxQueueEntries);
  auto over = queue_add(dir.path(), {QueueItem{"a", "A"}, QueueItem{"one more", "X"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The queue holds at most 1000 cards, finished ones included; clear the finished ones or wait "
                          "for some to be copied before adding more.");
  EXPECT_EQ(queue_get(dir.path()).entries.size(), kMaxQueueEntries);
  // Keys already queued still go through: they add nothing.
  EXPECT_TRUE(queue_add(dir.path(), {QueueItem{"c", "C"}}));

  // What was saved is what a new process finds.
  forget_queues();
  EXPECT_EQ(queue_get(dir.path()).entries.size(), kMaxQueueEntries);
  forget_queues();
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
