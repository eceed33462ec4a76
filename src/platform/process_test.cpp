#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace quenwick_lib::platform {
namespace {

using namespace std::chrono_literals;

ProcessResult run(ProcessRequest request) {
  auto r = run_process(request);
  EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().text);
  return r ? *r : ProcessResult{};
}

TEST(Process, ArgumentsReachTheProgramAsGivenWithoutAShell) {
  auto r = run({"/usr/bin/printf", {"[%s]", "a b", "$HOME", "; rm -rf x", "*", "", "line\nbreak"}});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, "[a b][$HOME][; rm -rf x][*][][line\nbreak]");
  EXPECT_EQ(r.err, "");
}

TEST(Process, BothOutputsAreDrainedTogether) {
  // Far more than a pipe holds on each stream, written in an order that deadlocks a reader
  // that waits for standard output to end before it looks at standard error.
  auto r = run({"/bin/sh", {"-c", "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; head -c 1000000 /dev/zero >&2"}});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out.size(), 2000000u);
  EXPECT_EQ(r.err.size(), 4000000u);
}

TEST(Process, InputIsWrittenWhileOutputIsRead) {
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";
  ProcessRequest request{"/bin/cat", {}};
  request.input = input;
  auto r = run(request);
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.out, input);

  // A child that never reads its input: the write fails quietly, the program lives on.
  ProcessRequest deaf{"/bin/true", {}};
  deaf.input = std::string(8 << 20, 'x');
  EXPECT_TRUE(run(deaf).succeeded());

  // Without input the child reads an empty standard input.
  auto empty = run({"/bin/cat", {}});
  EXPECT_TRUE(empty.succeeded());
  EXPECT_EQ(empty.out, "");
}

TEST(Process, RunsInTheGivenWorkingFolderElseTheRoot) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quenwick-proc-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  ProcessRequest request{"/bin/pwd", {"-P"}};
  request.working_dir = dir;
  EXPECT_EQ(run(request).out, std::filesystem::canonical(dir).string() + "\n");
  EXPECT_EQ(run({"/bin/pwd", {"-P"}}).out, "/\n");
  std::filesystem::remove_all(dir);
}

TEST(Process, ReportsExitStatusAndSignal) {
  auto three = run({"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}});
  EXPECT_EQ(three.exit_status, 3);
  EXPECT_EQ(three.signal, 0);
  EXPECT_FALSE(three.succeeded());
  EXPECT_EQ(three.out, "out\n");
  EXPECT_EQ(three.err, "err\n");

  auto killed = run({"/bin/sh", {"-c", "kill -TERM $$"}});
  EXPECT_EQ(killed.exit_status, -1);
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_FALSE(killed.succeeded());
}

TEST(Process, AnUnknownEndIsAFailure) {
  // With SIGCHLD ignored the kernel reaps the child itself and waitpid fails with ECHILD:
  // the run must not read as an exit with status 0.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  auto r = run_process({"/bin/true", {}});
  sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->wait_error, ECHILD);
  EXPECT_EQ(r->exit_status, -1);
  EXPECT_FALSE(r->succeeded());
  EXPECT_TRUE(run({"/bin/true", {}}).succeeded());
}

TEST(Process, TimeLimitEndsTheChildAndItsChildren) {
  // The shell's own child keeps the pipes open; killing only the shell would hang the read.
  ProcessRequest request{"/bin/sh", {"-c", "echo started; sleep 30 & sleep 30"}};
  request.time_limit = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = run(request);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(took, 10s);
}

TEST(Process, EnvironmentChangesApplyToTheChildOnly) {
  ::setenv("QUENWICK_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("QUENWICK_PROCESS_TEST_DROP", "dropped", 1);
  ProcessRequest request{"/usr/bin/env", {}};
  request.set_env = {{"QUENWICK_PROCESS_TEST_SET", "a=b"}, {"QUENWICK_PROCESS_TEST_KEEP", "replaced"}};
  request.unset_env = {"QUENWICK_PROCESS_TEST_DROP"};
  auto r = run(request);
  EXPECT_NE(r.out.find("QUENWICK_PROCESS_TEST_SET=a=b\n"), std::string::npos);
  EXPECT_NE(r.out.find("QUENWICK_PROCESS_TEST_KEEP=replaced\n"), std::string::npos);
  EXPECT_EQ(r.out.find("QUENWICK_PROCESS_TEST_KEEP=kept"), std::string::npos);
  EXPECT_EQ(r.out.find("QUENWICK_PROCESS_TEST_DROP"), std::string::npos);
  EXPECT_STREQ(::getenv("QUENWICK_PROCESS_TEST_KEEP"), "kept");
}

TEST(Process, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
  // Even when this program ignores SIGPIPE and blocks SIGTERM, the child must not.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  int opened = ::open("/dev/null", O_RDONLY);
  int leaked = ::dup2(opened, 57);  // not close-on-exec
  ::close(opened);

  auto r = run({"/bin/sh", {"-c", "grep -E '^Sig(Blk|Ign):' /proc/self/status; ls /proc/self/fd"}});
  auto mask = [&](std::string_view name) {
    auto at = r.out.find(std::string(name) + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(r.out.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk") & (1ull << (SIGTERM - 1)), 0u) << r.out;
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << r.out;
  EXPECT_EQ(r.out.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << r.out;

  ::close(leaked);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(Process, AMissingProgramIsAStartFailure) {
  auto r = run_process({"/nonexistent/quenwick-tool", {"-v"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
  auto not_executable = run_process({"/etc/passwd", {}});
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error().code, EACCES);
}

// A kept child answers request after request over its pipes, and dies when the thread that
// started it ends; one that can't start is the system's error.
TEST(Process, AKeptChildServesRequestsAndDiesWithItsThread) {
  std::optional<quenwick_base::SystemResult<KeptChild>> started;
  std::thread starter([&] { started = start_kept_child("/bin/cat", {}, "/"); });
  starter.join();  // the thread has ended: the child got SIGKILL, or is about to
  ASSERT_TRUE(started && *started) << (started && !*started ? (*started).error().text : "");
  KeptChild& dead = **started;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  const ChildEnd end = wait_child(dead.pid, deadline);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "it lived on after its thread";

  auto cat = start_kept_child("/bin/cat", {}, "/");  // this thread lives on through the test
  ASSERT_TRUE(cat) << cat.error().text;
  std::string big(300000, 'x');
  big += "\n";
  for (const std::string& request : {std::string("one\n"), big}) {
    std::string out, err;
    auto how = exchange(*cat, request, out, err, std::chrono::steady_clock::now() + 60s,
                        [&] { return out.size() >= request.size(); });
    EXPECT_EQ(how, Exchanged::done);
    EXPECT_EQ(out, request);
  }
  std::string out, err;
  EXPECT_EQ(exchange(*cat, "", out, err, std::chrono::steady_clock::now() + 50ms, [] { return false; }), Exchanged::timed_out);
  ::kill(cat->pid, SIGKILL);
  EXPECT_EQ(exchange(*cat, "more\n", out, err, std::chrono::steady_clock::now() + 60s, [] { return false; }), Exchanged::ended);
  EXPECT_EQ(wait_child(cat->pid, std::chrono::steady_clock::now() + 60s).signal, SIGKILL);

  auto missing = start_kept_child("/no/such/program", {}, "/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace quenwick_lib::platform
