// The one long-running development helper of the process (the vision helper in its development
// mode), the pipes to it and the bytes it wrote past its last reply. Every exchange with it
// holds the slot's lock from the helper's start to the reply's parsing, so the exit path
// (`develop_stop`) waits for a request in flight before it ends the helper.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>

#include "quenwick_base/fd.hpp"

namespace quenwick_lib {

struct DevelopHelper {
  pid_t pid = -1;
  quenwick_base::Fd to_child;    // its standard input
  quenwick_base::Fd from_child;  // its standard output
  std::string unread;            // read past the end of the last reply line
};

class DevelopSlot {
 public:
  // Runs `fn` with the held helper (an empty optional when none runs) under the slot's lock.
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

// Kills and reaps the held helper and closes its pipes, ignoring every error; the slot is empty
// afterwards.
void end_helper(std::optional<DevelopHelper>& helper);

// Ends the held development helper, if any, once no request is in flight; never fails.
void develop_stop();

}  // namespace quenwick_lib
