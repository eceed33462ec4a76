// Work at background priority. On Linux a thread that lowers its own priority can't raise it
// again without privilege, so the jobs never lower the thread they come from: they run on a few
// threads of their own, set once to the lowest CPU priority (nice 19) and the idle I/O class,
// and the caller waits for the result.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace quenwick_lib::vision {

// Queues the job on the background threads; runs it here when already on one of them.
void post_background(std::function<void()> job);

// Runs `job` on a background thread and returns its result; exceptions reach the caller.
template <class F>
auto at_low_priority(F&& job) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
  auto result = task->get_future();
  post_background([task] { (*task)(); });
  return result.get();
}

}  // namespace quenwick_lib::vision
