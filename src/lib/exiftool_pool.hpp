// Warm ExifTool processes: "exiftool -stay_open True -@ -" kept running between requests, so
// that a request costs a round trip over pipes in place of Perl's start and ExifTool's loading
// of its modules, which is most of a small batch's time.
//
// A request gives exactly what the same arguments give a fresh ExifTool run from an arguments
// file: the same outputs, byte for byte, and the same success. To keep it so:
//   1. Each request's arguments go down the process's standard input in the lines of an
//      arguments file (`args_file_line`); its commands are ended by "-execute" with a number
//      drawn at random for the request, and a last command of its own prints an end marker on
//      both outputs: no file's data can end a request early or run into the next one.
//   2. Every command also echoes its exit status, so `ok` is worked out as from a fresh run's
//      exit status; the markers and echoes are taken out of the outputs again.
//   3. A request that could read standard input, switch argument files, or leave the process
//      changed for later requests (loading a module, MWG tags) is not taken here: the runner
//      starts a fresh ExifTool for it (`warm_suits`).
//   4. A process that overran its time limit, ended, or answered more or other than its
//      request is killed and never used again; the next request gets another.
//   5. Processes of another ExifTool, or started while the program's environment was
//      different, are never used for a request (they would not answer as a fresh one would).
//   6. Every process dies with the program, also when the program is killed: the kernel ends
//      them when the pool's own thread ends, and the pool's thread starts them all. An idle
//      process ends after `idle_time`; `shutdown` and the program's exit end them all and reap
//      them.
// The pool holds at most as many processes as a scan runs ExifTools at once; a request that
// finds every one busy runs in a fresh process, as before. One lock guards the pool's lists,
// held briefly and never across a request or a process start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/exiftool.hpp"
#include "platform/process.hpp"

namespace quenwick_lib {

class EtPool {
 public:
  // The program's pool.
  static EtPool& shared();

  explicit EtPool(unsigned max_processes);
  ~EtPool();
  EtPool(const EtPool&) = delete;
  EtPool& operator=(const EtPool&) = delete;

  // Runs the arguments (checked already: no line break, none empty, each one carried by its
  // line) in a warm process of `tool`, waiting at most `limit`. Nothing when the request isn't
  // taken here (`warm_suits` says no, the pool is off, or every process is busy and the pool
  // full): the caller runs a fresh ExifTool. An error: no process could be started for it. A
  // result as `run_process` gives it: `timed_out` when the limit passed (the process was killed),
  // `exit_status` the one a fresh run over the same arguments would have ended with.
  std::optional<quenwick_base::SystemResult<platform::ProcessResult>> run(const ExifToolCommand& tool,
                                                                            const std::vector<std::string>& args,
                                                                            std::chrono::milliseconds limit);

  // Ends every process and the pool's thread, and reaps the processes: idle ones at once, busy
  // ones when their request is over. The pool starts again at its next request.
  void shutdown();

  // Whether requests are taken at all (on at the start); off ends the idle processes.
  void set_enabled(bool on);
  // How long a process may wait for its next request before it is ended.
  void set_idle_time(std::chrono::milliseconds idle);
  // The processes alive now, idle or busy, and how many of them serve a request now.
  std::vector<pid_t> processes() const;
  std::size_t busy() const;
  std::size_t max_processes() const { return max_; }

 private:
  struct Warm;
  struct Start;

  // A process for the request (nullptr: none, the caller runs a fresh ExifTool), or why none
  // could be started.
  quenwick_base::SystemResult<std::unique_ptr<Warm>> take(const std::string& key, const ExifToolCommand& tool);
  void give_back(std::unique_ptr<Warm> warm, bool reusable);
  // Kills and reaps a process that is listed as busy, then forgets it.
  void retire(std::unique_ptr<Warm> warm);
  // With the lock held: the idle processes (those idle past the idle time, or all), now listed as
  // busy until they are retired.
  std::vector<std::unique_ptr<Warm>> take_idle(bool expired_only);
  // Has the pool's thread start a process; nullptr when a shutdown began meanwhile.
  quenwick_base::SystemResult<std::unique_ptr<Warm>> start(const std::string& key, const ExifToolCommand& tool);
  void keep();  // the pool's thread: starts processes, ends idle ones

  const unsigned max_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::unique_ptr<Warm>> idle_;  // the most recently used last
  std::vector<pid_t> busy_;  // serving a request, or being ended
  std::deque<std::shared_ptr<Start>> starts_;
  std::size_t starting_ = 0;
  std::thread keeper_;
  bool stopping_ = false;
  bool enabled_ = true;
  std::uint64_t generation_ = 0;  // counts shutdowns: a process of an earlier one isn't taken back
  std::chrono::milliseconds idle_time_{30000};
};

// Whether these arguments give the same in a warm process as in a fresh one: none reads
// standard input ("-", "-csv=-", "-j=-") or names another arguments file ("-@"), none changes
// the process for later commands ("-stay_open", "-use", "-require", "-config", "-common_args",
// an MWG tag), none pauses for a key or tests the previous command's status, and every
// "-execute" among them is a plain one that ends a command (not an option's value).
bool warm_suits(const std::vector<std::string>& args);

}  // namespace quenwick_lib
