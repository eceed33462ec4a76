// Outside programs run under a time limit, for the shot analysis of clips, which drives ffmpeg
// and ffprobe many times per clip and must never hang on one of them.
//
// The program is named by its full path and gets an argument list: nothing goes through a
// shell, nothing is looked up on PATH, and the routines here never look for a tool themselves.
// The child reads /dev/null, runs in "/" (every path handed to it must be absolute) in a
// process group of its own with the program's environment, and a child that outlives its limit
// is killed with its whole group, and reaped, before the call returns. Blocking: the calling
// thread waits for the run; nothing is shared between runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenwick_sense::tools {

// One run of an outside program.
struct Command {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // without the program's own name
};

// What a child that ended by itself left: its status and everything it printed.
struct Output {
  int status = -1;  // the status passed to exit, or -1 when a signal ended the child
  int signal = 0;   // the signal that ended the child, or 0
  std::string out;  // standard output, complete
  std::string err;  // standard error, complete
};

// Asks, without waiting, whether the child has ended: waitpid(child, status, WNOHANG)'s answer
// (the child's id with its status filled in, 0 while it runs, -1 with errno when the question
// failed).
using StatusQuery = std::function<pid_t(pid_t child, int* status)>;

// Runs the program and collects both outputs, each on a reader thread of its own started at
// once, while the child is polled every 20 ms against a monotonic deadline `seconds` from its
// start; the first poll comes before any pause, so a limit of 0 still returns a child that
// has already ended. None when the program couldn't start, when the status query failed, or
// when the deadline came first; in the last two cases the child's group is killed and the
// child reaped before the answer, and whatever it printed is dropped. The exit status is not
// judged here: callers read the output even of a run that ended with an error.
std::optional<Output> output_within(Command command, std::uint64_t seconds);
// The same with the status query given (the real one is waitpid).
std::optional<Output> output_within(Command command, std::uint64_t seconds, const StatusQuery& query);

// The clip's length in seconds from ffprobe's "format=duration" (30 seconds at most), when it
// prints a number greater than 0 (white space around it allowed); none for "N/A", nothing, 0
// or a negative number, or a run that failed.
std::optional<double> probe_duration(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

}  // namespace quenwick_sense::tools
