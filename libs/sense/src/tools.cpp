#include "quenwick_sense/tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "quenwick_base/ascii.hpp"
#include "quenwick_base/fd.hpp"
#include "quenwick_base/utf8.hpp"

extern char** environ;

namespace quenwick_sense::tools {
namespace {

using Clock = std::chrono::steady_clock;
using quenwick_base::Fd;

constexpr std::chrono::milliseconds kPoll{20};
// A limit beyond a century is a century: the deadline must not overflow the clock.
constexpr std::uint64_t kLongestLimit = 100ull * 365 * 24 * 3600;

// Reads one pipe to its end on a thread of its own. A read error ends the reading with what
// came before it; a reader that fails itself (out of memory) gives an empty buffer.
class Reader {
 public:
  explicit Reader(Fd fd) : thread_([this, fd = std::move(fd)] { read_all(fd.get()); }) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Waits for the end of the stream and hands over what was read.
  std::string take() {
    thread_.join();
    return failed_ ? std::string() : std::move(bytes_);
  }

 private:
  void read_all(int fd) {
    try {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) bytes_.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) return;
      }
    } catch (...) {
      failed_ = true;
    }
  }

  std::string bytes_;
  bool failed_ = false;
  std::thread thread_;  // last: it starts once the buffer exists
};

// Ends the child and its group at once and reaps the child; errors are ignored (a child that
// is already gone has nothing left to end).
void kill_and_reap(pid_t child) {
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Starts the child with /dev/null as its input and the two pipes as its outputs, in "/", in a
// group of its own, with an empty signal mask and default dispositions. -1 when it can't start.
pid_t start(const Command& command, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const std::string program = command.program.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int failed = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed == 0 ? child : -1;
}

}  // namespace

std::optional<Output> output_within(Command command, std::uint64_t seconds) {
  return output_within(std::move(command), seconds, [](pid_t child, int* status) { return ::waitpid(child, status, WNOHANG); });
}

std::optional<Output> output_within(Command command, std::uint64_t seconds, const StatusQuery& query) {
  Fd out_read, out_write, err_read, err_write;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  out_read.reset(fds[0]);
  out_write.reset(fds[1]);
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  err_read.reset(fds[0]);
  err_write.reset(fds[1]);
  const pid_t child = start(command, out_write.get(), err_write.get());
  if (child < 0) return std::nullopt;
  // Only the child holds the writing ends now, so the readers see the end of each stream when
  // the child (and whatever of its group it left) is gone.
  out_write.reset();
  err_write.reset();

  std::optional<Reader> out, err;
  try {
    out.emplace(std::move(out_read));
    err.emplace(std::move(err_read));
  } catch (...) {
    // No thread to read with: the child must not be left writing into pipes nobody reads.
    kill_and_reap(child);
    if (out) out->take();
    return std::nullopt;
  }

  const auto deadline = Clock::now() + std::chrono::seconds(std::min(seconds, kLongestLimit));
  std::optional<int> ended;
  for (;;) {
    int status = 0;
    const pid_t answer = query(child, &status);
    if (answer == child) {
      ended = status;
      break;
    }
    if (answer < 0 && errno != EINTR) {
      // How the child stands is unknown: it is ended here, or the readers would wait on its
      // pipes for as long as it lives.
      kill_and_reap(child);
      break;
    }
    if (Clock::now() >= deadline) {
      kill_and_reap(child);
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }

  Output output;
  output.out = out->take();
  output.err = err->take();
  if (!ended) return std::nullopt;
  if (WIFEXITED(*ended)) output.status = WEXITSTATUS(*ended);
  else if (WIFSIGNALED(*ended)) output.signal = WTERMSIG(*ended);
  return output;
}

std::optional<double> probe_duration(const std::filesystem::path& ffprobe, const std::filesystem::path& clip) {
  auto output = output_within({ffprobe,
                               {"-v", "error", "-show_entries", "format=duration", "-of",
                                "default=noprint_wrappers=1:nokey=1", clip.string()}},
                              30);
  if (!output) return std::nullopt;
  const std::optional<double> seconds = quenwick_base::decimal_of(quenwick_base::trim(quenwick_base::lossy_utf8(output->out)));
  if (!seconds || *seconds <= 0) return std::nullopt;
  return seconds;
}

}  // namespace quenwick_sense::tools
