// The link to the development helper, against helpers scripted by the tests in a resources
// folder of their own: one helper for many requests, restarts, hangs, unreadable answers, two
// senders at once, and the exit.
#include "lib/develop/link.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "lib/develop_slot.hpp"
#include "lib/testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::develop {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;

// The helper slot belongs to the whole process and outlives a test, so each test gets a home
// folder, a resources folder and waits of its own, and the destructor empties the slot for the
// next test.
class DevelopLink : public ::testing::Test {
 protected:
  DevelopLink() {
    setenv("QUENWICK_RESOURCES_DIR", (home_.root() / "resources").c_str(), 1);
    // A hung helper fails a test after 1.5 s instead of 25 s. These waits are process-wide, so the
    // destructor puts the defaults back.
    set_develop_waits_for_testing({std::chrono::milliseconds(1500), std::chrono::milliseconds(60'000)});
  }
  ~DevelopLink() override {
    // Runs before `home_` is destroyed, so the script has ended while the folder it writes to
    // still exists.
    develop_stop();
    unsetenv("QUENWICK_RESOURCES_DIR");
    set_develop_waits_for_testing({});
  }
  // The helper: a bash script, started in "/" with "develop"; `$D` names the test's folder.
  void helper(const std::string& body) {
    const fs::path p = home_.root() / "resources/vision/quenwick-vision";
    write_file(p, "#!/bin/bash\nD='" + dir().string() + "'\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path dir() const { return home_.root() / "work"; }
  static Json probe() { return Json{{"op", "probe"}, {"path", "/a.dng"}}; }
  // Signal 0 delivers nothing and only looks the process up. A zombie is still found, so this is
  // true only once the process has been reaped, not merely killed.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
  // Waits until the process is a zombie: it has ended and only its parent's reaping is left.
  static void wait_until_ended(pid_t pid) {
    for (;;) {
      // The state letter follows the command name's closing bracket, as in "123 (bash) Z". Empty
      // text means that the process has no entry left.
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      if (text.empty() || text.find(") Z") != std::string::npos) return;
      std::this_thread::yield();
    }
  }
  static pid_t pid_of(const quenwick_base::Result<Json>& reply) {
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? (*reply)["pid"].get<pid_t>() : -1;
  }

  testing::TempHome home_;
  // Members are initialised in the order they are declared, so this must stay below `home_`. The
  // number is unused; the initialiser is there to make the work folder.
  int made_ = (fs::create_directories(home_.root() / "work"), 0);
};

TEST_F(DevelopLink, OneHelperServesEveryRequestAndIsStartedAgainWhenItHasGone) {
  // The request line is put unquoted into the reply as the value of "got", so the test can see
  // which object reached the helper, and `$$` tells one helper from another.
  helper(R"(while read -r line; do echo "{\"pid\":$$,\"got\":$line}"; done)");
  const pid_t first = pid_of(develop_send(probe()));
  auto again = develop_send(Json{{"op", "auto"}, {"path", "/a.dng"}, {"params", {{"temp", 5000}}}});
  EXPECT_EQ(pid_of(again), first);
  EXPECT_EQ((*again)["got"].dump(), R"({"op":"auto","params":{"temp":5000},"path":"/a.dng"})") << "compact, keys in order";

  ::kill(first, SIGKILL);
  // A kill takes effect some time after the call. Waiting for the zombie makes sure that the next
  // request meets a dead helper, and leaves the reaping to the link, which is checked below.
  wait_until_ended(first);
  const pid_t second = pid_of(develop_send(probe()));  // the write meets a closed pipe first
  EXPECT_NE(second, first);
  EXPECT_TRUE(gone(first)) << "the dead helper was reaped";
}

TEST_F(DevelopLink, AHelperThatDiesOnTheRequestIsTriedOnceMoreThenGivenUp) {
  // Every start adds one line to "pids" before it exits, so the line count is the number of
  // helpers started: 2 after the first request, 4 after the second.
  helper(R"(read -r line; echo $$ >> "$D/pids"; exit 3)");
  auto r = develop_send(probe());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The developer stopped unexpectedly.");
  auto lines = [&] {
    const std::string pids = read_file(dir() / "pids");
    return std::count(pids.begin(), pids.end(), '\n');
  };
  EXPECT_EQ(lines(), 2) << "written twice";
  r = develop_send(probe());
  EXPECT_EQ(r.error(), "The developer stopped unexpectedly.");
  EXPECT_EQ(lines(), 4) << "the next request starts helpers anew";
}

TEST_F(DevelopLink, AHungHelperIsKilledAndReapedAndAnExportWaitsLonger) {
  // The helper needs 1 s for an answer: longer than the 300 ms of a probe, well within the 60 s of
  // an export. One script thus shows both outcomes.
  set_develop_waits_for_testing({std::chrono::milliseconds(300), std::chrono::milliseconds(60'000)});
  // Answers each request a second after reading it.
  helper(R"(echo $$ > "$D/pid"; while read -r line; do sleep 1; echo '{"ok":true}'; done)");
  auto r = develop_send(probe());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The developer took too long to answer.");
  // Must be read before the export is sent, because the fresh helper started for it overwrites
  // "pid" with its own.
  EXPECT_TRUE(gone(std::stoi(read_file(dir() / "pid")))) << "killed and reaped";
  auto exported = develop_send(Json{{"op", "export"}, {"path", "/a.dng"}, {"out", "/a.jpg"}});
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, Json({{"ok", true}}));
}

TEST_F(DevelopLink, AnswersAreTrimmedAndAnUnreadableOneKeepsTheHelper) {
  // A fresh helper after the first only answers its pid.
  helper(R"(if [ -e "$D/again" ]; then while read -r line; do echo "{\"pid\":$$}"; done; fi; touch "$D/again")"
         R"(; read -r line; printf '\n'; read -r line; printf '  {"ok":true,"pid":%d}\r\n' $$; read -r line; printf 'x{"ok":1}\n')"
         R"(; read -r line; printf '{"ok":true,"pid":%d} {}\n' $$; read -r line; printf '{"a":"\xff"}\n'; read -r line; echo "{\"pid\":$$}")");
  auto blank = develop_send(probe());
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().starts_with("The developer's answer couldn't be read: ")) << blank.error();
  const pid_t pid = pid_of(develop_send(probe()));
  // Also shows that the first helper is still there: a fresh one would have answered with a
  // readable pid.
  EXPECT_TRUE(develop_send(probe()).error().starts_with("The developer's answer couldn't be read: "));
  EXPECT_TRUE(develop_send(probe()).error().starts_with("The developer's answer couldn't be read: ")) << "one value only";
  // Bytes that aren't UTF-8: a failed read, so the helper goes and a fresh one answers.
  EXPECT_NE(pid_of(develop_send(probe())), pid);
}

TEST_F(DevelopLink, TwoSendersAreServedOneAfterTheOther) {
  // Notes whether the next request was already waiting while it worked on one.
  helper(R"(while read -r line; do sleep 0.3; if read -t 0; then echo overlap >> "$D/log"; fi; echo "{\"pid\":$$}"; done)");
  std::vector<std::thread> senders;
  // Sized before the threads start, so each thread writes to an element of its own and the vector
  // never moves.
  std::vector<quenwick_base::Result<Json>> replies(3);
  for (std::size_t i = 0; i < replies.size(); ++i) senders.emplace_back([&, i] { replies[i] = develop_send(probe()); });
  for (auto& t : senders) t.join();
  for (const auto& r : replies) EXPECT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(dir() / "log")) << read_file(dir() / "log");
}

TEST_F(DevelopLink, StopWaitsForTheRequestInFlightThenEndsTheHelper) {
  develop_stop();  // nothing runs: nothing happens
  helper(R"(while read -r line; do echo $$ > "$D/pid"; until [ -e "$D/release" ]; do sleep 0.02; done; echo "{\"pid\":$$}"; done)");
  quenwick_base::Result<Json> reply;
  std::thread sender([&] { reply = develop_send(probe()); });
  while (!fs::exists(dir() / "pid") || read_file(dir() / "pid").empty()) std::this_thread::yield();
  // The file is made before the pid is written into it, hence the wait for text as well. Once it
  // has text the helper has read the request, so the exchange is in flight.
  const pid_t pid = std::stoi(read_file(dir() / "pid"));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    develop_stop();
    stopped = true;
  });
  // The helper holds its answer back until this file exists. Whether the stop asks for the lock
  // before or after that, it can't end the helper until the answer has been read.
  write_file(dir() / "release", "");
  sender.join();
  stopper.join();
  EXPECT_EQ(pid_of(reply), pid) << "the request in flight was answered by its own helper";
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(stopped);
}

TEST_F(DevelopLink, WithoutAHelperProgramNothingStarts) {
  auto r = develop_send(probe());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This copy of Quenwick can't develop raws (its helper is missing).");
}

TEST_F(DevelopLink, TheRealHelperAnswersThroughTheLink) {
  const fs::path p = home_.root() / "resources/vision/quenwick-vision";
  fs::create_directories(p.parent_path());
  fs::copy_file(QUENWICK_VISION, p);
  auto r = develop_send(Json{{"op", "probe"}});
  ASSERT_TRUE(r) << r.error();
  // An "ok" of false is still a successful exchange: the link hands over the helper's refusal as a
  // reply, not as an error of its own.
  EXPECT_EQ(*r, Json({{"error", "No file given."}, {"ok", false}}));
}

}  // namespace
}  // namespace quenwick_lib::develop
