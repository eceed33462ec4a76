#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quenwick_lib {
namespace {

TEST(ThreadPool, StopRunsEveryQueuedJob) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(1, 4, 50);
    for (int i = 0; i < 200; ++i) pool.post([&] { ran.fetch_add(1); });
    pool.stop();
    EXPECT_EQ(ran.load(), 200);
    pool.post([&] { ran.fetch_add(1); });  // after stop: on the caller's thread
    EXPECT_EQ(ran.load(), 201);
  }
}

TEST(Runtime, BlockingWorkAnswersAndPropagatesExceptions) {
  Runtime rt;
  EXPECT_EQ(rt.blocking([] { return 42; }), 42);
  EXPECT_THROW(rt.blocking([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  // Many tasks waiting on blocking work at once do not starve each other.
  std::atomic<int> sum{0};
  std::promise<void> all;
  std::atomic<int> left{64};
  for (int i = 0; i < 64; ++i)
    rt.spawn([&, i] {
      sum += rt.blocking([i] { return i; });
      if (--left == 0) all.set_value();
    });
  all.get_future().wait();
  EXPECT_EQ(sum.load(), 64 * 63 / 2);
}

}  // namespace
}  // namespace quenwick_lib
