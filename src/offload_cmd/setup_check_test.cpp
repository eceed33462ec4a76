// The speed test: the verdict table, the speed rule, which card files are read, and drives on
// real tmpfs and ext4 loop mounts with the fault-injecting file access for what no device here
// does (a write failing half-way, a network volume, exact free space).
#include "offload_cmd/setup_check.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "fault_io.hpp"
#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "offload_cmd/mounts_testing.hpp"
#include "offload_cmd/speeds.hpp"
#include "offload_cmd/store.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_offload::testing::FaultIo;
using quenwick_offload::testing::Op;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using O = std::optional<double>;

TEST(Judge, VerdictsTonesAndAdviceWithStrictThresholds) {
  const std::optional<std::string> usb2 = "USB 2";
  struct Case {
    std::string kind;
    std::optional<std::string> note;
    O speed;
    Judgement want;
  } cases[] = {
      {"card", {}, {}, {"Not measured.", "warn", {}}},
      {"card", {}, 35, {"The cable or the port.", "bad",
                        "The card reads at about USB 2 speed (35 MB/s). Try the cable that came with it, plugged "
                        "straight into the computer (not a hub or adapter), then check again."}},
      {"drive", {}, 35, {"The cable or the port.", "bad",
                         "It writes at about USB 2 speed (35 MB/s). Try the cable that came with it, plugged straight "
                         "into the computer (not a hub or adapter), then check again."}},
      {"card", usb2, 70, {"The cable or the port.", "bad",
                          "Measured 70 MB/s, but connected at USB 2 speed: a better cable or port would make it faster."}},
      {"card", {}, 60, {"The card itself is the limit.", "warn",
                        "60 MB/s is about as fast as SD cards of this kind read; the reader and cable are fine."}},
      {"card", {}, 100.5, {"The card itself is the limit.", "warn",
                           "100 MB/s is about as fast as SD cards of this kind read; the reader and cable are fine."}},
      {"card", {}, 120, {"Fine.", "ok", {}}},
      {"drive", {}, 101.5, {"The drive itself.", "warn",
                            "102 MB/s: a spinning hard drive or a slow SSD. The connection isn't the problem."}},
      {"drive", {}, 250, {"Fine.", "ok", {}}},
  };
  for (const auto& c : cases) {
    // The speed goes only into the slot that belongs to the kind, so a judge reading the other
    // slot would answer "Not measured." and fail the case.
    auto got = c.kind == "card" ? judge(c.kind, c.note, c.speed, std::nullopt) : judge(c.kind, c.note, std::nullopt, c.speed);
    // -1 in a failure message stands for a case without a speed.
    EXPECT_EQ(got, c.want) << c.kind << " " << c.speed.value_or(-1);
  }
  // The own disk: a warned speed is fine for a copy; a slow link stays bad; unmeasured stays so.
  EXPECT_EQ(judge_drive({}, 180, true),
            (Judgement{"This computer's own disk.", "ok",
                       "180 MB/s in this test. Fine for a copy, but it isn't a separate drive you can take away."}));
  // The same 180 MB/s on a separate drive keeps judge's own verdict.
  EXPECT_EQ(judge_drive({}, 180, false).verdict, "The drive itself.");
  EXPECT_EQ(judge_drive({}, 40, true).tone, "bad");
  // Shares the tone "warn" with a slow drive, yet must not become the own-disk verdict.
  EXPECT_EQ(judge_drive({}, std::nullopt, true), (Judgement{"Not measured.", "warn", {}}));
}

TEST(SpeedOf, AtLeast32MiBInSomeTime) {
  // One byte short of the minimum; the next two lines have exactly enough bytes and differ only in
  // time.
  EXPECT_EQ(speed_of(33'554'431, 1.0), std::nullopt);
  EXPECT_EQ(speed_of(33'554'432, 0.0), std::nullopt);
  EXPECT_EQ(speed_of(33'554'432, 1.0), O(33.6));
  EXPECT_EQ(speed_of(100'050'000, 1.0), O(100.1));  // 100.05: the half goes away from zero
}

TEST(CardRead, TheTwentyLargestFilesAndNoSpeedBelow32MiB) {
  TempDir card;
  // Sizes run from 1,000 to 25,000 bytes, so 06 to 25 are the twenty largest. Together they hold
  // 310,000 bytes, far below 32 MiB, which is why no speed comes back although files were read.
  for (int i = 1; i <= 25; ++i) write_file(card / fmt::format("DCIM/{:02}.JPG", i), std::string(i * 1000, 'x'));
  // Larger than every photo, so it would sort to the front if the junk filter let it through.
  write_file(card / ".Spotlight-V100/big", std::string(100'000, 'x'));
  FaultIo io(real_io());
  EXPECT_EQ(check_card_read(io, card.path()), std::nullopt);
  EXPECT_EQ(io.count(Op::open_read), 20u);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(io.count(Op::open_read, card / fmt::format("DCIM/{:02}.JPG", i)), 0u) << i;
  // A card folder that isn't there gives no speed, not an error.
  EXPECT_EQ(check_card_read(io, card / "missing"), std::nullopt);
}

class SetupCheck : public testing::RealMounts {
 protected:
  // Matches by prefix, so a test file is found whatever number its name carries.
  std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().starts_with(".quenwick-speed-test")) out.push_back(e.path().string());
    return out;
  }
  fs::path records_ = dir_ / "records";
};

TEST_F(SetupCheck, DrivesOnRealMountsMeasuredStoredAndAlwaysCleanedUp) {
  // 2 GiB leaves room for the largest test file on both mounts.
  const fs::path master = tmpfs_at(media_ / "Master", "size=2g");
  const fs::path nas = tmpfs_at(media_ / "NAS", "size=2g");
  ASSERT_FALSE(ext4("Small").empty());
  const fs::path card = tmpfs("A001");
  // Five bytes are too few for a speed, so the card's row is fully predictable and can be compared
  // as text below.
  write_file(card / "DCIM/1.JPG", "small");
  auto src = source();
  FaultIo io(volume_io());
  io::VolumeInfo m;
  // A known id makes the key in the speed store predictable.
  m.volume_id = "uuid:master";
  io.set_volume(master, m);
  // Equal to kFreeNeeded; the check refuses only less, so this drive is still measured.
  io.set_free_space(master, 1'342'177'280);  // exactly enough
  io::VolumeInfo n;
  n.network = true;
  n.volume_id = "net://nas/share";
  io.set_volume(nas, n);

  // One drive for each way through the loop: a folder not made yet, a network volume, a mount with
  // too little space and a drive that isn't there.
  auto rows = setup_check(io, *src, records_, {card},
                          {master / "Day 1/A001", nas, media_ / "Small", media_ / "Gone/Roll"});
  // One card and four drives: failed devices have rows too, and the card's comes first.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(rows[0])),
            fmt::format(R"({{"path":"{}","name":"A001","kind":"card","linkNote":null,"readMbS":null,"writeMbS":null,)"
                        R"("readBackMbS":null,"verdict":"Not measured.","tone":"warn","advice":null}})",
                        card.string()));
  EXPECT_EQ(rows[1].name, "Master");
  ASSERT_TRUE(rows[1].write_mb_s);
  EXPECT_TRUE(rows[1].read_back_mb_s);
  // read_mb_s belongs to cards; a drive fills read_back_mb_s instead.
  EXPECT_EQ(rows[1].read_mb_s, std::nullopt);
  // The exact verdict depends on how fast the machine is, so only "Not measured." is ruled out.
  EXPECT_NE(rows[1].verdict, "Not measured.");
  EXPECT_TRUE(rows[2].write_mb_s);
  EXPECT_EQ(rows[3].advice, "Too little free space for the test file.");
  EXPECT_EQ(rows[3].verdict, "Not measured.");
  // The parent folder exists, so without the missing-drive check the test would have climbed there
  // and measured it.
  EXPECT_EQ(rows[4].advice, "This drive isn't there: Gone isn't plugged in or mounted.");
  for (const auto& folder : {master, nas, media_ / "Small"}) EXPECT_TRUE(leftovers(folder).empty()) << folder;
  // The test ran in Master itself and didn't create the destination.
  EXPECT_FALSE(fs::exists(master / "Day 1"));

  // Only the drive that isn't a network volume is stored.
  auto stored = speeds_get(records_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->first, "uuid:master");
  EXPECT_EQ(stored.begin()->second.write_mb_s, rows[1].write_mb_s);
  EXPECT_EQ(stored.begin()->second.name, "Master");

  // A write failing half-way: no speeds, no test file, nothing stored.
  const std::string before = read_file(records_ / "speeds.json");
  const fs::path test_file = master / fmt::format(".quenwick-speed-test-{}.tmp", ::getpid());
  // 40 MiB is five full chunks, already past the 32 MiB minimum: without the early return on an
  // error there would be enough bytes for a speed.
  io.fail_write_at(test_file, 40 << 20, quenwick_offload::testing::enospc());
  rows = setup_check(io, *src, records_, {}, {master});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].verdict, "Not measured.");
  EXPECT_EQ(rows[0].tone, "warn");
  EXPECT_EQ(rows[0].advice, "Couldn't write the test file: No space left on device (os error 28)");
  EXPECT_EQ(rows[0].write_mb_s, std::nullopt);
  EXPECT_TRUE(leftovers(master).empty());
  // A failed drive never enters the measured list, so the store isn't written at all.
  EXPECT_EQ(read_file(records_ / "speeds.json"), before);

  // Someone's file at the test file's name is left as it was; the test takes the next name.
  { std::ofstream(test_file) << "theirs"; }
  rows = setup_check(io, *src, records_, {}, {master});
  ASSERT_EQ(rows.size(), 1u);
  // On failure the advice is printed, since it holds the reason the drive wasn't measured.
  EXPECT_TRUE(rows[0].write_mb_s.has_value()) << rows[0].advice.value_or("");
  EXPECT_EQ(read_file(test_file), "theirs");
  // leftovers goes by prefix and would count this file as well.
  fs::remove(test_file);
  EXPECT_TRUE(leftovers(master).empty());
}

// Runs the registered command instead of calling setup_check, so its arguments are covered too.
TEST(SetupCheckCommand, EmptyListsTouchNothingAndPathsAreChecked) {
  quenwick_lib::testing::TempHome home;
  quenwick_lib::testing::AppWith app{register_offload_more_commands};
  auto got = quenwick_lib::testing::call(app, "offload_setup_check", {{"sources", Json::array()}, {"dests", Json::array()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json::array());
  // With nothing measured, speeds_put isn't reached and no store file appears.
  EXPECT_FALSE(fs::exists(*offload_store() / "speeds.json"));
  // "/a" passes as a full path and "b" doesn't; the error names the one at fault.
  EXPECT_EQ(quenwick_lib::testing::call(app, "offload_setup_check", {{"sources", {"/a"}}, {"dests", {"b"}}}).error(),
            "Not a full file path: b");
  // Both lists are required: leaving out "dests" is an error, not an empty list.
  EXPECT_FALSE(quenwick_lib::testing::call(app, "offload_setup_check", {{"sources", Json::array()}}));
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
