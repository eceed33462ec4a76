// Test support: clips and sounds made by the real ffmpeg.
#pragma once

#include <string>
#include <vector>

#include "platform/process.hpp"

namespace quenwick_lib::testing {

// Runs /usr/bin/ffmpeg with these arguments after "-loglevel error -y"; true when it succeeded.
inline bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-loglevel", "error", "-y"});
  auto r = platform::run_process({"/usr/bin/ffmpeg", std::move(args)});
  return r && r->succeeded();
}

}  // namespace quenwick_lib::testing
