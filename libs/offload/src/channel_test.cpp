#include "channel.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "threads.hpp"

namespace quenwick_offload::engine {
namespace {

// The sender must wait once the channel is full, or memory grows with the card.
TEST(BoundedChannel, SenderNeverRunsMoreThanCapacityAhead) {
  BoundedChannel<int> channel(4);
  std::atomic<int> sent{0};
  std::atomic<pid_t> sender_id{0};
  std::thread sender([&] {
    sender_id = quenwick_offload::testing::thread_id();
    for (int i = 0; i < 20; ++i) {
      channel.send(i);
      sent.fetch_add(1);
    }
    channel.close();
  });
  // The sender goes as far as the channel lets it, then waits for room.
  while (sent.load() < 4) std::this_thread::yield();
  quenwick_offload::testing::wait_until_asleep(sender_id.load());
  EXPECT_EQ(sent.load(), 4);
  int expected = 0;
  while (auto item = channel.receive()) {
    EXPECT_EQ(*item, expected++);
    EXPECT_LE(sent.load() - expected, 4);
  }
  EXPECT_EQ(expected, 20);
  sender.join();
}

TEST(BoundedChannel, ClosedEmptyChannelGivesNothingAndDropsLateItems) {
  BoundedChannel<int> channel(1);
  channel.send(7);
  channel.close();
  channel.send(8);
  EXPECT_EQ(channel.receive(), 7);
  EXPECT_EQ(channel.receive(), std::nullopt);
}

// Items sent without waking the receiver still reach it: once the channel is full (the sender
// would otherwise wait for room for ever), or when the sender wakes it.
TEST(BoundedChannel, ItemsSentWithoutWakingReachAWaitingReceiver) {
  std::atomic<bool> stop{false};
  for (const bool fill : {true, false}) {
    BoundedChannel<int> channel(3);
    std::atomic<int> received{0};
    std::atomic<pid_t> receiver_id{0};
    std::thread receiver([&] {
      receiver_id = quenwick_offload::testing::thread_id();
      while (channel.receive()) received.fetch_add(1);
    });
    while (receiver_id.load() == 0) std::this_thread::yield();
    quenwick_offload::testing::wait_until_asleep(receiver_id.load());  // the receiver waits
    const int count = fill ? 3 : 2;
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(channel.send_within(i, std::chrono::seconds(30), stop, false)) << fill;
    }
    if (!fill) channel.wake();
    for (int waited = 0; received.load() < count && waited < 3000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(received.load(), count) << fill;
    channel.close();
    receiver.join();
  }
}

}  // namespace
}  // namespace quenwick_offload::engine
