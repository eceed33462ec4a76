// The one long-running development helper of the process (the vision helper in its
// development mode) and the pipes to it. Whoever starts the helper puts it here; the exit
// path takes it out and ends it.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <utility>

namespace quenwick_lib {

struct DevelopHelper {
  pid_t pid = -1;
  int to_child = -1;    // its standard input
  int from_child = -1;  // its standard output
};

class DevelopSlot {
 public:
  // Holds `helper`; a helper already held is ended first.
  void put(DevelopHelper helper);
  // Takes the helper out, leaving the slot empty.
  std::optional<DevelopHelper> take();
  // Runs `fn` with the held helper (or nothing) under the slot's lock.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mu_);
    return fn(helper_);
  }

 private:
  std::mutex mu_;
  std::optional<DevelopHelper> helper_;
};

DevelopSlot& develop_slot();

// Kills and reaps a helper and closes its pipes, ignoring every error.
void end_helper(const DevelopHelper& helper);

// Ends the held development helper, if any; never fails.
void develop_stop();

}  // namespace quenwick_lib
