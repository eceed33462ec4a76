// Acknowledging an offload over the bridge: the corrected "stopped" row is saved, the flag goes
// both ways, an offload without an outcome gets no reports, rewritten reports keep their paths.
#include "offload_cmd/ack.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "offload_cmd/history.hpp"
#include "offload_cmd/store.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::read_file;

// The safe and acknowledged flags are left at their defaults, so a test that depends on one sets
// it itself.
HistoryRow ack_row(std::string id, Status status) {
  HistoryRow r;
  r.id = std::move(id);
  r.started = "2026-05-01T09:00:00Z";
  r.finished = "2026-05-01T09:05:00Z";
  r.status = status;
  r.source = "/media/ann/A001";
  r.volume_name = "A001";
  r.fingerprint = "fp1";
  r.roll_path = "Day1/A001";
  return r;
}

// Runs the commands through an app and reads the store beside it. home_ is declared before app_,
// so it is built first and destroyed last, and the app lives wholly within it.
class Ack : public ::testing::Test {
 protected:
  CommandResult call(std::string name, Json args) { return testing::call(app_, std::move(name), std::move(args)); }
  fs::path records() { return *offload_store(); }
  testing::TempHome home_;
  testing::AppWith app_{register_offload_more_commands};
};

TEST_F(Ack, SavesTheCorrectedStoppedRowAndClearsAgain) {
  // The row is saved as running, but no offload is running here, so the history reads it as
  // stopped.
  ASSERT_TRUE(put_row(records(), ack_row("r", Status::running)));
  auto got = call("offload_ack", {{"id", "r"}, {"read", true}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["status"], "stopped");
  EXPECT_EQ((*got)["acknowledged"], true);
  auto file = read_file(records() / "index.json");
  // The reply alone wouldn't show that the correction was saved, so the stored file is searched
  // for the new status and its message.
  EXPECT_NE(file.find("\"status\": \"stopped\""), std::string::npos) << file;
  EXPECT_NE(file.find(std::string(kStoppedBeforeFinish)), std::string::npos);
  // No outcome: only the flag changes, no report is written.
  EXPECT_TRUE((*got)["reports"].empty());
  EXPECT_FALSE(fs::exists(records() / "offload-r.html"));

  got = call("offload_ack", {{"id", "r"}, {"read", false}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["acknowledged"], false);
  // Read back from the store, which shows that clearing the flag is saved too.
  EXPECT_FALSE(history(records())[0].acknowledged);
}

TEST_F(Ack, UnknownIdsAndMissingArgumentsWriteNothing) {
  EXPECT_EQ(call("offload_ack", {{"id", "nope"}, {"read", true}}).error(), "No such offload.");
  EXPECT_FALSE(fs::exists(records() / "index.json"));
  EXPECT_FALSE(call("offload_ack", {{"id", "nope"}}));
  EXPECT_FALSE(call("offload_ack", {{"id", "nope"}, {"read", "yes"}}));
}

TEST_F(Ack, ReportsAreWrittenAgainAndTheirPathsKept) {
  auto row = ack_row("d", Status::done);
  // The row counts as safe while the outcome below carries a warning, so the verdict turns on the
  // flag alone: acknowledged gives "Safe to format.", and taking it back removes the phrase.
  row.safe = true;
  ASSERT_TRUE(put_row(records(), row));
  engine::Outcome o;
  o.id = "d";
  o.source = "/media/ann/A001";
  o.warnings = {"Read me."};
  ASSERT_TRUE(write_json(records() / "d.outcome.json", o));

  auto first = acknowledge(records(), "d", true);
  ASSERT_TRUE(first) << first.error();
  const std::vector<std::string> want{(records() / "offload-d.html").string(), (records() / "offload-d.csv").string()};
  EXPECT_EQ(first->reports, want);
  // The paths are known only after the reports are written, so finding them in the history proves
  // the second save.
  EXPECT_EQ(history(records())[0].reports, want);
  EXPECT_NE(read_file(records() / "offload-d.html").find("<b>Safe to format.</b>"), std::string::npos);

  auto again = acknowledge(records(), "d", false);
  ASSERT_TRUE(again) << again.error();
  // The paths are the same as before, so the second run replaces the files' content in place.
  EXPECT_EQ(again->reports, want);
  EXPECT_EQ(read_file(records() / "offload-d.html").find("<b>Safe to format.</b>"), std::string::npos);
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
