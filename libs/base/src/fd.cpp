#include "quenwick_base/fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "quenwick_base/os_error.hpp"

namespace quenwick_base {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd < 0 ? -1 : fd;
}

SystemStatus Fd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  // On Linux the descriptor is released even when close answers EINTR; retrying could close a
  // descriptor another thread has just been given.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(SystemError{errno, os_error(errno)});
  return {};
}

}  // namespace quenwick_base
