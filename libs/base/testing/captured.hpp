// Test support: what a helper program's `run` writes to its standard output and standard error,
// run in the test's own process with two streams in memory, and the status it answers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quenwick_base::testing {

struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

// `run(out, err)` answers the status; what it wrote to either stream is kept.
template <class Run>
Captured captured(Run&& run) {
  char* out_bytes = nullptr;
  std::size_t out_size = 0;
  char* err_bytes = nullptr;
  std::size_t err_size = 0;
  std::FILE* out = ::open_memstream(&out_bytes, &out_size);
  std::FILE* err = ::open_memstream(&err_bytes, &err_size);
  Captured c;
  c.status = run(out, err);
  std::fclose(out);
  std::fclose(err);
  c.out.assign(out_bytes, out_size);
  c.err.assign(err_bytes, err_size);
  std::free(out_bytes);
  std::free(err_bytes);
  return c;
}

}  // namespace quenwick_base::testing
