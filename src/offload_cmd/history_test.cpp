// The history file, its corrections for offloads that no longer run, the unseen list, the
// running map and the commands that read them over the bridge.
#include "offload_cmd/history.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "offload_cmd/running.hpp"
#include "offload_cmd/store.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// A finished offload's row in which only the id, the status and the fingerprint made from the id
// differ, such as "fp1:a" for "a".
HistoryRow row(std::string id, Status status = Status::done) {
  HistoryRow r;
  r.id = std::move(id);
  r.started = "2026-05-01T09:00:00Z";
  r.status = status;
  r.source = "/media/ann/A001";
  r.volume_name = "A001";
  r.fingerprint = "fp1:" + r.id;
  r.roll_path = "Day1/A001";
  r.dests = {"/media/ann/M/Day1/A001"};
  return r;
}

std::vector<std::string> ids(const std::vector<HistoryRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(PutRow, ReplacesInPlaceOrAppends) {
  TempDir dir;
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(put_row(dir.path(), row(id)));
  // Saving "b" again must keep it between "a" and "c", while the new id "d" below goes to the end.
  auto changed = row("b");
  changed.safe = true;
  ASSERT_TRUE(put_row(dir.path(), changed));
  auto rows = history(dir.path());
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(rows[1].safe);
  ASSERT_TRUE(put_row(dir.path(), row("d")));
  EXPECT_EQ(ids(history(dir.path())).back(), "d");
  // All 21 keys in their order, absent values null.
  auto text = read_file(dir / "index.json");
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"a\",\n    \"started\": ")) << text;
  EXPECT_NE(text.find("\"cardLabel\": null,\n    \"evidence\": null,\n    \"notSafeBecause\": [],"), std::string::npos);
}

TEST(History, OptionalKeysDefaultAndAMissingRequiredKeyEmptiesIt) {
  TempDir dir;
  // Leaves out the optional keys and adds an unknown one: the row still loads, with defaults for
  // what is absent.
  write_file(dir / "index.json", R"([{"id":"a","started":"s","status":"done","source":"/x","volumeName":"x",)"
                                 R"("fingerprint":"f","rollPath":"r","dests":[],"files":1,"bytes":2,"unknown":3}])");
  auto rows = history(dir.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].verified_everywhere, 0u);
  EXPECT_FALSE(rows[0].safe || rows[0].acknowledged);
  EXPECT_TRUE(rows[0].not_safe_because.empty() && rows[0].reports.empty() && rows[0].speed_summary.empty());
  // Without "rollPath" the row can't be read, and one unreadable row empties the whole list.
  write_file(dir / "index.json", R"([{"id":"a","started":"s","status":"done","source":"/x","volumeName":"x",)"
                                 R"("fingerprint":"f","dests":[],"files":1,"bytes":2}])");
  EXPECT_TRUE(history(dir.path()).empty());
  // "paused" is no known status, which counts as damage just like a missing key.
  write_file(dir / "index.json", R"([{"id":"a","started":"s","status":"paused","source":"/x","volumeName":"x",)"
                                 R"("fingerprint":"f","rollPath":"r","dests":[],"files":1,"bytes":2}])");
  EXPECT_TRUE(history(dir.path()).empty());
}

TEST(History, RunningRowsThatDontRunReadAsStoppedWithoutChangingTheFile) {
  TempDir dir;
  // A row that already has its own error, to show that the general text doesn't replace it.
  auto kept = row("b", Status::running);
  kept.error = "The drive went away.";
  for (auto r : {row("a", Status::running), kept, row("live", Status::running)}) ASSERT_TRUE(put_row(dir.path(), r));
  // Only this id is in the running map, so of the three "running" rows just the last keeps its
  // status.
  ASSERT_TRUE(running::insert("live", Live{}));
  auto rows = history(dir.path());
  // The map is shared by the whole process; the entry is removed before the checks so that it
  // can't reach other tests.
  running::remove("live");
  EXPECT_EQ(rows[0].status, Status::stopped);
  EXPECT_EQ(rows[0].error, std::string(kStoppedBeforeFinish));
  EXPECT_EQ(rows[1].status, Status::stopped);
  EXPECT_EQ(rows[1].error, "The drive went away.");
  EXPECT_EQ(rows[2].status, Status::running);
  // The correction is made while reading: the file must still say "running" for all three.
  EXPECT_EQ(read_file(dir / "index.json").find("stopped"), std::string::npos);
}

TEST(PutRow, ADamagedHistoryIsKeptAsideAndTheSaveGoesOn) {
  TempDir dir;
  // JSON cut off in the middle, as an interrupted write could leave it.
  write_file(dir / "index.json", "[{\"id\": \"earlier\", \"started\": ");
  ASSERT_TRUE(put_row(dir.path(), row("new")));
  // The damaged rows aren't merged in: the history starts again with the new row, and the old
  // bytes are looked for below in a file beside it.
  EXPECT_EQ(ids(history(dir.path())), std::vector<std::string>{"new"});
  bool kept = false;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("index.json.damaged-"))
      kept = read_file(e.path()) == "[{\"id\": \"earlier\", \"started\": ";
  EXPECT_TRUE(kept);
}

TEST(PutRow, SavesFromManyThreadsLoseNoRow) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Ids such as "3-4" are unique over all threads, so each save appends and none replaces.
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(put_row(dir.path(), row(std::to_string(t) + "-" + std::to_string(i))));
    });
  for (auto& th : threads) th.join();
  // 8 threads with 5 rows each. A save that read the rows outside the lock could overwrite another
  // thread's row and leave fewer than 40.
  EXPECT_EQ(history(dir.path()).size(), 40u);
}

TEST(Unseen, KeepsTheTwentyNewestAndSeenDropsEveryCopyOfAnId) {
  // The unseen list belongs to the process, so whatever earlier tests left is dropped first; the
  // counts below depend on it.
  for (const auto& f : unseen::snapshot()) seen(f.id);
  // Pushes "0" to "20", one more than the list keeps, so "0" falls out and "1" becomes the oldest.
  for (int i = 0; i < 21; ++i) unseen::push(Finished{std::to_string(i), row(std::to_string(i)), std::nullopt});
  auto list = unseen::snapshot();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().id, "1");
  unseen::push(Finished{"5", row("5"), std::nullopt});
  seen("5");
  // An id that isn't in the list changes nothing.
  seen("not there");
  list = unseen::snapshot();
  EXPECT_EQ(list.size(), 18u);  // "1" made room for the second "5", and both "5" went
  for (const auto& f : list) EXPECT_NE(f.id, "5");
  for (const auto& f : list) seen(f.id);
}

TEST(Cancel, TrueForARunningOffloadEachTimeFalseOtherwise) {
  Live live;
  // Kept from before the insert, to show that cancelling by id reaches the same flag through the
  // map's copy.
  auto stop = live.stop;
  ASSERT_TRUE(running::insert("r1", live));
  // An id that already runs is refused and its entry stays: the cancel below still sets the first
  // one's flag.
  EXPECT_FALSE(running::insert("r1", Live{}));
  EXPECT_TRUE(cancel("r1"));
  // Cancelling again is no error: the answer is true for as long as the id is in the map, whatever
  // the flag says.
  EXPECT_TRUE(cancel("r1"));
  EXPECT_TRUE(stop->load());
  EXPECT_FALSE(cancel("other"));
  running::remove("r1");
  EXPECT_FALSE(cancel("r1"));
}

// Calls the commands through an app with its own home. `home_` is declared before `app_`, so it is
// set up first and taken down last.
class Commands : public ::testing::Test {
 protected:
  CommandResult call(std::string name, Json args = Json::object()) { return testing::call(app_, std::move(name), std::move(args)); }
  fs::path records() { return *offload_store(); }

  testing::TempHome home_;
  testing::AppWith app_{register_offload_commands};
};

TEST_F(Commands, HistoryOutcomeLiveSeenAndCancelOverTheBridge) {
  ASSERT_TRUE(put_row(records(), row("a")));
  auto h = call("offload_history");
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0]["volumeName"], "A001");

  // No outcome was saved: the command succeeds with null instead of failing. An id that would lead
  // out of the folder gets the same answer.
  EXPECT_TRUE(call("offload_outcome", {{"id", "a"}})->is_null());
  EXPECT_TRUE(call("offload_outcome", {{"id", "../a"}})->is_null());
  engine::Outcome o;
  o.id = "a";
  ASSERT_TRUE(write_json(records() / "a.outcome.json", o));
  EXPECT_EQ((*call("offload_outcome", {{"id", "a"}}))["id"], "a");
  // Unlike an unknown id, a missing "id" argument is an error.
  EXPECT_FALSE(call("offload_outcome", Json::object()));

  Live live;
  live.started_ms = 42;
  // Runs without a history row, so the live state must list it with a null row.
  ASSERT_TRUE(running::insert("not-in-history", live));
  auto state = call("offload_live");
  EXPECT_TRUE(call("offload_cancel", {{"id", "not-in-history"}})->get<bool>());
  // Removed before the first ASSERT on the state, which would leave the test and the entry behind.
  running::remove("not-in-history");
  ASSERT_TRUE(state) << state.error();
  ASSERT_EQ((*state)["running"].size(), 1u);
  EXPECT_EQ(quenwick_json::compact((*state)["running"][0]),
            R"({"id":"not-in-history","row":null,"progress":null,"startedMs":42})");
  // Nothing runs any more, so the stored row "a" isn't a live one.
  EXPECT_TRUE(live_rows(records()).empty());
  EXPECT_FALSE(call("offload_cancel", {{"id", "not-in-history"}})->get<bool>());
  EXPECT_TRUE(call("offload_seen", {{"id", "x"}})->is_null());
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
