#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "quenwick_base/fd.hpp"
#include "quenwick_base/os_error.hpp"

extern char** environ;

namespace quenwick_lib::platform {

namespace {

using Clock = std::chrono::steady_clock;

// After the child was killed for its time limit, how long we still read for what it left in
// the pipes; a grandchild that left the process group may keep them open for ever.
constexpr std::chrono::milliseconds kDrainAfterKill{2000};

using quenwick_base::Fd;

struct Pipe {
  Fd read, write;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    *read.out() = fds[0];
    *write.out() = fds[1];
    return 0;
  }
};

std::vector<std::string> child_environment(const ProcessRequest& request) {
  std::set<std::string> dropped(request.unset_env.begin(), request.unset_env.end());
  for (const auto& [name, value] : request.set_env) dropped.insert(name);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (dropped.count(std::string(entry.substr(0, eq)))) continue;
    env.emplace_back(entry);
  }
  for (const auto& [name, value] : request.set_env) env.push_back(name + "=" + value);
  return env;
}

// Writing to a child that has already closed its input must give EPIPE here, not end the
// program: SIGPIPE is blocked on this thread while we write, and one left pending is taken.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

namespace {

// Every child starts with an empty signal mask and default handlers, in a process group of its
// own (so that killing the group takes the tool's own children too).
void child_attributes(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setpgroup(attr, 0);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

std::unexpected<quenwick_base::SystemError> start_failure(int code) {
  return std::unexpected(quenwick_base::SystemError{code, quenwick_base::os_error(code)});
}

}  // namespace

quenwick_base::SystemResult<ProcessResult> run_process(const ProcessRequest& request) {
  Pipe out, err, in;
  if (int e = out.open()) return start_failure(e);
  if (int e = err.open()) return start_failure(e);
  if (request.input)
    if (int e = in.open()) return start_failure(e);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (request.input) posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const std::string dir = request.working_dir.empty() ? std::string("/") : request.working_dir.string();
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  posix_spawnattr_t attr;
  child_attributes(&attr);

  const std::string program = request.program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(request);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return start_failure(rc);

  out.write.reset();
  err.write.reset();
  in.read.reset();

  ProcessResult result;
  std::string_view pending_input = request.input ? std::string_view(*request.input) : std::string_view();
  if (request.input) {
    ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
    if (pending_input.empty()) in.write.reset();
  }
  SigpipeBlock sigpipe;

  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (request.time_limit) deadline = start + *request.time_limit;
  std::optional<Clock::time_point> drain_until;
  char buf[65536];

  while (out.read.get() >= 0 || err.read.get() >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out.read.get() >= 0) { idx_out = static_cast<int>(n); fds[n++] = {out.read.get(), POLLIN, 0}; }
    if (err.read.get() >= 0) { idx_err = static_cast<int>(n); fds[n++] = {err.read.get(), POLLIN, 0}; }
    if (in.write.get() >= 0) { idx_in = static_cast<int>(n); fds[n++] = {in.write.get(), POLLOUT, 0}; }

    int wait_ms = -1;
    auto limit = drain_until ? drain_until : deadline;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - Clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 60000)) : 0;
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Can't watch the pipes any more: end the child rather than wait on a full pipe.
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    const auto now = Clock::now();
    if (deadline && !result.timed_out && now >= *deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);  // the whole group: a tool's own children go with it
      ::kill(pid, SIGKILL);
      in.write.reset();
      drain_until = now + kDrainAfterKill;
    }
    if (drain_until && now >= *drain_until) break;
    if (ready == 0) continue;
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) into.append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
    };
    drain(idx_out, out.read, result.out);
    drain(idx_err, err.read, result.err);
    if (idx_in >= 0 && in.write.get() >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in.write.get(), pending_input.data(), std::min<std::size_t>(pending_input.size(), 65536));
      if (put > 0) pending_input.remove_prefix(static_cast<std::size_t>(put));
      else if (put < 0 && errno != EINTR && errno != EAGAIN) pending_input = {};  // the child stopped reading
      if (pending_input.empty()) in.write.reset();
    }
  }
  in.write.reset();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      // How the child ended is unknown (SIGCHLD ignored, a reaper elsewhere): never a success.
      result.wait_error = errno;
      return result;
    }
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

quenwick_base::SystemResult<Child> start_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Pipe in, out;
  if (int e = in.open()) return start_failure(e);
  if (int e = out.open()) return start_failure(e);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  posix_spawnattr_t attr;
  child_attributes(&attr);

  const std::string path = program.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return start_failure(rc);
  return Child{pid, std::move(in.write), std::move(out.read)};
}

quenwick_base::SystemStatus write_to_child(int fd, std::string_view bytes) {
  SigpipeBlock sigpipe;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int e = put < 0 ? errno : EPIPE;
      return std::unexpected(quenwick_base::SystemError{e, quenwick_base::os_error(e)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

quenwick_base::SystemResult<KeptChild> start_kept_child(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        const std::filesystem::path& working_dir) {
  // A child that dies with its parent needs prctl between fork and exec, which posix_spawn
  // can't do. Everything the child touches is made ready here, before the fork: after it the
  // child calls only async-signal-safe functions.
  Pipe in, out, err, report;
  for (Pipe* p : {&in, &out, &err, &report})
    if (int e = p->open()) return start_failure(e);
  const std::string path = program.string();
  const std::string dir = working_dir.empty() ? std::string("/") : working_dir.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();

  // No signal handler of ours may run in the child before exec: all are blocked over the fork.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto fail = [&] {
      const int e = errno;
      while (::write(report.write.get(), &e, sizeof e) < 0 && errno == EINTR) {
      }
      ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    if (::getppid() != parent) ::_exit(127);  // the starting thread's process is already gone
    ::setpgid(0, 0);
    if (::dup2(in.read.get(), 0) < 0 || ::dup2(out.write.get(), 1) < 0 || ::dup2(err.write.get(), 2) < 0) fail();
    if (::chdir(dir.c_str()) != 0) fail();
    // A descriptor some library opened without close-on-exec doesn't reach the child either.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), environ);
    fail();
  }
  const int fork_error = pid < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return start_failure(fork_error);

  // The report pipe closes at a successful exec; a failure sends its errno first.
  report.write.reset();
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(report.read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return start_failure(child_error ? child_error : EIO);
  }
  return KeptChild{pid, std::move(in.write), std::move(out.read), std::move(err.read)};
}

Exchanged exchange(KeptChild& child, std::string_view input, std::string& out, std::string& err,
                   std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
  ::fcntl(child.in.get(), F_SETFL, ::fcntl(child.in.get(), F_GETFL) | O_NONBLOCK);
  SigpipeBlock sigpipe;
  bool writing = !input.empty();
  // Once an output closes the child is going: what it still wrote on the other is read to its
  // end too, as `run_process` reads a child that ended.
  bool open[2] = {true, true};
  char buf[65536];
  while (open[0] || open[1]) {
    pollfd fds[3];
    int idx[3] = {-1, -1, -1};
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        idx[i] = static_cast<int>(n);
        fds[n++] = {i == 0 ? child.out.get() : child.err.get(), POLLIN, 0};
      }
    if (writing && open[0] && open[1]) {
      idx[2] = static_cast<int>(n);
      fds[n++] = {child.in.get(), POLLOUT, 0};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Exchanged::timed_out;
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Exchanged::ended;  // the pipes can't be watched: the caller ends the child
    }
    if (ready == 0) continue;
    bool read_any = false;
    for (int i = 0; i < 2; ++i) {
      if (idx[i] < 0 || !(fds[idx[i]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[idx[i]].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(got));
        read_any = true;
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        open[i] = false;
      }
    }
    if (idx[2] >= 0 && (fds[idx[2]].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(child.in.get(), input.data(), std::min<std::size_t>(input.size(), 65536));
      if (put > 0) input.remove_prefix(static_cast<std::size_t>(put));
      else if (put < 0 && errno != EINTR && errno != EAGAIN) input = {};  // it stopped reading: its outputs tell the rest
      writing = !input.empty();
    }
    if (read_any && done()) return Exchanged::done;
  }
  return Exchanged::ended;
}

ChildEnd wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // A pidfd turns readable when the child ends, so the wait needs no polling loop.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{pidfd.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
  }
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) {  // still running at its deadline
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  ChildEnd end;
  if (got == pid && WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  else if (got == pid && WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

void end_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace quenwick_lib::platform
