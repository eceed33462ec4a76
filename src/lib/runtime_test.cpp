#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <vector>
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

TEST(Runtime, BlockingWorkAskedForByBlockingWorkRunsWhenEveryThreadWaits) {
  Runtime rt;
  // Every blocking thread holds work that asks for more: a pool that queued the inner work
  // behind them would never get to it.
  std::latch all_busy(static_cast<std::ptrdiff_t>(kBlockingThreads));
  std::vector<std::future<int>> outer;
  for (std::size_t i = 0; i < kBlockingThreads; ++i)
    outer.push_back(std::async(std::launch::async, [&] {
      return rt.blocking([&] {
        all_busy.arrive_and_wait();
        return rt.blocking([] { return 1; });
      });
    }));
  int sum = 0;
  for (auto& f : outer) sum += f.get();
  EXPECT_EQ(sum, static_cast<int>(kBlockingThreads));
}

// Every job runs once, on as many threads as asked (the caller's among them, all of them at
// once here, each job waiting for the others); a job's exception reaches the caller after the
// others have run.
TEST(RunInParallel, EveryJobOnceAndTheFirstExceptionAfterAll) {
  std::vector<std::atomic<int>> runs(4);
  std::latch all_started(4);
  run_in_parallel(4, 4, [&](std::size_t k) {
    all_started.arrive_and_wait();
    ++runs[k];
  });
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);

  std::atomic<int> ran{0};
  EXPECT_THROW(run_in_parallel(10, 3,
                               [&](std::size_t k) {
                                 ++ran;
                                 if (k == 2) throw std::runtime_error("two");
                               }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 10);
  run_in_parallel(0, 4, [](std::size_t) { FAIL(); });
}

}  // namespace
}  // namespace quenwick_lib
