// Runs one command line of the helper in the test's own process, on the SDKs given, and keeps what
// it wrote to standard output and standard error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.hpp"

namespace quenwick_vedezad::testing {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

inline Ran runCaptured(std::vector<std::string> args, const Sdks& sdks) {
  args.insert(args.begin(), "quenwick-vedezad");
  char* out_bytes = nullptr;
  std::size_t out_size = 0;
  char* err_bytes = nullptr;
  std::size_t err_size = 0;
  std::FILE* out = ::open_memstream(&out_bytes, &out_size);
  std::FILE* err = ::open_memstream(&err_bytes, &err_size);
  Ran ran;
  ran.status = run(args, sdks, out, err);
  std::fclose(out);
  std::fclose(err);
  ran.out.assign(out_bytes, out_size);
  ran.err.assign(err_bytes, err_size);
  std::free(out_bytes);
  std::free(err_bytes);
  return ran;
}

}  // namespace quenwick_vedezad::testing
