// Test support: runs a piece of a test in a child process, for what must not change the test
// process itself (another user, another mount namespace).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "quenwick_base/fd.hpp"

namespace quenwick_base::testing {

// Runs `body` in a forked child and gives back the text it returned, with a note when the
// child did not end normally. The test process must hold no other threads that the body could
// need.
inline std::string in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  quenwick_base::Fd from_child(fds[0]);
  quenwick_base::Fd to_parent(fds[1]);
  pid_t pid = ::fork();
  if (pid == 0) {
    from_child.reset();
    std::string out = body();
    (void)!::write(to_parent.get(), out.data(), out.size());
    ::_exit(0);
  }
  to_parent.reset();
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(from_child.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  from_child.reset();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n(the child ended abnormally)";
  return out;
}

}  // namespace quenwick_base::testing
