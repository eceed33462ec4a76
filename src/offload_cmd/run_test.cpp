// Offloads through the command bridge with the real engine on real folders: the queue and its
// runner, single offloads, Stop and resume, a process killed mid-copy and resumed, and the
// faults that must never leave a card busy or a queue running. The volumes come from a fixture
// table (separate physical drives for the two copies), the files are real.
#include "offload_cmd/run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "offload_cmd/queue.hpp"
#include "offload_cmd/running.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/volumes.hpp"
#include "quenwick_offload/journal.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace quenwick_lib::offload_cmd {
namespace {

using namespace std::chrono_literals;
using quenwick_base::testing::write_file;
namespace journal = quenwick_offload::journal;

constexpr const char* kChildEnv = "QUENWICK_TEST_KILL_CHILD";

CommandResult call(App& app, std::string name, Json args = Json::object()) {
  std::promise<CommandResult> p;
  auto f = p.get_future();
  handle_call(app, Call{std::move(name), std::move(args), "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
  return f.get();
}

// The events the back end sent, in order, with a way to wait for one.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> seen;
  std::function<void(const std::string&, const Json&)> hook;

  void attach(App& app) {
    app.set_event_sink([this](const std::string& e, const Json& payload, const std::string&) {
      if (hook) hook(e, payload);
      std::lock_guard g(mu);
      seen.emplace_back(e, payload);
      cv.notify_all();
    });
  }
  // Waits until the runner has ended: an "offload-queue" with "running" false after `from`.
  std::vector<std::pair<std::string, Json>> until_idle(std::size_t from = 0) {
    std::unique_lock g(mu);
    bool ok = cv.wait_for(g, 120s, [&] {
      for (std::size_t i = from; i < seen.size(); ++i)
        if (seen[i].first == "offload-queue" && !seen[i].second["running"].get<bool>()) return true;
      return false;
    });
    EXPECT_TRUE(ok) << "the queue runner didn't end";
    return {seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end()};
  }
  std::optional<Json> wait_for(const std::string& event, std::size_t from = 0) {
    std::unique_lock g(mu);
    std::optional<Json> found;
    cv.wait_for(g, 120s, [&] {
      for (std::size_t i = from; i < seen.size(); ++i)
        if (seen[i].first == event) {
          found = seen[i].second;
          return true;
        }
      return false;
    });
    return found;
  }
  std::size_t size() {
    std::lock_guard g(mu);
    return seen.size();
  }
};

// Cards and drives in folders of removable media, answered by a fixture volume table.
void install_fixture(const fs::path& media) {
  auto volume = [&](const char* name, const char* device) {
    FixtureVolume v;
    v.mount = (media / name).string();
    v.device = device;
    v.physical = true;
    v.fs_type = "ext4";
    v.volume_id = fmt::format("uuid:{}", name);
    v.free = 100'000'000'000;
    return v;
  };
  set_volume_source(fixture_volume_source(
      {volume("CARD", "disk:card"), volume("CARD2", "disk:card2"), volume("Master", "disk:m"), volume("Backup", "disk:b")},
      linux_volume_source({{}, {}, {media}})));
}

class Offloads : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"CARD", "CARD2", "Master", "Backup", "Gone"}) fs::create_directories(media_ / v);
    install_fixture(media_);
    forget_queues();
    records_ = *offload_store();
  }
  void TearDown() override {
    wait_for_offload_threads();
    set_volume_source(nullptr);
  }

  void small_card(const fs::path& card) {
    write_file(card / "DCIM/100CAM/A001.JPG", "first picture");
    write_file(card / "DCIM/100CAM/A002.JPG", std::string(100'000, 'x'));
    write_file(card / "DCIM/101EMPTY/._A003.JPG", "clutter");
    write_file(card / ".Trashes/501/gone.JPG", "trash");
  }
  // Two batches for the engine: 512 small files, then one big one.
  void two_batch_card(const fs::path& card) {
    for (int i = 0; i < 512; ++i) write_file(card / fmt::format("DCIM/100CAM/A{:04}.JPG", i), fmt::format("picture {}", i));
    std::ofstream big(card / "DCIM/100CAM/Z999.MOV", std::ios::binary);
    std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 96; ++i) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }

  std::string fingerprint(const fs::path& card) {
    auto checked = call(app_, "offload_check_card", Json{{"path", card.string()}});
    EXPECT_TRUE(checked.has_value()) << checked.error();
    return (*checked)["identity"]["fingerprint"].get<std::string>();
  }
  // A small card prepared for one drive, outside the queue.
  std::expected<std::pair<std::string, engine::Plan>, std::string> prepare_small_card() {
    small_card(media_ / "CARD");
    StartArgs a;
    a.source = (media_ / "CARD").string();
    a.dests = {(media_ / "Master/Day 1").string()};
    a.fingerprint = fingerprint(media_ / "CARD");
    return prepare(records_, a, "test");
  }
  Json start_item(const std::string& key, const fs::path& card, const std::string& fp) {
    StartArgs a;
    a.source = card.string();
    a.dests = {(media_ / "Master/Day 1").string(), (media_ / "Backup/Day 1").string()};
    a.roll_path = "Day 1";
    a.fingerprint = fp;
    a.card_label = "  A001  ";
    return Json{{"key", key}, {"label", key}, {"start", quenwick_json::write(a)}};
  }
  std::vector<HistoryRow> rows() { return history(records_); }

  // Every file is verified on both drives and was copied there once: nothing was copied twice.
  // A resumed run may read a copy the journal already holds back again (one no ASC MHL record on
  // that drive covers yet): that is a check of the file already there, never a second copy.
  // A copy renamed before a killed run could journal it (`read_back`) is found at its name by the
  // resume and only read back and compared there.
  void each_copy_verified_once(const std::string& id, std::size_t files,
                               const std::set<std::pair<std::uint64_t, std::string>>& read_back = {}) {
    std::map<std::pair<std::uint64_t, std::string>, int> copied;
    for (const auto& r : journal::read_records(real_io(), records_ / (id + ".journal.jsonl")))
      if (const auto* v = std::get_if<journal::Verified>(&r)) copied[{v->dest, v->rel}] += v->existing ? 0 : 1;
    EXPECT_EQ(copied.size(), files * 2);
    for (const auto& [k, count] : copied) {
      EXPECT_EQ(count, read_back.contains(k) ? 0 : 1) << k.second << " on copy " << k.first;
    }
  }
  std::size_t verified_in_journal(const std::string& id) {
    std::size_t n = 0;
    for (const auto& r : journal::read_records(real_io(), records_ / (id + ".journal.jsonl")))
      n += std::holds_alternative<journal::Verified>(r);
    return n;
  }

  testing::TempHome home_;
  quenwick_base::testing::TempDir dir_{"offload-run"};
  fs::path media_ = dir_ / "media";
  fs::path records_;
  testing::AppWith app_{register_offload_commands};
  Events events_;
};

std::vector<std::string> queue_states(const Json& q) {
  std::vector<std::string> out;
  for (const auto& e : q["entries"]) out.push_back(e["state"].get<std::string>());
  return out;
}

// One folder spelt two ways is refused by preparation, as the engine would refuse it, so that no
// plan, card record, journal or history row is left behind.
TEST_F(Offloads, OneFolderSpeltTwoWaysIsRefusedBeforeAnythingIsWritten) {
  small_card(media_ / "CARD");
  StartArgs a;
  a.source = (media_ / "CARD").string();
  a.dests = {(media_ / "Master/Day 1").string(), (media_ / "Backup/../Master/./Day 1").string()};
  a.fingerprint = fingerprint(media_ / "CARD");
  auto prepared = prepare(records_, a, "test");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), fmt::format("{}: The same folder is chosen twice.", a.dests[1]));
  EXPECT_TRUE(rows().empty());
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(records_, ec) || fs::is_empty(records_, ec));
}

TEST_F(Offloads, TwoCardsQueuedTheFirstCopiedTheSecondFailingInPreparation) {
  small_card(media_ / "CARD");
  small_card(media_ / "CARD2");
  events_.attach(app_);
  auto fp = fingerprint(media_ / "CARD");
  auto added = call(app_, "offload_queue_add",
                    Json{{"items", Json::array({start_item("a", media_ / "CARD", fp),
                                                start_item("b", media_ / "CARD2", "fp1:not-this-card")})}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(queue_states(*added), (std::vector<std::string>{"waiting", "waiting"}));
  const std::size_t from = events_.size();
  // The history, read all the while: a run still writing its records is never shown as one
  // that stopped before it finished.
  std::atomic<bool> polling{true};
  std::set<std::string> statuses;
  std::thread poller([&] {
    while (polling)
      for (const auto& r : rows()) statuses.insert(quenwick_json::write(r.status).get<std::string>());
  });
  ASSERT_EQ(*call(app_, "offload_queue_start"), Json(nullptr));
  auto ev = events_.until_idle(from);
  polling = false;
  poller.join();
  EXPECT_FALSE(statuses.contains("stopped"));
  EXPECT_TRUE(statuses.contains("done"));

  // The order of the events: running, id set, progress, done, next running, failed, idle.
  std::vector<std::string> names;
  for (const auto& [e, p] : ev)
    if (names.empty() || names.back() != e || e != "offload-progress") names.push_back(e);
  EXPECT_EQ(names, (std::vector<std::string>{"offload-queue", "offload-queue", "offload-progress", "offload-done",
                                             "offload-queue", "offload-queue", "offload-queue"}));
  std::vector<Json> queues;
  for (const auto& [e, p] : ev)
    if (e == "offload-queue") queues.push_back(p);
  ASSERT_EQ(queues.size(), 5u);
  EXPECT_EQ(queue_states(queues[0]), (std::vector<std::string>{"running", "waiting"}));
  EXPECT_TRUE(queues[0]["entries"][0]["offloadId"].is_null());
  EXPECT_TRUE(queues[1]["entries"][0]["offloadId"].is_string());
  EXPECT_EQ(queue_states(queues[2]), (std::vector<std::string>{"done", "running"}));
  EXPECT_EQ(queue_states(queues[3]), (std::vector<std::string>{"done", "failed"}));
  EXPECT_TRUE(queues[3]["running"].get<bool>());
  EXPECT_EQ(queues[3]["entries"][1]["error"], "The card has changed since it was checked. Check it again before copying.");
  EXPECT_FALSE(queues[4]["running"].get<bool>());

  const std::string id = queues[1]["entries"][0]["offloadId"];
  auto done = events_.wait_for("offload-done", from);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["id"], id);
  EXPECT_EQ((*done)["row"]["status"], "done");
  EXPECT_TRUE((*done)["row"]["safe"].get<bool>()) << (*done)["row"]["notSafeBecause"].dump();
  EXPECT_EQ((*done)["row"]["cardLabel"], "A001");
  EXPECT_EQ((*done)["row"]["verifiedEverywhere"], 2);
  EXPECT_FALSE((*done)["outcome"].is_null());

  // History, outcome, speeds, reports and the copies on both drives.
  auto history_rows = call(app_, "offload_history");
  ASSERT_TRUE(history_rows);
  ASSERT_EQ(history_rows->size(), 1u);
  EXPECT_EQ((*history_rows)[0]["status"], "done");
  EXPECT_TRUE(fs::exists(records_ / (id + ".outcome.json")));
  EXPECT_TRUE(fs::exists(records_ / fmt::format("offload-{}.html", id)));
  EXPECT_TRUE(fs::exists(records_ / fmt::format("offload-{}.csv", id)));
  for (const char* d : {"Master/Day 1", "Backup/Day 1"}) {
    EXPECT_EQ(quenwick_base::testing::read_file(media_ / d / "DCIM/100CAM/A001.JPG"), "first picture");
    EXPECT_TRUE(fs::is_directory(media_ / d / "DCIM/101EMPTY")) << d;
    EXPECT_FALSE(fs::exists(media_ / d / ".Trashes")) << d;
  }
  // The page's unseen list has it, and nothing is left running.
  auto live = call(app_, "offload_live");
  ASSERT_TRUE(live);
  EXPECT_TRUE((*live)["running"].empty());
  EXPECT_EQ((*live)["finished"].size(), 1u);
  EXPECT_TRUE(running::snapshot().empty());
  // A second start on an empty queue: two queue events, "running" false.
  const std::size_t again = events_.size();
  ASSERT_TRUE(call(app_, "offload_queue_edit", Json{{"key", ""}, {"action", "clear"}}));
  ASSERT_TRUE(call(app_, "offload_queue_start"));
  auto idle = events_.until_idle(again + 1);
  EXPECT_EQ(idle.size(), 2u);
}

TEST_F(Offloads, StopThenResumeCopiesOnlyWhatIsMissing) {
  two_batch_card(media_ / "CARD");
  std::atomic<bool> asked{false};
  events_.hook = [&](const std::string& e, const Json& p) {
    if (e == "offload-progress" && p["progress"]["doneFiles"].get<std::uint64_t>() >= 512 && !asked.exchange(true))
      cancel(p["id"].get<std::string>());
  };
  events_.attach(app_);
  auto fp = fingerprint(media_ / "CARD");
  ASSERT_TRUE(call(app_, "offload_queue_add", Json{{"items", Json::array({start_item("a", media_ / "CARD", fp)})}}));
  const std::size_t started = events_.size();
  ASSERT_TRUE(call(app_, "offload_queue_start"));
  events_.until_idle(started);
  auto done = events_.wait_for("offload-done");
  ASSERT_TRUE(done);
  ASSERT_TRUE(asked.load()) << "no progress report after the first batch";
  const std::string id = (*done)["id"];
  EXPECT_EQ((*done)["row"]["status"], "stopped");
  EXPECT_EQ((*done)["row"]["error"], "Stopped before it finished. Resume copies only what's missing.");
  auto q = call(app_, "offload_queue_get");
  EXPECT_EQ(queue_states(*q), (std::vector<std::string>{"stopped"}));
  EXPECT_EQ((*q)["entries"][0]["error"], "Stopped before it finished. Resume copies only what's missing.");
  EXPECT_FALSE((*q)["pauseAfter"].get<bool>());
  const std::size_t first_run = verified_in_journal(id);
  EXPECT_GE(first_run, 1024u);
  EXPECT_LT(first_run, 1026u);

  // Acknowledged while stopped: the resumed run's final save keeps it.
  auto row = rows().front();
  row.acknowledged = true;
  ASSERT_TRUE(put_row(records_, row));

  events_.hook = nullptr;
  const std::size_t from = events_.size();
  ASSERT_TRUE(call(app_, "offload_queue_add",
                   Json{{"items", Json::array({Json{{"key", "a2"}, {"label", "A001"}, {"resume", id}}})}}));
  ASSERT_TRUE(call(app_, "offload_queue_start"));
  events_.until_idle(from);
  auto resumed = events_.wait_for("offload-done", from);
  ASSERT_TRUE(resumed);
  EXPECT_EQ((*resumed)["id"], id);
  EXPECT_EQ((*resumed)["row"]["status"], "done");
  EXPECT_TRUE((*resumed)["row"]["safe"].get<bool>());
  EXPECT_TRUE(rows().front().acknowledged);
  each_copy_verified_once(id, 513);
  // The measured speeds: the two drives and the card.
  auto speeds = call(app_, "offload_speeds");
  ASSERT_TRUE(speeds);
  EXPECT_TRUE(speeds->contains("uuid:Master")) << speeds->dump();
  EXPECT_TRUE(speeds->contains("uuid:Backup")) << speeds->dump();
}

// The child of the test below: runs the queue in this process and dies by SIGKILL once the first
// batch is in the journal, as a crash or a power cut would end it.
TEST(OffloadChild, DISABLED_KilledMidCopy) {
  const char* media = std::getenv(kChildEnv);
  if (!media) GTEST_SKIP();
  install_fixture(media);
  QueueCallbacks cb;
  cb.on_progress = [](const std::string&, const engine::Progress& p) {
    if (p.done_files >= 512 && p.done_files < p.total_files) ::kill(::getpid(), SIGKILL);
  };
  queue_run(*offload_store(), "test", cb);
  std::_Exit(3);  // it finished before it could be killed
}

TEST_F(Offloads, ResumeAfterTheProcessWasKilledMidCopy) {
  two_batch_card(media_ / "CARD");
  auto fp = fingerprint(media_ / "CARD");
  ASSERT_TRUE(call(app_, "offload_queue_add", Json{{"items", Json::array({start_item("a", media_ / "CARD", fp)})}}));

  // The child shares these folders: the same home (inherited) and media folder (named to it).
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv_s{self, "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=OffloadChild.DISABLED_KilledMidCopy"};
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  setenv(kChildEnv, media_.c_str(), 1);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  unsetenv(kChildEnv);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child wasn't killed mid-copy: " << status;

  // A new process: the queue read from its file shows the offload stopped, not running.
  forget_queues();
  events_.attach(app_);
  auto q = call(app_, "offload_queue_get");
  ASSERT_TRUE(q);
  EXPECT_FALSE((*q)["running"].get<bool>());
  EXPECT_EQ(queue_states(*q), (std::vector<std::string>{"stopped"}));
  EXPECT_EQ((*q)["entries"][0]["error"], std::string(kQueueInterrupted));
  const std::string id = (*q)["entries"][0]["offloadId"];
  EXPECT_EQ(rows().front().status, Status::stopped);
  // Killed once the first batch was decided, while its copies may still have been taking their
  // names beside the second batch's copy: every copy the journal lists as verified stands at its
  // name with the card's bytes, and a copy at its name that the journal doesn't list yet is read
  // back by the resume before it counts.
  const fs::path drives[2] = {media_ / "Master/Day 1", media_ / "Backup/Day 1"};
  std::set<std::pair<std::uint64_t, std::string>> listed;
  for (const auto& r : journal::read_records(real_io(), records_ / (id + ".journal.jsonl"))) {
    if (const auto* v = std::get_if<journal::Verified>(&r)) listed.emplace(v->dest, v->rel);
  }
  std::set<std::pair<std::uint64_t, std::string>> unlisted;
  for (std::uint64_t d = 0; d < 2; ++d) {
    for (int i = 0; i < 512; ++i) {
      const std::string rel = fmt::format("DCIM/100CAM/A{:04}.JPG", i);
      const bool named = fs::exists(drives[d] / rel);
      if (listed.contains({d, rel})) EXPECT_TRUE(named) << rel << " on copy " << d;
      if (!named) continue;
      EXPECT_EQ(quenwick_base::testing::read_file(drives[d] / rel), fmt::format("picture {}", i));
      if (!listed.contains({d, rel})) unlisted.emplace(d, rel);
    }
  }

  ASSERT_TRUE(call(app_, "offload_queue_add",
                   Json{{"items", Json::array({Json{{"key", "a2"}, {"label", "A001"}, {"resume", id}}})}}));
  const std::size_t started = events_.size();
  ASSERT_TRUE(call(app_, "offload_queue_start"));
  events_.until_idle(started);
  auto resumed = events_.wait_for("offload-done");
  ASSERT_TRUE(resumed);
  EXPECT_EQ((*resumed)["row"]["status"], "done");
  EXPECT_TRUE((*resumed)["row"]["safe"].get<bool>());
  each_copy_verified_once(id, 513, unlisted);
}

TEST_F(Offloads, SingleOffloadsTheirRefusalsAndOneRunAtATime) {
  small_card(media_ / "CARD");
  events_.attach(app_);
  auto fp = fingerprint(media_ / "CARD");
  StartArgs a;
  a.source = (media_ / "CARD").string();
  a.dests = {"Day 1"};
  a.fingerprint = fp;
  EXPECT_EQ(call(app_, "offload_start", Json{{"args", quenwick_json::write(a)}}).error(), "Not a full file path: Day 1");
  a.dests = {};
  EXPECT_EQ(call(app_, "offload_start", Json{{"args", quenwick_json::write(a)}}).error(), "Choose at least one drive.");
  EXPECT_TRUE(running::snapshot().empty()) << "a failed preparation keeps no reservation";

  // Prepared but not yet running: a second preparation of the card is refused, and a Stop
  // pressed now stops the run when it starts.
  a.dests = {(media_ / "Master/Day 1").string()};
  auto prepared = prepare(records_, a, "test");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepare(records_, a, "test").error(), "This card is being offloaded already.");
  EXPECT_EQ(prepare_resume(records_, prepared->first).error(), "This offload is running.");
  EXPECT_TRUE(cancel(prepared->first));
  auto stopped = run(records_, prepared->second, nullptr, {});
  EXPECT_EQ(stopped.row.status, Status::stopped);
  EXPECT_TRUE(running::snapshot().empty());

  // Another holder of the journal (a second process): the run refuses and leaves the row be.
  {
    auto plan = prepare_resume(records_, prepared->first);
    ASSERT_TRUE(plan) << plan.error();
    int fd = ::open(plan->journal.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto refused = run(records_, *plan, nullptr, {});
    EXPECT_EQ(refused.row.error, "This offload is being copied by another Quenwick right now.");
    EXPECT_TRUE(running::snapshot().empty());
    EXPECT_EQ(prepare_resume(records_, prepared->first).error(), "This offload is running.");
    ::close(fd);
  }

  // Resumed through the command: the same id, "offload-done" with the row done.
  const std::size_t from = events_.size();
  auto resumed = call(app_, "offload_resume", Json{{"id", prepared->first}});
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(*resumed, prepared->first);
  auto done = events_.wait_for("offload-done", from);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["row"]["status"], "done");
  EXPECT_FALSE((*done)["row"]["safe"].get<bool>()) << "one copy is not two";
  EXPECT_EQ(call(app_, "offload_resume", Json{{"id", "../x"}}).error(), "This offload's plan wasn't found.");
}

TEST_F(Offloads, AResumeOntoADriveThatIsNotMountedIsRefused) {
  auto prepared = prepare_small_card();
  ASSERT_TRUE(prepared) << prepared.error();
  auto finished = run(records_, prepared->second, nullptr, {});
  ASSERT_EQ(finished.row.status, Status::done);
  // The saved plan points at a drive that is gone; only its empty mount-point folder is left.
  auto saved = *read_json<SavedPlan>(records_ / (prepared->first + ".plan.json"));
  saved.plan.dests = {media_ / "Gone/Day 1"};
  ASSERT_TRUE(write_json(records_ / (prepared->first + ".plan.json"), saved));
  auto refused = prepare_resume(records_, prepared->first);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("would land on this computer's own disk"), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(media_ / "Gone/Day 1"));
  EXPECT_TRUE(running::snapshot().empty());
}

TEST_F(Offloads, ADamagedQueueIsKeptAsideAndAThrowingRunLeavesNothingBusy) {
  fs::create_directories(records_);
  write_file(records_ / "queue.json", "{\"entries\": [ damaged");
  auto q = call(app_, "offload_queue_get");
  ASSERT_TRUE(q);
  EXPECT_TRUE((*q)["entries"].empty());
  std::size_t aside = 0;
  for (const auto& e : fs::directory_iterator(records_))
    aside += e.path().filename().string().starts_with("queue.json.damaged-");
  EXPECT_EQ(aside, 1u);

  // A progress callback that throws: the run ends "failed", the card isn't left busy.
  auto prepared = prepare_small_card();
  ASSERT_TRUE(prepared) << prepared.error();
  auto failed = run(records_, prepared->second, nullptr, [](const engine::Progress&) { throw std::runtime_error("boom"); });
  EXPECT_EQ(failed.row.status, Status::failed);
  // The engine ends the run itself with the exception's text; the card isn't left busy.
  EXPECT_EQ(failed.row.error, "The offload stopped unexpectedly: boom");
  EXPECT_TRUE(running::snapshot().empty());
  EXPECT_EQ(rows().back().status, Status::failed);

  // A runner whose callback throws still leaves the queue idle and no entry running.
  ASSERT_TRUE(call(app_, "offload_queue_add", Json{{"items", Json::array({start_item("a", media_ / "CARD", fingerprint(media_ / "CARD"))})}}));
  QueueCallbacks cb;
  cb.on_done = [](const Finished&) { throw std::runtime_error("page gone"); };
  queue_run(records_, "test", cb);
  auto after = queue_get(records_);
  EXPECT_FALSE(after.running);
  EXPECT_FALSE(after.pause_after);
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_NE(after.entries[0].state, QState::running);
  EXPECT_TRUE(running::snapshot().empty());
}

TEST(OffloadRules, WholeVolumesStatusTextsAndRates) {
  for (auto [path, whole] : std::vector<std::pair<std::string, bool>>{
           {"/Volumes/A001", true}, {"/Volumes/A001/", true}, {"/Volumes/A001/DCIM", false}, {"/Users/x/Desktop", false},
           {"/media/jo/CARD", true}, {"/run/media/jo/CARD", true}, {"/media/CARD", true}, {"/media/jo/CARD/DCIM", false}, {"/mnt/card", true}, {"E:", true}, {"E:\\", true}, {"/volumes/A001", false}})
    EXPECT_EQ(source_is_whole_volume(path), whole) << path;
  EXPECT_EQ(rate_text(999.5), "1,000 MB/s");
  EXPECT_EQ(rate_text(1234.4), "1,234 MB/s");
  EXPECT_EQ(rate_text(1005), "1,005 MB/s");
  EXPECT_EQ(rate_text(-3), "0 MB/s");
  auto a = new_id(), b = new_id();
  EXPECT_EQ(a.substr(0, a.find('-')), b.substr(0, b.find('-')));
  EXPECT_EQ(a.size() - a.find('-'), 9u);

  engine::Outcome o;
  o.dests.resize(2);
  o.dests[0].path = "/m/A";
  o.dests[1].path = "/m/B";
  o.dests[0].stopped = "Disk full.";
  o.dests[1].stopped = "Gone..";
  o.files.resize(1);
  o.files[0].dests = {engine::Pending{}, engine::Pending{}};
  EXPECT_EQ(finish_status(o).second,
            "Nothing was copied: no drive could take this card. 1 file still to copy to /m/A (Disk full); 1 file still "
            "to copy to /m/B (Gone). Sort the drives out, then Resume.");
  o.files[0].dests = {engine::Verified{"h", false}, engine::Verified{"h", false}};
  EXPECT_EQ(finish_status(o).first, Status::done);
  o.cancelled = true;
  EXPECT_EQ(finish_status(o).second, "Stopped before it finished. Resume copies only what's missing.");
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
