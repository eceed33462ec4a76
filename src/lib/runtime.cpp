/*
 * Runs queued jobs on detached threads that grow with demand and shrink when idle, and spreads an
 * indexed loop over joined threads. In a pool, one mutex guards the queue, the counters and the
 * stopping flag; a worker releases it while waiting or running a job. Since nothing joins those
 * threads, `stop` waits for the count of living ones to reach zero.
 */
#include "lib/runtime.hpp"

#include <atomic>
#include <exception>

#include <algorithm>
#include <chrono>

namespace quenwick_lib {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, int idle_ms)
    : min_threads_(min_threads), max_threads_(std::max(min_threads, max_threads)), idle_ms_(idle_ms) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < min_threads_; ++i) start_thread();
}

void ThreadPool::start_thread() {
  ++alive_;
  std::thread([this] { worker(); }).detach();
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) {
    lock.unlock();
    job();
    return;
  }
  jobs_.push_back(std::move(job));
  // A waiting thread counts as idle until it has woken and retaken the lock, so the whole queue is
  // compared: 1 idle and 2 queued starts another thread.
  if (idle_ < jobs_.size() && alive_ < max_threads_) start_thread();
  lock.unlock();
  cv_.notify_one();
}

void ThreadPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, std::chrono::milliseconds(idle_ms_), [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      // Spare threads leave after a quiet spell.
      if (!woke && alive_ > min_threads_) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  // The last touch of the pool: `stop` waits for every thread to get here.
  --alive_;
  ended_.notify_all();
}

void ThreadPool::stop() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  ended_.wait(lock, [this] { return alive_ == 0; });
}

namespace {
// Command tasks: four per core, at most 64. Threads are bounded because each one that
// allocates keeps memory of its own.
std::size_t task_threads() { return std::min<std::size_t>(64, 4 * std::max<std::size_t>(4, std::thread::hardware_concurrency())); }
}  // namespace

Runtime::Runtime() : tasks_(2, task_threads()), blocking_(0, kBlockingThreads) {}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  // Command tasks end first, because one still running may be waiting for a result from the
  // blocking pool.
  tasks_.stop();
  blocking_.stop();
}

void run_in_parallel(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::exception_ptr thrown;
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < n;) {
      try {
        fn(k);
      } catch (...) {
        std::lock_guard lock(mu);
        if (!thrown) thrown = std::current_exception();
      }
    }
  };
  {
    // Leaving this scope joins the threads, so `thrown` is read only after the last job has ended.
    std::vector<std::jthread> others;
    for (std::size_t t = 1; t < std::min<std::size_t>(n, threads); ++t) others.emplace_back(work);
    work();
  }
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace quenwick_lib
