// What the benches share: milliseconds since a moment, running a plain tool (its failure on
// standard error), the call of one command as the page makes it, and the memory one piece of
// work adds to the process. For benches only: nothing here is a test.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "platform/process.hpp"

namespace quenwick_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Runs the program and waits; false (with its standard error printed) when it failed.
inline bool run(const std::string& program, std::vector<std::string> args) {
  auto r = quenwick_lib::platform::run_process({program, std::move(args)});
  if (!r || !r->succeeded()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r ? r->err.c_str() : r.error().text.c_str());
    return false;
  }
  return true;
}

// A plain way's shell script run to its end: its time in milliseconds. The benchmark stops when
// it fails, as no figure would mean anything then.
inline double shell_ms(const std::string& script) {
  auto t = Clock::now();
  if (!run("/bin/sh", {"-c", script})) std::exit(1);
  return ms_since(t);
}

// One command called and answered as a call of the page's.
inline quenwick_lib::CommandResult call(quenwick_lib::App& app, const std::string& name, quenwick_lib::Json args) {
  std::promise<quenwick_lib::CommandResult> p;
  handle_call(app, quenwick_lib::Call{name, std::move(args), "main",
                                      quenwick_lib::Reply([&](quenwick_lib::CommandResult r) { p.set_value(std::move(r)); })});
  return p.get_future().get();
}

// The growth of the process's peak resident size from its making to `added`. What earlier work
// freed goes back to the system first, so that the peak counts this work's own memory, not
// memory the allocator kept from before.
class PeakMemory {
 public:
  PeakMemory() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the resident size
    before_ = status_kb("VmRSS:") * 1024;
  }
  // Bytes the peak grew by.
  std::uint64_t added() const {
    const std::uint64_t peak = status_kb("VmHWM:") * 1024;
    return peak - std::min(before_, peak);
  }

 private:
  static std::uint64_t status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with(field)) return std::stoull(line.substr(std::string(field).size()));
    return 0;
  }
  std::uint64_t before_ = 0;
};

}  // namespace quenwick_bench
