// An owned file descriptor: closed exactly once, when its owner is done with it.
//
// Every descriptor the program opens is held by an `Fd` from the moment it exists, so no failure
// path can leak one. Moving hands the descriptor on; the moved-from `Fd` holds none. Not
// thread-safe: one owner at a time.
#pragma once

#include <utility>

#include "quenwick_base/result.hpp"

namespace quenwick_base {

class Fd {
 public:
  Fd() = default;
  // Takes ownership of `fd`; a negative number means "none" (the usual answer of a failed open).
  explicit Fd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes the descriptor; a failure to close is ignored (use `close` where it matters).
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Closes what is held (failures ignored) and holds `fd` instead.
  void reset(int fd = -1);
  // Hands the descriptor to the caller, who must close it; the `Fd` holds none afterwards.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Where a descriptor is filled in by a call (pipe2 and the like): closes what is held first.
  int* out() {
    reset();
    return &fd_;
  }

  // Closes now and says whether the system reported a failure, which for a file just written
  // may be the first word of a failed write (NFS, quotas). The descriptor is gone either way:
  // close is never repeated, not even after EINTR.
  SystemStatus close();

 private:
  int fd_ = -1;
};

}  // namespace quenwick_base
