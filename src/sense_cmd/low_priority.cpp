/*
 * Runs queued jobs on a small pool of threads that the first post starts and that lives as long as
 * the process. A job goes into one mutex-guarded queue and wakes one waiting thread. A job posted
 * from a pool thread runs in place instead of being queued.
 */
#include "sense_cmd/low_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quenwick_lib::vision {

namespace {

constexpr int kIoprioWhoProcess = 1;  // a thread id, as the kernel's ioprio_set reads it
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

thread_local bool on_background = false;

class Background {
 public:
  Background() {
    // Half the hardware threads, but at least two: 16 give 8, and an unknown count, reported as 0,
    // gives 2.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 0; i < n; ++i) std::thread([this] { work(); }).detach();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  // The threads live as long as the process: the object is never destroyed.
  void work() {
    on_background = true;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 19);
    (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid), kIoprioClassIdle << kIoprioClassShift);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

void post_background(std::function<void()> job) {
  // A job that waits for another one it posted would otherwise hold its thread and could leave
  // none to run the second.
  if (on_background) {
    job();
    return;
  }
  static Background* background = new Background();
  background->post(std::move(job));
}

}  // namespace quenwick_lib::vision
