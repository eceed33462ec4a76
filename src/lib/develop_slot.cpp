#include "lib/develop_slot.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "quenwick_base/fd.hpp"

namespace quenwick_lib {

DevelopSlot& develop_slot() {
  static DevelopSlot slot;
  return slot;
}

void DevelopSlot::put(DevelopHelper helper) {
  std::optional<DevelopHelper> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(helper_, helper);
  }
  if (old) end_helper(*old);
}

std::optional<DevelopHelper> DevelopSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(helper_, std::nullopt);
}

void end_helper(const DevelopHelper& h) {
  if (h.pid > 0) {
    ::kill(h.pid, SIGKILL);
    while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // The slot owned the pipes; they close as these go out of scope.
  quenwick_base::Fd to_child(h.to_child), from_child(h.from_child);
}

void develop_stop() {
  if (auto h = develop_slot().take()) end_helper(*h);
}

}  // namespace quenwick_lib
