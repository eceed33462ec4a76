// Runs one command line of the helper in the test's own process, on the SDKs given, and keeps what
// it wrote to standard output and standard error.
#pragma once

#include <string>
#include <vector>

#include "captured.hpp"
#include "command.hpp"

namespace quenwick_vedezad::testing {

using Ran = quenwick_base::testing::Captured;

inline Ran runCaptured(std::vector<std::string> args, const Sdks& sdks) {
  args.insert(args.begin(), "quenwick-vedezad");
  return quenwick_base::testing::captured([&](std::FILE* out, std::FILE* err) { return run(args, sdks, out, err); });
}

}  // namespace quenwick_vedezad::testing
