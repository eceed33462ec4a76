// Running the plain ways' programs from a benchmark: fork and exec, nothing captured, so that a
// program's time and memory are its own and not those of a pipe reader in this process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quenwick_bench {

// Runs a program to its end, its output to /dev/null (or to `out`); true when it exited with 0.
inline bool run_child(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(to, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program's peak resident memory in KiB, as /usr/bin/time notes it: measured from time's own
// small process, so that none of this program's memory is counted in the child's.
inline long peak_kib(std::vector<std::string> argv, const std::filesystem::path& note) {
  argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", note.string()});
  run_child(argv);
  long kib = 0;
  if (std::FILE* f = std::fopen(note.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &kib) != 1) kib = 0;
    std::fclose(f);
  }
  return kib;
}

}  // namespace quenwick_bench
