/*
 * Pins down how a finished or interrupted offload is judged and reported: the format verdict, the
 * alerts, the speeds, the work figure and two text helpers. The SafeToFormat cases build an
 * Outcome by hand from `dest` and `file`, then compare the whole list of reasons, so wording,
 * plural and order are all part of what is checked. Nothing here touches a disk, since the paths
 * and device names are only strings.
 */
#include "quenwick_offload/outcome.hpp"

#include <gtest/gtest.h>

namespace quenwick_offload::engine {
namespace {

using Reasons = std::vector<std::string>;

// Success becomes an empty list, so cases that expect success ask `safe_to_format` directly
// instead of comparing lists.
Reasons reasons_of(const Outcome& o, std::uint64_t needed) {
  auto r = o.safe_to_format(needed);
  return r ? Reasons{} : r.error();
}

// The defaults give a destination that can count as a copy. Only a "disk:" name is marked
// physical, so "net:x" and "x" are not.
DestResult dest(std::string device, bool with_mhl = true, bool network = false) {
  DestResult d;
  d.path = "/media/" + device;
  d.volume.device = device;
  d.volume.network = network;
  d.volume.physical = device.starts_with("disk:");
  if (with_mhl) d.mhl = "/media/" + device + "/ascmhl/0001.mhl";
  return d;
}

FileResult file(std::vector<DestState> states, bool source_verified = true) {
  return FileResult{"f", 1, "h", source_verified, std::move(states)};
}

TEST(SafeToFormat, StoppedRunWithNothingGivesTwoReasons) {
  Outcome o;
  o.cancelled = true;
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(reasons_of(o, 2), (Reasons{"The offload was stopped before it finished.",
                                       "0 complete verified copies on separate drives; 2 needed."}));
}

TEST(SafeToFormat, TwoCompleteCopiesOnTwoDrivesAreSafe) {
  Outcome o;
  o.dests = {dest("disk:a"), dest("disk:b")};
  // The flag in Verified differs between the two states, yet both copies count.
  o.files = {file({Verified{"h", false}, Verified{"h", true}})};
  EXPECT_TRUE(o.safe_to_format(2));
}

TEST(SafeToFormat, FoldersOnOneDriveCountOnce) {
  Outcome o;
  // Both folders are complete, but the same device name makes them one drive: 2 copies, counted as
  // 1.
  o.dests = {dest("disk:a"), dest("disk:a")};
  o.files = {file({Verified{"h", false}, Verified{"h", false}})};
  EXPECT_EQ(reasons_of(o, 2), Reasons{"1 complete verified copy on separate drives; 2 needed."});
}

TEST(SafeToFormat, NetworkMissingDeviceAndMissingMhlNeverCount) {
  Outcome o;
  DestResult no_device = dest("x");
  no_device.volume.device.reset();
  o.dests = {dest("net:x", true, true), no_device, dest("disk:c", false)};
  o.files = {file({Verified{"h", false}, Verified{"h", false}, Verified{"h", false}})};
  EXPECT_EQ(reasons_of(o, 1), Reasons{"0 complete verified copies on separate drives; 1 needed."});
  // Needing 0 copies drops only the count; the file must still be verified somewhere, and a
  // destination that never counts is enough for that.
  EXPECT_TRUE(o.safe_to_format(0));
}

TEST(SafeToFormat, NoFilesAndNoMhlIsNotSafe) {
  Outcome o;
  o.dests = {dest("disk:a", false)};
  EXPECT_EQ(reasons_of(o, 1), Reasons{"0 complete verified copies on separate drives; 1 needed."});
}

TEST(SafeToFormat, FilesVerifiedNowhereAndNotReread) {
  Outcome o;
  o.full_verify = true;
  o.dests = {dest("disk:a"), dest("disk:b")};
  // The first file and "g" (no states at all) are verified nowhere, which gives 2; the first two
  // have `source_verified` false, which gives the other 2. Neither drive holds every file, so 0
  // copies are complete.
  o.files = {file({Failed{"x"}, Pending{}}, false), file({Verified{"h", false}, Pending{}}, false),
             FileResult{"g", 1, std::nullopt, true, {}}};
  o.card_changed = {"+ a", "- b"};
  EXPECT_EQ(reasons_of(o, 1), (Reasons{"2 files not verified on any drive.", "2 files not re-read from the card.",
                                       "0 complete verified copies on separate drives; 1 needed.",
                                       "The card changed while it was copied (2)."}));
  // Only the first file is left. It is still not re-read, but without `full_verify` that is no
  // longer a reason.
  o.files.pop_back();
  o.files.pop_back();
  o.full_verify = false;
  o.card_changed.clear();
  EXPECT_EQ(reasons_of(o, 0), Reasons{"1 file not verified on any drive."});
}

TEST(Alerts, StoppedDestinationsAndTheCard) {
  Plan plan;
  plan.dests = {"/media/a", "/media/b"};
  // Entries pair with `plan.dests` by index. The trailing stops are cut so that the sentence can
  // add its own.
  std::vector<std::optional<std::string>> stopped = {"gone...", std::nullopt};
  EXPECT_EQ(alerts_of(plan, stopped, false),
            Reasons{"/media/a has stopped: gone. The copies to the other drives carry on; this one can be resumed "
                    "when it's back."});
  // With no destination left running, the advice changes for both, including the one that stopped
  // earlier.
  stopped[1] = "full.";
  EXPECT_EQ(alerts_of(plan, stopped, true),
            (Reasons{"/media/a has stopped: gone. No drive is left to copy to, so nothing more is copied; Resume once "
                     "the drives are sorted out.",
                     "/media/b has stopped: full. No drive is left to copy to, so nothing more is copied; Resume once "
                     "the drives are sorted out.",
                     "The card was taken out (or its reader unplugged). Copying stops after the files already read; "
                     "put it back and Resume."}));
  EXPECT_TRUE(alerts_of(plan, std::vector<std::optional<std::string>>(2), false).empty());
}

TEST(Speeds, FiguresNeedSixtyFourMebibytes) {
  EXPECT_FALSE(mb_per_s(67'108'863, 1'000'000'000));
  // 64 MiB is 67,108,864 bytes; over one second that is 67.108864 million bytes, shown to one
  // decimal. One byte less gives no figure.
  EXPECT_EQ(mb_per_s(67'108'864, 1'000'000'000), 67.1);
  EXPECT_FALSE(mb_per_s(1ULL << 40, 0));
  // Bytes times 10^9 would be 1.2 × 10^20 here, past what 64 bits hold, so a plain integer product
  // would give a wrong speed.
  EXPECT_EQ(mb_per_s(120'000'000'000ULL, 1'000'000'000'000ULL), 120.0);
  EXPECT_EQ(mb_per_s(100'050'000, 1'000'000'000), 100.1);  // 100.05 rounds half away from zero

  Stats stats(2);
  stats.card_bytes = 200'000'000;
  stats.card_nanos = 1'000'000'000;
  stats.write[0].add(100'000'000, 500'000'000);
  // One byte in one nanosecond would read as 1000 MB/s; the size threshold keeps such a figure
  // out.
  stats.read_back[1].add(1, 1);
  Speeds s = stats.speeds();
  EXPECT_EQ(s.card_read_mb_s, 200.0);
  ASSERT_EQ(s.dests.size(), 2u);
  EXPECT_EQ(s.dests[0].write_mb_s, 200.0);
  EXPECT_FALSE(s.dests[0].read_back_mb_s);
  EXPECT_FALSE(s.dests[1].read_back_mb_s);
  EXPECT_FALSE(s.overlapped);
}

TEST(Credit, WorkFigure) {
  Credit c(1, 10);
  Progress p;
  p.total_bytes = 100;
  p.work_total = 200;
  p.done_bytes = 10;
  p.phase = "copying";
  c.copied += 50;
  EXPECT_EQ(c.apply(p).work_done, 70u);  // 60 copied + 10 verified
  c.copied += 500;
  c.verified += 500;
  // The credit now far exceeds the total, and the figure stops at `work_total`.
  EXPECT_EQ(c.apply(p).work_done, 200u);
  EXPECT_EQ(c.apply(p).phase, "copying");
  Progress empty;
  EXPECT_EQ(Credit(0, 0).apply(empty).work_done, 0u);
  empty.work_total = 0;
  Progress done = p;
  done.done_bytes = 100;
  // With nothing credited on top, `done_bytes` equal to `total_bytes` already gives the full 200.
  EXPECT_EQ(Credit(1, 0).apply(done).work_done, 200u);
}

TEST(Texts, PluralAndStops) {
  EXPECT_EQ(plural(1), "");
  EXPECT_EQ(plural(0), "s");
  EXPECT_EQ(without_trailing_stops("a.b..."), "a.b");
  // Text made only of stops must end up empty, not run past its front.
  EXPECT_EQ(without_trailing_stops("..."), "");
}

}  // namespace
}  // namespace quenwick_offload::engine
