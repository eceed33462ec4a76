// Card statuses over real history rows and outcome files: which rows are listed, their order
// and cut, the state of each card and the count of separate verified copies.
#include "offload_cmd/card_status.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "quenwick_offload/mhl_write.hpp"

#include "offload_cmd/history.hpp"
#include "offload_cmd/store.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::TempDir;

constexpr std::int64_t kNow = 1'780'000'000;  // 2026-05-28T20:26:40Z

// A row that passes every filter and is judged safe, so each test changes just the fields it is
// about. started takes its copy before finished is moved from; in the reverse order it would copy
// a moved-from string.
HistoryRow card_row(std::string id, std::string finished) {
  HistoryRow r;
  r.id = std::move(id);
  r.started = finished;
  r.finished = std::move(finished);
  r.status = Status::done;
  r.source = "/media/ann/A001";
  r.volume_name = "A001";
  r.fingerprint = "fp";
  r.roll_path = "Day1/A001";
  r.dests = {"/media/ann/M/A001", "/media/ann/B/A001"};
  r.files = 2;
  r.verified_everywhere = 2;
  r.safe = true;
  return r;
}

// Builds a destination whose physical flag is set only for a device text beginning with "disk:".
// The flag is worked out before device is moved into the volume.
engine::DestResult dest(std::optional<std::string> device, bool network = false, bool mhl = true) {
  engine::DestResult d;
  d.path = "/media/ann/X";
  // A volume on a known disk ("disk:…"), as the volume identity reports one.
  d.volume.physical = device && device->starts_with("disk:");
  d.volume.device = std::move(device);
  d.volume.network = network;
  if (mhl) d.mhl = "/media/ann/X/ascmhl/0001.mhl";
  return d;
}

// verified holds one flag per destination, matched by position, for the single file A.MOV; a false
// flag leaves that copy pending.
engine::Outcome outcome_with(std::vector<engine::DestResult> dests, std::vector<bool> verified) {
  engine::Outcome o;
  o.dests = std::move(dests);
  engine::FileResult f;
  f.rel = "A.MOV";
  for (bool v : verified) f.dests.push_back(v ? engine::DestState{engine::Verified{"h", false}} : engine::Pending{});
  o.files = {f};
  return o;
}

std::string iso(std::int64_t s) { return quenwick_offload::mhl_write::iso_utc(s); }

// Apart from the first case, each one spoils a single thing about the pair of drives, so a count
// of 1 shows that the other drive still counts.
TEST(SeparateVerifiedCopies, OneCountPerConfirmedDriveWithAVerifiedRecordedCopy) {
  struct Case {
    const char* what;
    std::vector<engine::DestResult> dests;
    std::vector<bool> verified;
    std::uint64_t want;
  } cases[] = {
      {"two drives", {dest("disk:a"), dest("disk:b")}, {true, true}, 2},
      {"two volumes of one disk", {dest("disk:a"), dest("disk:a")}, {true, true}, 1},
      {"network", {dest("net://nas/x", true), dest("disk:b")}, {true, true}, 1},
      {"no ASC MHL record", {dest("disk:a", false, false), dest("disk:b")}, {true, true}, 1},
      {"not verified", {dest("disk:a"), dest("disk:b")}, {true, false}, 1},
      {"memory volume", {dest(std::nullopt), dest("disk:b")}, {true, true}, 1},
      {"drive that can't be told", {dest("dev:8:16"), dest("disk:b")}, {true, true}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(separate_verified_copies(outcome_with(c.dests, c.verified)), c.want) << c.what;
  // With no files in the outcome, no copy is left unverified, so the drive still counts through
  // its ASC MHL record.
  engine::Outcome no_files;
  no_files.dests = {dest("disk:a")};
  EXPECT_EQ(separate_verified_copies(no_files), 1u);
}

// Each row to be dropped breaks a single rule, so a filter that stops working shows up as a wrong
// number of statuses.
TEST(CardStatuses, OnlyWholeVolumesDoneAndVerifiedEverywhereWithinTheDays) {
  TempDir dir;
  std::vector<HistoryRow> rows;
  auto add = [&](HistoryRow r) { rows.push_back(std::move(r)); };
  add(card_row("in", iso(kNow - 100)));
  auto folder = card_row("folder", iso(kNow - 100));
  folder.source = "/home/ann/Footage";
  add(folder);
  auto partial = card_row("partial", iso(kNow - 100));
  partial.verified_everywhere = 1;
  add(partial);
  auto empty = card_row("empty", iso(kNow - 100));
  // Zero equals zero, so comparing the two counts would let this row through; the separate test
  // for no files is what drops it.
  empty.files = empty.verified_everywhere = 0;
  add(empty);
  for (auto status : {Status::stopped, Status::failed, Status::running}) {
    // Putting a row whose id is already stored replaces it, so each status needs an id of its own.
    auto r = card_row(fmt::format("s{}", static_cast<int>(status)), iso(kNow - 100));
    r.status = status;
    add(r);
  }
  // Exactly 60 days old, which equals the cutoff and is kept; the next row is a day older and is
  // dropped.
  add(card_row("cutoff", iso(kNow - 60 * 86'400)));
  add(card_row("old", iso(kNow - 61 * 86'400)));
  // Read as a UTC time this lies within the days, about 27 minutes before kNow, so only the failed
  // parse can drop it.
  auto unparsed = card_row("unparsed", "2026-05-28 20:00:00");
  add(unparsed);
  for (const auto& r : rows) ASSERT_TRUE(put_row(dir.path(), r));

  auto got = card_statuses_at(dir.path(), 60, 500, kNow);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].time, iso(kNow - 100));
  EXPECT_EQ(got[1].time, iso(kNow - 60 * 86'400));
  EXPECT_TRUE(card_statuses_at(dir.path(), 60, 0, kNow).empty());
}

TEST(CardStatuses, LatestFirstStableAndCutAtMax) {
  TempDir dir;
  std::vector<HistoryRow> rows;
  // i / 2 gives each finished time to two rows, 300 different times in all. The 500 rows kept are
  // then 250 pairs, from offset 299 down to 50.
  for (int i = 0; i < 600; ++i) rows.push_back(card_row(fmt::format("r{}", i), iso(kNow - 1000 + i / 2)));
  ASSERT_TRUE(write_json(dir / "index.json", rows));
  auto got = card_statuses_at(dir.path(), 60, 500, kNow);
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got[0].time, iso(kNow - 1000 + 299));
  EXPECT_EQ(got[499].time, iso(kNow - 1000 + 50));
  // Equal times keep the history's order: "r598" stands before "r599" and so reads first.
  EXPECT_EQ(got[0].label, "A001");
}

TEST(CardStatuses, StatesCopiesAndTheJsonObject) {
  TempDir dir;
  auto safe = card_row("safe", iso(kNow - 10));
  auto warned = card_row("warned", iso(kNow - 20));
  // No outcome file is written for this row, so it shows the state and the copy count that come
  // from the row alone.
  auto gone = card_row("gone", iso(kNow - 30));
  auto unsafe = card_row("unsafe", iso(kNow - 40));
  unsafe.safe = false;
  auto changed = card_row("changed", iso(kNow - 50));
  safe.card_label = "Cam A";
  safe.volume_serial = "uuid:1";
  safe.evidence = CardEvidence{"Sony", std::nullopt, "123", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (const auto& r : {safe, warned, gone, unsafe, changed}) ASSERT_TRUE(put_row(dir.path(), r));
  // Both destinations name one disk, so the outcome counts a single copy where the row lists two
  // destinations.
  auto two = outcome_with({dest("disk:a"), dest("disk:a")}, {true, true});
  ASSERT_TRUE(write_json(dir / "safe.outcome.json", two));
  auto with_warnings = two;
  with_warnings.warnings = {"Read me."};
  ASSERT_TRUE(write_json(dir / "warned.outcome.json", with_warnings));
  ASSERT_TRUE(write_json(dir / "unsafe.outcome.json", two));
  auto card_changed = two;
  card_changed.card_changed = {"A.MOV"};
  ASSERT_TRUE(write_json(dir / "changed.outcome.json", card_changed));

  auto states = [&] {
    std::vector<std::string> out;
    for (const auto& s : card_statuses_at(dir.path(), 60, 10, kNow)) out.push_back(s.state);
    return out;
  };
  // The order follows the finished times: safe, warned, gone, unsafe, changed.
  EXPECT_EQ(states(), (std::vector<std::string>{"safeToFormat", "verified", "verified", "offloaded", "verified"}));
  // The acknowledgement is kept in the row and not in the outcome, so putting the row again is
  // enough to change the state.
  warned.acknowledged = true;
  ASSERT_TRUE(put_row(dir.path(), warned));
  EXPECT_EQ(states()[1], "safeToFormat");

  auto got = card_statuses_at(dir.path(), 60, 10, kNow);
  EXPECT_EQ(got[0].copies, 1u);  // two volumes of one disk
  EXPECT_EQ(got[2].copies, 2u);  // no outcome: the row's destinations
  EXPECT_EQ(quenwick_json::compact(got[0].to_json()),
            fmt::format(R"({{"cameraMake":"Sony","cameraSerial":"123","copies":1,"files":2,"label":"Cam A",)"
                        R"("roll":"Day1/A001","state":"safeToFormat","time":"{}","volumeSerial":"uuid:1"}})",
                        iso(kNow - 10)));
  // A value that isn't set leaves its key out altogether instead of writing a null.
  EXPECT_EQ(quenwick_json::compact(got[1].to_json()).find("volumeSerial"), std::string::npos);
  EXPECT_EQ(got[1].label, "A001");
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
