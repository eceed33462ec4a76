// Runs an outside program as a child process and collects what it writes: the one way the
// program starts tools that run to their end (ExifTool, ffmpeg, ffprobe, helper programs).
//
// The program is named by its full path and gets an argument list: nothing goes through a
// shell and nothing is looked up on PATH. Standard output and standard error are read
// together until both close, so a child that fills one pipe while we wait on the other can
// never deadlock. The child starts with an empty signal mask and default SIGPIPE handling,
// in its own process group, in the working folder given (never the program's own), and
// with standard input from /dev/null unless input is given. When a time limit is given and
// passes, the whole process group is killed and the run reports `timed_out`.
//
// Blocking: the calling thread waits for the child's end. Safe to call from any number of
// threads at once; it keeps no state between calls.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenwick_base/fd.hpp"
#include "quenwick_base/result.hpp"

namespace quenwick_lib::platform {

struct ProcessRequest {
  std::filesystem::path program;  // absolute path of the program to run
  std::vector<std::string> args;  // its arguments, without the program's own name
  // The child's working folder; empty means "/". Never inherit the caller's: a tool that
  // reads configuration from its working folder must not find one planted on a card.
  std::filesystem::path working_dir;
  // Bytes written to the child's standard input, which is then closed; nothing: /dev/null.
  std::optional<std::string> input;
  // Ends the child (and its process group) with SIGKILL once this much time has passed.
  std::optional<std::chrono::milliseconds> time_limit;
  // The child's environment is the program's own, with these set (or replaced) ...
  std::vector<std::pair<std::string, std::string>> set_env;
  // ... and these removed.
  std::vector<std::string> unset_env;
};

struct ProcessResult {
  int exit_status = -1;  // the status passed to exit, or -1 when a signal ended the child
  int signal = 0;        // the signal that ended the child, or 0
  bool timed_out = false;
  // The errno of a failed wait for the child: its end is unknown, so the run failed
  // (exit_status stays -1).
  int wait_error = 0;
  std::string out;  // standard output, as written
  std::string err;  // standard error, as written
  bool succeeded() const { return exit_status == 0 && signal == 0 && !timed_out && wait_error == 0; }
};

// Runs the child to its end. The error is a failure to start it (the program is missing or
// not executable, no pipes, no process): the system's text, with its errno as `code`; once
// started, every outcome is a ProcessResult.
quenwick_base::SystemResult<ProcessResult> run_process(const ProcessRequest& request);

// A child that lives on after the call: started like `run_process`'s (full path, own process
// group, working folder "/", empty signal mask), its standard input and output connected to the
// pipes handed back, its standard error sent to /dev/null. Every descriptor is close-on-exec,
// so no other child inherits these pipes. The caller ends it: `end_child`.
struct Child {
  pid_t pid = -1;
  quenwick_base::Fd to_child;    // its standard input
  quenwick_base::Fd from_child;  // its standard output
};
quenwick_base::SystemResult<Child> start_child(const std::filesystem::path& program, const std::vector<std::string>& args);

// Writes every byte to a child's input pipe, repeating short writes and EINTR. A child that has
// gone gives EPIPE here; SIGPIPE never ends the program.
quenwick_base::SystemStatus write_to_child(int fd, std::string_view bytes);

// Kills the child's process group (SIGKILL) and reaps it; errors ignored.
void end_child(pid_t pid);

// A child kept running to serve many requests over its standard streams (a tool kept warm
// between calls). Started like `run_process`'s children: by full path, without a shell, in a
// process group of its own, with an empty signal mask and default handlers, in `working_dir`,
// with the program's environment. All three standard streams are pipes handed back, and every
// descriptor of ours is close-on-exec, so no other child inherits them. The kernel sends it
// SIGKILL when the thread that started it ends, so it never outlives the program, not even one
// that was killed: start it from a thread that lives as long as the child may. The caller ends
// it with `end_child`.
struct KeptChild {
  pid_t pid = -1;
  quenwick_base::Fd in;   // its standard input
  quenwick_base::Fd out;  // its standard output
  quenwick_base::Fd err;  // its standard error
};
quenwick_base::SystemResult<KeptChild> start_kept_child(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        const std::filesystem::path& working_dir);

// How one exchange with a kept child ended.
enum class Exchanged {
  done,       // `done` held
  ended,      // one of its outputs closed (the child is gone or going) before that
  timed_out,  // the deadline passed first; the child is left as it is, for the caller to end
};

// How a child ended: as in ProcessResult.
struct ChildEnd {
  int exit_status = -1;
  int signal = 0;
};

// Waits for the child's end until `deadline`, then kills its process group (SIGKILL); reaps it
// either way and says how it ended.
ChildEnd wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline);

// One request to a kept child: writes all of `input` to its standard input while reading its
// standard output and standard error, appending them to `out` and `err`, and stops as soon as
// `done()` holds after a read, an output closes, or `deadline` passes. Neither side can stall
// the other on a full pipe. A child that stops reading its input is not an error here: its
// answer, or its end, tells. Never ends the child.
Exchanged exchange(KeptChild& child, std::string_view input, std::string& out, std::string& err,
                   std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

}  // namespace quenwick_lib::platform
