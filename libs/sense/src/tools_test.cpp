#include "quenwick_sense/tools.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::tools {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using Clock = std::chrono::steady_clock;

Command shell(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(OutputWithin, AChildThatEndsGivesItsStatusAndBothOutputs) {
  auto output = output_within(shell("printf 'on out'; printf 'on err' >&2; exit 3"), 30);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status, 3);
  EXPECT_EQ(output->signal, 0);
  EXPECT_EQ(output->out, "on out");
  EXPECT_EQ(output->err, "on err");

  // Far more than a pipe holds on standard error, then a line on standard output: both readers
  // run from the start, so neither stream stalls the other.
  output = output_within(shell("head -c 5000000 /dev/zero >&2; echo done"), 30);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status, 0);
  EXPECT_EQ(output->err.size(), 5'000'000u);
  EXPECT_EQ(output->out, "done\n");

  // Input is /dev/null: a child that reads it sees its end at once.
  output = output_within(shell("cat; echo read"), 30);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "read\n");

  output = output_within(shell("kill -TERM $$"), 30);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status, -1);
  EXPECT_EQ(output->signal, SIGTERM);
}

TEST(OutputWithin, AProgramThatCannotStartGivesNothing) {
  EXPECT_FALSE(output_within({"/nonexistent/ffmpeg", {"-version"}}, 30));
  TempDir dir("sense");
  quenwick_base::testing::write_file(dir / "not-a-program", "text");
  EXPECT_FALSE(output_within({dir / "not-a-program", {}}, 30));
}

TEST(OutputWithin, AChildPastItsLimitIsKilledWithItsGroup) {
  // The shell's own child holds the pipes too: unless the whole group is killed, the readers
  // would wait the full 30 seconds of the sleep.
  const auto start = Clock::now();
  EXPECT_FALSE(output_within(shell("echo early; sleep 30 & wait"), 1));
  const double took = seconds_since(start);
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 20.0) << "the run outlived its limit";

  // A limit of 0: a child still running at the first poll is killed at once.
  EXPECT_FALSE(output_within(shell("sleep 30"), 0));
}

TEST(OutputWithin, ALimitOfZeroStillReturnsAChildThatHasEnded) {
  // The query waits for the end, so the child has ended when the first poll asks.
  auto output = output_within(shell("echo finished"), 0, [](pid_t child, int* status) { return ::waitpid(child, status, 0); });
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "finished\n");
}

TEST(OutputWithin, AFailedStatusQueryEndsTheChildAndGivesNothing) {
  pid_t asked = 0;
  int questions = 0;
  auto failing = [&](pid_t child, int*) -> pid_t {
    asked = child;
    ++questions;
    errno = ECHILD;
    return -1;
  };
  EXPECT_FALSE(output_within(shell("echo started; sleep 30"), 30, failing));
  EXPECT_EQ(questions, 1);
  ASSERT_GT(asked, 0);
  // Killed and reaped: not even a zombie is left under its id.
  EXPECT_EQ(::kill(asked, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProbeDuration, OnlyAPositiveNumberIsALength) {
  TempDir dir("sense");
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"N/A", std::nullopt}, {"0.000000", std::nullopt}, {"-3.5", std::nullopt},
      {"", std::nullopt},    {" 12.5\\n", 12.5},         {"4.04\\r\\n", 4.04},
  };
  const fs::path ffprobe = dir / "ffprobe";
  for (const auto& [printed, want] : cases) {
    testing::write_script(ffprobe, "printf '" + std::string(printed) + "'; exit 1");
    EXPECT_EQ(probe_duration(ffprobe, "/clips/A001.mov"), want) << printed;
  }
  // The arguments, in their order.
  testing::write_script(ffprobe, "printf '%s|' \"$@\" > " + (dir / "args").string() + "; echo 2");
  EXPECT_EQ(probe_duration(ffprobe, "/clips/A 001.mov"), 2.0);
  EXPECT_EQ(quenwick_base::testing::read_file(dir / "args"),
            "-v|error|-show_entries|format=duration|-of|default=noprint_wrappers=1:nokey=1|/clips/A 001.mov|");
  EXPECT_FALSE(probe_duration(dir / "missing", "/clips/A001.mov"));
}

}  // namespace
}  // namespace quenwick_sense::tools
