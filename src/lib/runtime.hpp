// The three places work runs: the calling thread (commands that answer at once), the task
// pool (every other command), and the blocking pool (file and outside-tool work that a
// command hands off). Long work (an offload, a queue runner) starts threads of its own.
//
// Neither pool ever runs a job twice or drops one: a job queued before `stop` runs before
// the pool's threads end. Jobs must not throw; `spawn` and `blocking` wrap them so a thrown
// exception is reported, never lost in a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quenwick_lib {

class ThreadPool {
 public:
  // `min_threads` start at once; more start on demand up to `max_threads`. Threads above the
  // minimum end after `idle_ms` without work.
  ThreadPool(std::size_t min_threads, std::size_t max_threads, int idle_ms = 10000);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  // Runs every queued job, then ends the threads. Further posts run on the caller's thread.
  void stop();

 private:
  void worker();
  void start_thread();  // with mu_ held

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::condition_variable ended_;
  std::size_t min_threads_, max_threads_;
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  int idle_ms_;
  bool stopping_ = false;
};

// Threads of the blocking pool at most: enough for that many files and tools at once. Every
// outside tool run has a time limit, so none holds one for good.
inline constexpr std::size_t kBlockingThreads = 64;

class Runtime {
 public:
  Runtime();
  ~Runtime();

  // A command task.
  void spawn(std::function<void()> job) { tasks_.post(std::move(job)); }

  // Runs `fn` on the blocking pool and waits for its result; exceptions propagate to the caller.
  // Called from the blocking pool itself, `fn` runs right there: a bounded pool whose threads
  // all waited for work queued behind them would never get to it.
  template <class F>
  auto blocking(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_blocking_thread()) return std::forward<F>(fn)();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto result = task->get_future();
    blocking_.post([task] {
      on_blocking_thread() = true;
      (*task)();
      on_blocking_thread() = false;
    });
    return result.get();
  }

  void stop();

 private:
  static bool& on_blocking_thread() {
    thread_local bool on = false;
    return on;
  }

  ThreadPool tasks_;
  ThreadPool blocking_;
};

// Runs fn(0), …, fn(n - 1) on up to `threads` threads, the caller's among them, each job
// taken in order by the next free thread, and returns when all are done. An exception thrown
// by a job is thrown again here, on the caller's thread, once every thread has ended.
void run_in_parallel(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn);

}  // namespace quenwick_lib
