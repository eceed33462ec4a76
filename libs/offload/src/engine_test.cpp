// The engine run end to end over real folders, with faults made through the fault-injecting Io:
// every copy verified, records on every destination, resume after a stop or a killed process, and
// the faults a card, a drive or another program can cause.
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/ranges.h>

#include "engine_test_support.hpp"
#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/mhl_write.hpp"

namespace quenwick_offload::engine::test {
namespace {

using quenwick_offload::testing::eio;
using quenwick_base::testing::write_file;

// The child role of the crash tests: "<root>|<files done before the kill>|<kill mid-file>". The
// child runs the offload of the rig below <root> and kills itself with SIGKILL at that point.
const bool child_role = [] {
  const char* role = std::getenv("QUENWICK_ENGINE_CHILD");
  if (role == nullptr) return false;
  const std::string text = role;
  const auto a = text.find('|'), b = text.rfind('|');
  const fs::path root = text.substr(0, a);
  const std::uint64_t after = std::stoull(text.substr(a + 1, b - a - 1));
  const bool mid_file = text.substr(b + 1) == "1";
  Rig rig(2, camera_card(), root);
  rig.io.say_drive_sync(true);  // killed while its small copies wait for their drive's sync
  rig.hook = [&](const Progress& p) {
    if (p.phase != kPhaseCopying || p.done_files < after) return;
    // Mid-file: the card reader is eight chunks into a large file of the second batch, so the
    // writers, never more than four chunks behind, hold part files of that batch.
    if (!mid_file) raise(SIGKILL);
    if (p.file == "PRIVATE/M4ROOT/CLIP/C0001.MP4" && p.work_done > 2 * 480'001 + 65'536 + 8 * 65'536) raise(SIGKILL);
  };
  fs::remove_all(root / "CARD");
  make_card(root / "CARD", rig.card_files);
  (void)rig.go();
  _exit(3);  // not killed: the parent reports it
}();

std::size_t count_records(const std::vector<journal::Record>& records, std::size_t kind) {
  return static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [kind](const journal::Record& r) { return r.index() == kind; }));
}

void expect_copies_equal_card(const Rig& rig, std::size_t d) {
  for (const auto& f : rig.card_files) {
    EXPECT_EQ(contents(rig.on_dest(d, f.rel)), contents(rig.on_card(f.rel))) << f.rel << " on " << d;
  }
}

const std::string kBig = "PRIVATE/M4ROOT/CLIP/C0001.MP4";

// ---- The whole run -----------------------------------------------------------------------------

class WholeRun : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WholeRun, EveryCopyVerifiedWithRecordsOnEveryDestination) {
  const std::size_t dests = GetParam();
  Rig rig(dests);
  write_file(rig.on_card(".DS_Store"), "junk");
  write_file(rig.on_card("DCIM/._IMG_0001.CR3"), "junk");
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();

  EXPECT_FALSE(outcome->cancelled);
  EXPECT_TRUE(outcome->card_changed.empty());
  ASSERT_EQ(outcome->files.size(), rig.card_files.size());
  for (std::size_t d = 0; d < dests; ++d) {
    EXPECT_EQ(verified_on(*outcome, d), rig.card_files.size());
    EXPECT_EQ(outcome->dests[d].verified_files, rig.card_files.size());
    EXPECT_FALSE(outcome->dests[d].stopped);
    expect_copies_equal_card(rig, d);
    EXPECT_TRUE(part_files(rig.plan.dests[d]).empty());
    EXPECT_EQ(fs::last_write_time(rig.on_dest(d, "README.TXT")), fs::last_write_time(rig.on_card("README.TXT")));

    // One generation, valid against the published schemas, listing every file.
    const auto gens = generations(rig.plan.dests[d]);
    ASSERT_EQ(gens.size(), 1u);
    EXPECT_EQ(outcome->dests[d].mhl, io::display(gens[0]));
    EXPECT_EQ(hash_entries(gens[0]), rig.card_files.size());
    EXPECT_TRUE(validates(gens[0], "ASCMHL.xsd")) << gens[0];
    EXPECT_TRUE(validates(rig.plan.dests[d] / "ascmhl" / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));

    // The outcome and the journal as it stood before this run's done record.
    const fs::path reports = rig.plan.dests[d] / "Quenwick Offload";
    auto saved = read_outcome(contents(reports / "offload-T1.json"));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->files.size(), outcome->files.size());
    const std::string copy = contents(reports / "offload-T1.journal.jsonl");
    EXPECT_EQ(copy.find("\"t\":\"done\""), std::string::npos);
    EXPECT_TRUE(contents(rig.plan.journal).starts_with(copy));
  }
  for (const auto& f : outcome->files) EXPECT_TRUE(f.source_hash) << f.rel;

  const auto records = rig.journal_records();
  EXPECT_EQ(count_records(records, 0), 1u);                                   // start
  EXPECT_EQ(count_records(records, 1), dests * rig.card_files.size());        // verified
  EXPECT_EQ(count_records(records, 5), dests);                                // mhl
  EXPECT_TRUE(std::holds_alternative<journal::Done>(records.back()));
  ASSERT_EQ(outcome->notes.size(), 1u);
  // The junk named by what it is, not by the camera folder that held it; the manifests say so too.
  EXPECT_EQ(outcome->notes[0], "2 files the computer keeps on the card (.DS_Store, ._*) left out: they aren't the camera's.");
  for (std::size_t d = 0; d < dests; ++d) {
    EXPECT_NE(contents(generations(rig.plan.dests[d])[0]).find("      <pattern>._*</pattern>\n    </ignore>"),
              std::string::npos);
  }
  EXPECT_EQ(rig.last.phase, kPhaseDone);
  EXPECT_EQ(rig.last.done_files, rig.card_files.size());
  EXPECT_EQ(rig.last.work_done, rig.last.work_total);
  ASSERT_GE(rig.phases.size(), 4u);
  EXPECT_EQ(rig.phases.front(), kPhaseCopying);
  const std::vector<std::string> ending{"checking the card", "writing records", "done"};
  EXPECT_EQ(std::vector<std::string>(rig.phases.end() - 3, rig.phases.end()), ending);
}

INSTANTIATE_TEST_SUITE_P(Destinations, WholeRun, ::testing::Values(2u, 3u));

TEST(WholeRun, OverlappedReadBackGivesTheSameResult) {
  Rig rig(2);
  rig.limits.overlap = OverlapMode::always;
  rig.limits.batch_files = 2;
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->speeds->overlapped);
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(verified_on(*outcome, d), rig.card_files.size());
    expect_copies_equal_card(rig, d);
  }
}

// A batch's verified copies take their names while the next batch is copied: the run's thread
// doesn't wait for the renames. The journal still hears of a copy only once it has its name, and
// of a batch before the next one is read back.
TEST(WholeRun, ABatchsCopiesTakeTheirNamesBesideTheNextBatchsCopy) {
  Rig rig(1);
  rig.limits.overlap = OverlapMode::never;
  const std::string first = "DCIM/100CANON/IMG_0001.CR3", next = "DCIM/101CANON/IMG_0101.CR3";  // batches 1 and 2
  std::mutex lock;
  std::condition_variable changed;
  bool next_copying = false, waited_out = false;
  rig.io.on(Op::create_new, [&](const io::Path& p) {
    if (!p.string().ends_with(next + ".quenwick-part")) return;
    std::lock_guard guard(lock);
    next_copying = true;
    changed.notify_all();
  });
  // The first batch's first rename waits for the next batch's copy: a run that waited for the
  // renames before copying on would never get there.
  rig.io.on(Op::rename_noreplace, [&](const io::Path& p) {
    if (!p.string().ends_with(first)) return;
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, std::chrono::seconds(60), [&] { return next_copying; })) waited_out = true;
  });
  io::RealIo real;
  auto journalled = [&] {
    std::set<std::string> out;
    for (const auto& r : journal::read_records(real, rig.plan.journal)) {
      if (const auto* v = std::get_if<journal::Verified>(&r)) out.insert(v->rel);
    }
    return out;
  };
  auto named = [&] {
    std::set<std::string> out;
    for (const auto& f : rig.card_files) {
      if (fs::exists(rig.on_dest(0, f.rel))) out.insert(f.rel);
    }
    return out;
  };
  // At each append: what the journal listed before it, and which copies had their names.
  std::vector<std::pair<std::set<std::string>, std::set<std::string>>> appends;
  rig.io.on(Op::append_sync, [&](const io::Path& p) {
    if (p == rig.plan.journal) appends.emplace_back(journalled(), named());
  });
  std::atomic<bool> read_before_journalled{false};
  rig.io.on(Op::open_read, [&](const io::Path& p) {
    if (p.string().ends_with(next + ".quenwick-part") && !journalled().contains(first)) read_before_journalled = true;
  });

  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(waited_out) << "the first batch's renames held up the next batch's copy";
  EXPECT_FALSE(read_before_journalled.load()) << "the next batch was read back before the first was journalled";
  appends.emplace_back(journalled(), named());
  for (std::size_t k = 0; k + 1 < appends.size(); ++k) {
    for (const auto& rel : appends[k + 1].first) {
      if (!appends[k].first.contains(rel)) {
        EXPECT_TRUE(appends[k].second.contains(rel)) << rel << " journalled before its rename";
      }
    }
  }
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  expect_copies_equal_card(rig, 0);
}

// Where a copy's own sync puts it on the medium, a large copy is read back as soon as that sync
// has returned, before the batch's drive flush, and never while the sync is still going on; where
// it doesn't, no copy is read back before its drive's flush. The outcome is the same either way.
TEST(WholeRun, LargeCopiesAreReadBackOnceTheirOwnSyncHasReturned) {
  const std::string first = "DCIM/100CANON/IMG_0001.CR3", clip = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
  for (const bool reach : {false, true}) {
    SCOPED_TRACE(reach ? "syncs reach the medium" : "only the flush does");
    Rig rig(2);
    on_separate_drives(rig);
    rig.limits.overlap = OverlapMode::automatic;
    rig.limits.batch_files = 64;  // the whole card in one batch
    rig.io.say_syncs_reach_medium(reach);
    const auto part = [&](const std::string& rel) { return rig.on_dest(0, rel).string() + std::string(io::kPartSuffix); };
    // The clip's copy syncs slowly, which also holds the batch's end back: where copies are read
    // back once their own sync has returned, until the first copy's read-back has begun.
    std::mutex lock;
    std::condition_variable first_opened;
    bool syncing = false, synced = false, read_while_syncing = false, read_before_sync = false, first_opened_yet = false;
    rig.io.on(Op::sync, [&](const io::Path& path) {
      if (path != part(clip)) return;
      {
        std::unique_lock guard(lock);
        syncing = true;
        if (reach) first_opened.wait_for(guard, std::chrono::seconds(60), [&] { return first_opened_yet; });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // and a while more
      std::lock_guard guard(lock);
      syncing = false;
      synced = true;  // the sync itself follows at once
    });
    rig.io.on(Op::open_read, [&](const io::Path& path) {
      std::lock_guard guard(lock);
      if (path == part(first)) {
        first_opened_yet = true;
        first_opened.notify_all();
      }
      if (path != part(clip)) return;
      read_while_syncing = read_while_syncing || syncing;
      read_before_sync = read_before_sync || !synced;
    });
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    for (std::size_t d = 0; d < 2; ++d) {
      EXPECT_EQ(verified_on(*outcome, d), rig.card_files.size());
      expect_copies_equal_card(rig, d);
    }
    EXPECT_FALSE(read_while_syncing);
    EXPECT_FALSE(read_before_sync);
    const auto log = rig.io.log();
    const auto flush = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("full_flush "); });
    ASSERT_NE(flush, log.end());
    const auto first_read = std::find(log.begin(), log.end(), "open_read " + part(first));
    ASSERT_NE(first_read, log.end());
    EXPECT_EQ(first_read < flush, reach);
    if (!reach) {
      EXPECT_EQ(std::find_if(log.begin(), flush, [](const std::string& l) {
                  return l.starts_with("open_read ") && l.ends_with(io::kPartSuffix);
                }),
                flush);
    }
  }
}

// Where a drive can be made durable as a whole, the copies of files within one chunk get no sync
// of their own: one sync of their drive at the batch's end stands for them all, and comes before
// any of them is read back. Larger copies are still synced each by itself.
TEST(WholeRun, SmallCopiesAreMadeDurableByOneSyncOfTheirDriveBeforeAnyIsReadBack) {
  Rig rig(2);
  if (!rig.real.open_drive_sync(rig.tmp.path())) GTEST_SKIP() << "the temporary folder is in memory";
  rig.limits.batch_files = 64;  // the whole card in one batch
  rig.io.say_drive_sync(true);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  const auto log = rig.io.log();
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(verified_on(*outcome, d), rig.card_files.size());
    expect_copies_equal_card(rig, d);
    EXPECT_EQ(rig.io.count(Op::drive_sync, rig.plan.dests[d]), 1u);
    const auto synced = std::find(log.begin(), log.end(), "drive_sync " + rig.plan.dests[d].string());
    for (const auto& f : rig.card_files) {
      const std::string part = rig.on_dest(d, f.rel).string() + std::string(io::kPartSuffix);
      const auto read = std::find(log.begin(), log.end(), "open_read " + part);
      ASSERT_NE(read, log.end()) << part;
      EXPECT_LT(synced, read) << part;
      EXPECT_EQ(rig.io.count(Op::sync, part), f.size < kTestChunk ? 0u : 1u) << part;
    }
  }
}

// A drive whose sync fails fails the small copies it was for, as a failed sync of each would, and
// nothing on the other drive; a second try copies them again and syncs them with their drive again.
TEST(WholeRun, ADriveWhoseSyncFailedFailsItsSmallCopiesThere) {
  for (const std::uint32_t tries : {1u, 2u}) {
    SCOPED_TRACE(fmt::format("{} tries", tries));
    Rig rig(2);
    if (!rig.real.open_drive_sync(rig.tmp.path())) GTEST_SKIP() << "the temporary folder is in memory";
    rig.limits.batch_files = 64;
    rig.limits.max_tries = tries;
    rig.limits.fail_limit = 10;  // three failed copies in a row would stop the drive
    rig.io.say_drive_sync(true);
    rig.io.fail(Op::drive_sync, rig.plan.dests[0], eio(), 1);
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(verified_on(*outcome, 1), rig.card_files.size());
    for (std::size_t i = 0; i < rig.card_files.size(); ++i) {
      const bool small = rig.card_files[i].size < kTestChunk;
      const std::string reason = reason_of(outcome->files.at(i).dests.at(0));
      if (small && tries == 1) {
        EXPECT_EQ(reason, "couldn't flush to the drive: Input/output error (os error 5)") << rig.card_files[i].rel;
        EXPECT_FALSE(fs::exists(rig.on_dest(0, rig.card_files[i].rel)));
      } else {
        EXPECT_EQ(reason, "verified") << rig.card_files[i].rel;
      }
    }
    EXPECT_EQ(rig.io.count(Op::drive_sync, rig.plan.dests[0]), tries);
    EXPECT_TRUE(part_files(rig.plan.dests[0]).empty());
  }
}

// A large copy whose sync fails is never read back: it fails there like a failed write and its
// next try is copied and read back as any other.
TEST(WholeRun, ALargeCopyWhoseSyncFailedIsNeverReadBack) {
  const std::string clip = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
  Rig rig(2);
  on_separate_drives(rig);
  rig.limits.overlap = OverlapMode::automatic;
  rig.limits.batch_files = 64;
  rig.io.say_syncs_reach_medium(true);
  const io::Path part = rig.on_dest(0, clip).string() + std::string(io::kPartSuffix);
  rig.io.fail(Op::sync, part, quenwick_offload::testing::eio(), 1);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(rig.io.count(Op::create_new, part), 2u);
  EXPECT_EQ(rig.io.count(Op::open_read, part), 1u);  // the second copy's read-back only
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(verified_on(*outcome, d), rig.card_files.size());
    expect_copies_equal_card(rig, d);
  }
}

TEST(WholeRun, FullVerificationReadsTheCardTwice) {
  Rig rig(2);
  rig.plan.full_verify = true;
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  for (const auto& f : outcome->files) EXPECT_TRUE(f.source_verified) << f.rel;
  EXPECT_EQ(count_records(rig.journal_records(), 2), rig.card_files.size());
  EXPECT_EQ(rig.io.count(Op::open_read, rig.on_card("README.TXT")), 2u);
}

// ---- Checks before anything is written -----------------------------------------------------------

TEST(PlanChecks, RefusedPlansWriteNoJournal) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> change;
    std::string error;
  };
  const std::vector<Case> cases{
      {"no destination", [](Rig& r) { r.plan.dests.clear(); }, "No destination chosen."},
      {"inside the card", [](Rig& r) { r.plan.dests[1] = r.plan.source / "backup"; },
       "A destination can't be inside the card, or the card inside a destination: {card}/backup"},
      {"card inside", [](Rig& r) { r.plan.dests[1] = r.plan.source.parent_path(); },
       "A destination can't be inside the card, or the card inside a destination: {root}"},
      {"card through a link", [](Rig& r) {
         fs::create_directory_symlink(r.plan.source, r.tmp / "cardlink");
         r.plan.dests[1] = r.tmp / "cardlink" / "x";
       },
       "A destination can't be inside the card, or the card inside a destination: {root}/cardlink/x"},
      {"twice", [](Rig& r) { r.plan.dests[1] = r.plan.dests[0] / "." ; },
       "{root}/DRIVE1/Shoot/. is chosen twice as a destination."},
      {"nested", [](Rig& r) { r.plan.dests[1] = r.plan.dests[0] / "inner"; },
       "A destination can't be inside another: {root}/DRIVE1/Shoot/inner is inside {root}/DRIVE1/Shoot"},
      {"files gone", [](Rig& r) {
         r.plan.files = std::vector<std::string>{"README.TXT", "Z.MOV", "B.MOV", "A.MOV", "C.MOV"};
       },
       "4 of the files to copy aren't in {card} any more (A.MOV, B.MOV, C.MOV, …). Nothing was copied."},
      {"card missing", [](Rig& r) { fs::remove_all(r.plan.source); },
       "Couldn't read the card: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    Rig rig(2);
    c.change(rig);
    std::string want = c.error;
    for (auto [key, value] : {std::pair{std::string("{card}"), rig.plan.source.string()},
                              std::pair{std::string("{root}"), rig.tmp.path().string()}}) {
      for (auto at = want.find(key); at != std::string::npos; at = want.find(key)) want.replace(at, key.size(), value);
    }
    auto outcome = rig.go();
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), want) << c.name;
    EXPECT_FALSE(fs::exists(rig.plan.journal)) << c.name;
  }
}

// The id and the report folder come from outside: nothing may be written outside the destination.
TEST(PlanChecks, AnIdOrReportFolderThatLeavesTheDestinationIsRefused) {
  struct Case {
    std::string id, report_folder, error;
  } cases[] = {
      {"../../T1", "Quenwick Offload", "The offload's id can't name a file: \"../../T1\""},
      {"a/b", "Quenwick Offload", "The offload's id can't name a file: \"a/b\""},
      {"", "Quenwick Offload", "The offload's id can't name a file: \"\""},
      {"T1", "../Outside", "The report folder must be a folder inside each destination: \"../Outside\""},
      {"T1", "/etc", "The report folder must be a folder inside each destination: \"/etc\""},
  };
  for (const auto& c : cases) {
    Rig rig(1);
    rig.plan.id = c.id;
    rig.plan.report_folder = c.report_folder;
    auto outcome = rig.go();
    ASSERT_FALSE(outcome) << c.id << " " << c.report_folder;
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_FALSE(fs::exists(rig.plan.journal));
    EXPECT_FALSE(fs::exists(rig.plan.dests[0]));
  }
}

TEST(PlanChecks, FolderBesideTheCardIsAccepted) {
  Rig rig(1);
  rig.plan.dests[0] = rig.tmp / "CARD2";
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
}

TEST(PlanChecks, JournalOfAnotherOffloadOrChangedCardIsRefused) {
  Rig rig(2);
  ASSERT_TRUE(rig.go());
  const std::string before = contents(rig.plan.journal);

  Plan other = rig.plan;
  other.id = "T2";
  std::atomic<bool> stop{false};
  auto refused = run(rig.io, other, rig.limits, [](const Progress&) {}, stop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This journal belongs to a different offload.");

  write_file(rig.on_card("DCIM/100CANON/IMG_0004.CR3"), "new");
  fs::remove(rig.on_card("README.TXT"));
  auto changed = rig.go();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "The card has changed since this offload started (+ DCIM/100CANON/IMG_0004.CR3, - README.TXT). Start a new "
            "offload of this card.");
  EXPECT_EQ(contents(rig.plan.journal), before);
}

// Drives that can't take the card are stopped before anything is copied, each with its reason.
TEST(PlanChecks, EveryDriveStoppedByTheChecksCopiesNothing) {
  Rig rig(2);
  rig.io.fake_size(rig.on_card(kBig), 5'000'000'000ULL);
  rig.io.set_volume(rig.plan.dests[0], io::VolumeInfo{"disk:usb-A", true, false, "vfat", std::nullopt, std::nullopt});
  rig.io.set_free_space(rig.plan.dests[1].parent_path(), 1'000'000);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(rig.phases.front(), kPhaseNoDrive);
  EXPECT_FALSE(outcome->cancelled);
  EXPECT_EQ(rig.io.count(Op::create_new), 0u);
  const std::string fat = fmt::format(
      "This drive's file system (vfat) can't hold files of 4 GB or more, and {} is 5.0 GB.", kBig);
  EXPECT_EQ(outcome->dests[0].stopped, fat);
  EXPECT_TRUE(outcome->dests[1].stopped->starts_with("Not enough space: 5.1 GB needed, 0.0 GB free."));
  EXPECT_NE(std::find(outcome->warnings.begin(), outcome->warnings.end(),
                      fmt::format("No drive could take this card, so nothing was copied. {}: {}; {}: {}.",
                                  rig.plan.dests[0].string(), without_trailing_stops(fat), rig.plan.dests[1].string(),
                                  without_trailing_stops(*outcome->dests[1].stopped))),
            outcome->warnings.end());
  EXPECT_EQ(count_records(rig.journal_records(), 4), 2u);  // destStopped
  // Nothing was copied, and the progress never says otherwise.
  EXPECT_EQ(rig.last.done_files, 0u);
  EXPECT_LT(rig.last.work_done, rig.last.work_total);
}

// A file retried on two destinations counts once: done never passes the total.
TEST(WholeRun, ProgressNeverCountsPastTheTotal) {
  Rig rig(2);
  rig.io.fail_write_at(rig.on_dest(0, kBig + ".quenwick-part"), 100'000, eio(), 1);
  rig.io.fail_write_at(rig.on_dest(1, kBig + ".quenwick-part"), 200'000, eio(), 1);
  bool past = false;
  rig.hook = [&](const Progress& p) {
    past = past || p.done_files > p.total_files || p.done_bytes > p.total_bytes || p.work_done > p.work_total;
  };
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_EQ(verified_on(*outcome, 1), rig.card_files.size());
  EXPECT_FALSE(past);
  EXPECT_EQ(rig.last.done_files, rig.last.total_files);
}

TEST(PlanChecks, StopFlagSetBeforeTheRunGivesAResumableCancelledOutcome) {
  Rig rig(2);
  rig.stop = true;
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(rig.io.count(Op::create_new), 0u);
  const auto records = rig.journal_records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(std::holds_alternative<journal::Start>(records.front()));
  EXPECT_EQ(count_records(records, 6), 0u);  // no done record
}

// The card listed again after copying is compared with its listing at the start: of a new run,
// and of a run resumed after a stop (its listing then comes from the journal). A link on the
// card is compared with the rest; a file added, removed or changed meanwhile is said.
TEST(WholeRun, TheCardListedAgainSaysWhatChangedWhileItWasCopied) {
  for (const bool resumed : {false, true}) {
    Rig rig(1);
    fs::create_symlink("README.TXT", rig.on_card("DCIM/LINK"));
    if (resumed) {
      rig.hook = [&](const Progress& p) {
        if (p.done_files >= 2) rig.stop = true;
      };
      auto first = rig.go();
      ASSERT_TRUE(first && first->cancelled) << resumed;
      rig.stop = false;
    }
    bool changed = false;
    rig.hook = [&](const Progress& p) {
      if (changed || p.phase != kPhaseCopying) return;
      changed = true;
      write_file(rig.on_card("DCIM/100CANON/IMG_0009.CR3"), "new");
      fs::remove(rig.on_card("README.TXT"));
      write_file(rig.on_card("DCIM/101CANON/IMG_0101.CR3"), "shorter");
    };
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->links, std::vector<std::string>{"DCIM/LINK"}) << resumed;
    EXPECT_EQ(outcome->card_changed,
              (std::vector<std::string>{"+ DCIM/100CANON/IMG_0009.CR3", "- README.TXT", "~ DCIM/101CANON/IMG_0101.CR3"}))
        << resumed;
  }
}

// ---- Resume --------------------------------------------------------------------------------------

TEST(Resume, StoppedRunCopiesOnlyWhatIsMissingAndListsOnlyNewFilesInTheNextGeneration) {
  Rig rig(2);
  rig.hook = [&](const Progress& p) {
    if (p.done_files >= 3) rig.stop = true;
  };
  auto first = rig.go();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->cancelled);
  const std::size_t done = verified_on(*first, 0);
  ASSERT_GE(done, 3u);
  ASSERT_LT(done, rig.card_files.size());
  EXPECT_EQ(verified_on(*first, 1), done);
  EXPECT_FALSE(first->safe_to_format(1));
  EXPECT_FALSE(std::holds_alternative<journal::Done>(rig.journal_records().back()));
  ASSERT_EQ(generations(rig.plan.dests[0]).size(), 1u);
  EXPECT_EQ(hash_entries(generations(rig.plan.dests[0])[0]), done);

  rig.hook = nullptr;
  rig.stop = false;
  const std::size_t created_before = copies_created(rig);
  auto second = rig.go();
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->cancelled);
  EXPECT_EQ(copies_created(rig) - created_before, 2 * (rig.card_files.size() - done));
  EXPECT_EQ(second->notes.back(), "Resumed from the journal.");
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(verified_on(*second, d), rig.card_files.size());
    const auto gens = generations(rig.plan.dests[d]);
    ASSERT_EQ(gens.size(), 2u);
    EXPECT_EQ(hash_entries(gens[1]), rig.card_files.size() - done);
    EXPECT_TRUE(validates(rig.plan.dests[d] / "ascmhl" / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
    expect_copies_equal_card(rig, d);
  }

  // A finished offload run again confirms every copy and writes no new generation.
  fs::remove(rig.on_dest(1, "README.TXT"));
  auto third = rig.go();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(generations(rig.plan.dests[0]).size(), 2u);
  ASSERT_EQ(generations(rig.plan.dests[1]).size(), 3u);
  EXPECT_EQ(hash_entries(generations(rig.plan.dests[1])[2]), 1u);
  EXPECT_NE(std::find(third->warnings.begin(), third->warnings.end(),
                      fmt::format("README.TXT was verified on {} before but isn't there now; copying again.",
                                  rig.plan.dests[1].string())),
            third->warnings.end());
}

// A process killed between batches, or in the middle of a file, leaves a journal and maybe part
// files; the next run removes its own leftovers and copies only what the journal lacks.
TEST(Resume, KilledProcessResumesFromTheJournal) {
  for (const bool mid_file : {false, true}) {
    quenwick_base::testing::TempDir root("killed");
    const int status = run_child(fmt::format("{}|{}|{}", root.path().string(), mid_file ? 0 : 3, mid_file ? 1 : 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    Rig rig(2, camera_card(), root.path());
    const auto before = rig.journal_records();
    // However far the batches had got (the first may still have been read back, or its copies
    // renamed, beside the second's copy), every copy the journal lists as verified stands under its
    // own name with the card's bytes. A copy under its name that the journal doesn't list yet was
    // renamed after its read-back matched; the resume reads it back before it counts.
    std::set<std::pair<std::size_t, std::string>> listed, unlisted;
    for (const auto& r : before) {
      if (const auto* v = std::get_if<journal::Verified>(&r)) listed.emplace(v->dest, v->rel);
    }
    std::size_t named_copies = 0;
    for (std::size_t d = 0; d < 2; ++d) {
      for (const auto& f : rig.card_files) {
        const bool named = fs::exists(rig.on_dest(d, f.rel));
        if (listed.contains({d, f.rel})) {
          EXPECT_TRUE(named) << f.rel << " on " << d << (mid_file ? ", killed mid-file" : "");
        } else if (named) {
          unlisted.emplace(d, f.rel);
        }
        if (named) {
          ++named_copies;
          EXPECT_EQ(contents(rig.on_dest(d, f.rel)), contents(rig.on_card(f.rel))) << f.rel;
        }
      }
    }
    EXPECT_LT(listed.size(), 2 * rig.card_files.size());
    if (mid_file) {
      EXPECT_FALSE(part_files(rig.plan.dests[0]).empty());
    }

    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->notes.back(), "Resumed from the journal.");
    EXPECT_EQ(copies_created(rig), 2 * rig.card_files.size() - named_copies);
    for (const auto& file : outcome->files) {
      for (std::size_t d = 0; d < 2; ++d) {
        if (!unlisted.contains({d, file.rel})) continue;
        const auto* verified = std::get_if<Verified>(&file.dests[d]);
        ASSERT_NE(verified, nullptr) << file.rel;
        EXPECT_TRUE(verified->existing) << file.rel << " counted without being read back";
      }
    }
    for (std::size_t d = 0; d < 2; ++d) {
      EXPECT_EQ(verified_on(*outcome, d), rig.card_files.size());
      EXPECT_TRUE(part_files(rig.plan.dests[d]).empty());
      expect_copies_equal_card(rig, d);
      ASSERT_EQ(generations(rig.plan.dests[d]).size(), 1u);
      EXPECT_EQ(hash_entries(generations(rig.plan.dests[d])[0]), rig.card_files.size());
    }
  }
}

// Clean-up of interrupted copies touches only this offload's own part files.
TEST(Resume, OnlyThisOffloadsPartFilesAreRemoved) {
  Rig rig(1);
  write_file(rig.on_dest(0, "DCIM/100CANON/IMG_0001.CR3.quenwick-part"), "stale");
  write_file(rig.on_dest(0, "OTHER/A001.MOV.quenwick-part"), "another offload in flight");
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_EQ(part_files(rig.plan.dests[0]),
            std::vector<std::string>{rig.on_dest(0, "OTHER/A001.MOV.quenwick-part").string()});
}

// A resume trusts journalled copies only on the volume they were written to: another drive
// mounted at the folder (or none, its mount point left on this computer's own disk) stops that
// destination, and nothing there counts.
TEST(Resume, AnotherDriveAtTheFolderIsStoppedNotTrusted) {
  Rig rig(2);
  on_separate_drives(rig);
  rig.hook = [&](const Progress& p) {
    if (p.done_files >= 3) rig.stop = true;
  };
  auto first = rig.go();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->cancelled);
  const auto start = std::get<journal::Start>(rig.journal_records().front());
  ASSERT_EQ(start.volumes.size(), 2u);
  EXPECT_FALSE(start.volumes[1].empty());

  rig.hook = nullptr;
  rig.stop = false;
  rig.io.set_volume(rig.plan.dests[1], io::VolumeInfo{"disk:usb-Other_Drive", true, false, "exfat", std::nullopt,
                                                      "uuid:0000-0001", std::nullopt});
  auto second = rig.go();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->dests[1].stopped,
            "This isn't the drive this offload started on: another drive, or none, is mounted at this folder now. "
            "Connect the drive it started on and Resume.");
  EXPECT_EQ(verified_on(*second, 1), 0u);
  EXPECT_EQ(verified_on(*second, 0), rig.card_files.size());
  EXPECT_TRUE(second->safe_to_format(1));
  EXPECT_FALSE(second->safe_to_format(2));
}

// A copy that changed on the drive after it was verified (same size, new date) is compared with
// the card again, never trusted by its size; one verified but killed before any generation listed
// it is read back before the next generation does.
TEST(Resume, JournalledCopiesAreCheckedBeforeTheyCountAgain) {
  Rig rig(1);
  on_separate_drives(rig);
  auto first = rig.go();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->safe_to_format(1));

  std::string edited = contents(rig.on_dest(0, kBig));
  edited[1000] ^= 0x20;
  write_file(rig.on_dest(0, kBig), edited);
  auto second = rig.go();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(reason_of(file_of(*second, kBig).dests[0]),
            "A different file with this name is already on this drive. Nothing was replaced.");
  EXPECT_FALSE(second->safe_to_format(1));
  EXPECT_NE(std::find(second->warnings.begin(), second->warnings.end(),
                      fmt::format("{} has changed on {} since it was verified there; it's compared with the card again.",
                                  kBig, rig.plan.dests[0].string())),
            second->warnings.end());

  // The journal without its generation: every copy is read back, none copied again.
  Rig fresh(1);
  on_separate_drives(fresh);
  auto done = fresh.go();
  ASSERT_TRUE(done) << done.error();
  auto records = fresh.journal_records();
  std::erase_if(records, [](const journal::Record& r) { return std::holds_alternative<journal::Mhl>(r); });
  fs::remove(fresh.plan.journal);
  ASSERT_TRUE(journal::Journal{fresh.plan.journal}.append(fresh.real, records));
  fs::remove_all(fresh.plan.dests[0] / "ascmhl");
  const std::size_t created = copies_created(fresh);
  const std::size_t opened = fresh.io.count(Op::open_read);
  auto again = fresh.go();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(copies_created(fresh), created);
  EXPECT_EQ(fresh.io.count(Op::open_read) - opened, 2 * fresh.card_files.size());  // the card and the copy
  EXPECT_TRUE(again->safe_to_format(1));
}

// A journal whose checksums are too long to be any (written over by something else) vouches for no
// copy: the resume compares every copy where it stands with the card, and copies nothing again.
TEST(Resume, AJournalledChecksumTooLongToBeOneVouchesForNothing) {
  Rig rig(1);
  on_separate_drives(rig);
  rig.plan.full_verify = true;  // the card's own checksums journalled too
  auto first = rig.go();
  ASSERT_TRUE(first) << first.error();
  auto records = rig.journal_records();
  for (auto& r : records) {
    if (auto* v = std::get_if<journal::Verified>(&r)) v->hash = std::string(41, 'a');
    if (auto* s = std::get_if<journal::SourceVerified>(&r)) s->hash = std::string(41, 'a');
  }
  fs::remove(rig.plan.journal);
  ASSERT_TRUE(journal::Journal{rig.plan.journal}.append(rig.real, records));
  const std::size_t created = copies_created(rig);
  auto again = rig.go();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(copies_created(rig), created);
  for (const auto& f : again->files) {
    ASSERT_TRUE(is_verified(f.dests[0])) << f.rel;
    EXPECT_TRUE(std::get<Verified>(f.dests[0]).existing) << f.rel;
    EXPECT_EQ(f.source_hash, std::get<Verified>(f.dests[0]).hash) << f.rel;
  }
  EXPECT_TRUE(again->safe_to_format(1));
}

// Broken off between a generation's manifest and its chain entry, or at the manifest's rename:
// the resume chains the manifest before it adds its own, and clears its own part file there.
TEST(Resume, AManifestLeftOutsideTheChainIsChainedOnResume) {
  Rig rig(1);
  const fs::path folder = rig.plan.dests[0] / "ascmhl";
  rig.io.fail(Op::write_small, folder / "ascmhl_chain.xml", eio(), 1);
  rig.hook = [&](const Progress& p) {
    if (p.done_files >= 3) rig.stop = true;
  };
  auto first = rig.go();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(generations(rig.plan.dests[0]).size(), 1u);
  ASSERT_FALSE(fs::exists(folder / "ascmhl_chain.xml"));
  const fs::path torn = folder / ("0002_Shoot_2024-05-01_093107Z.mhl" + mhl_write::part_tag("T1"));
  write_file(torn, "<?xml");

  rig.hook = nullptr;
  rig.stop = false;
  auto second = rig.go();
  ASSERT_TRUE(second) << second.error();
  const auto gens = generations(rig.plan.dests[0]);
  ASSERT_EQ(gens.size(), 2u);
  const std::string chain = contents(folder / "ascmhl_chain.xml");
  for (const auto& g : gens) {
    EXPECT_NE(chain.find(fmt::format("<path>{}</path>\n    <c4>{}</c4>", g.filename().string(), hash::c4_id(contents(g)))),
              std::string::npos)
        << g;
  }
  EXPECT_TRUE(validates(folder / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
  EXPECT_FALSE(fs::exists(torn));
  EXPECT_EQ(verified_on(*second, 0), rig.card_files.size());
}

// A drive not mounted leaves its mount point on this computer's own disk: said, not taken for it.
TEST(PlanChecks, AMountPointLeftOnThisComputersDiskIsSaid) {
  Rig rig(1);
  const fs::path mount_point = "/mnt/quenwick-test-drive-not-mounted";
  rig.plan.dests = {mount_point / "Shoot"};
  rig.io.fail(Op::create_dir_all, mount_point, quenwick_offload::testing::eacces());  // nothing is made there
  rig.io.change_device("/", 7);  // everything, the mount point too, on the root file system
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_NE(std::find(outcome->warnings.begin(), outcome->warnings.end(),
                      fmt::format("{} is on this computer's own disk, not on a drive: the drive meant to be mounted "
                                  "there isn't.",
                                  rig.plan.dests[0].string())),
            outcome->warnings.end());
  EXPECT_FALSE(fs::exists(mount_point));
}

// ---- Faults ---------------------------------------------------------------------------------------

TEST(Faults, WriteFailureIsRetriedOnceOnThatDestinationAlone) {
  Rig rig(2);
  rig.io.fail_write_at(rig.on_dest(1, kBig + ".quenwick-part"), 100'000, eio(), 1);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_EQ(verified_on(*outcome, 1), rig.card_files.size());
  EXPECT_EQ(rig.io.count(Op::open_read, rig.on_card(kBig)), 2u);
  EXPECT_EQ(rig.io.count(Op::create_new, rig.on_dest(0, kBig + ".quenwick-part")), 1u);
  bool failed_recorded = false;
  for (const auto& r : rig.journal_records()) {
    if (const auto* f = std::get_if<journal::Failed>(&r)) {
      failed_recorded = f->dest == 1u && f->rel == kBig && f->reason == "write failed: Input/output error (os error 5)";
    }
  }
  EXPECT_TRUE(failed_recorded);
}

TEST(Faults, MismatchOnReadBackIsRetriedThenFailedWhileOtherDestinationsGoOn) {
  Rig rig(3);
  rig.io.corrupt_read(rig.on_dest(1, kBig + ".quenwick-part"), 777);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  const FileResult& big = file_of(*outcome, kBig);
  const std::string reason = reason_of(big.dests[1]);
  EXPECT_TRUE(reason.starts_with("read back with hash ")) << reason;
  EXPECT_TRUE(reason.ends_with(", the card's is " + big.source_hash->str())) << reason;
  EXPECT_EQ(rig.io.count(Op::create_new, rig.on_dest(1, kBig + ".quenwick-part")), 2u);
  EXPECT_FALSE(fs::exists(rig.on_dest(1, kBig)));
  EXPECT_FALSE(outcome->dests[1].stopped);
  EXPECT_EQ(verified_on(*outcome, 1), rig.card_files.size() - 1);
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_EQ(verified_on(*outcome, 2), rig.card_files.size());
}

TEST(Faults, ThreeFailuresInARowStopADestination) {
  Rig rig(2);
  rig.limits.max_tries = 1;
  rig.io.fail(Op::write_all, rig.plan.dests[1] / "PRIVATE", eio());
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->dests[1].stopped,
            "3 failures in a row, the last one: write failed: Input/output error (os error 5).");
  EXPECT_EQ(verified_on(*outcome, 0), outcome->files.size());
  const auto records = rig.journal_records();
  EXPECT_EQ(count_records(records, 4), 1u);  // destStopped
}

// An unplugged drive (its folder gone) and one unmounted under a folder that stayed behind (the
// folder now on another file system) both stop that destination at once; it never counts.
TEST(Faults, DriveGoneMidRunStopsItsDestination) {
  for (const bool folder_stays : {false, true}) {
    Rig rig(2);
    bool pulled = false;
    std::size_t created_before = 0;  // copies begun on the pulled drive before it went
    auto created_on_pulled = [&] {
      std::size_t n = 0;
      for (const auto& line : rig.io.log()) {
        n += line.starts_with("create_new " + rig.plan.dests[1].string() + "/") ? 1 : 0;
      }
      return n;
    };
    // Pulled once the first batch's copies have their names on it (they take them beside the
    // second batch's copy), so that the drive goes with verified copies on it.
    auto first_batch_named = [&] {
      for (const char* rel : {"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0002.CR3", "DCIM/100CANON/IMG_0003.JPG"}) {
        if (!fs::exists(rig.on_dest(1, rel))) return false;
      }
      return true;
    };
    rig.hook = [&](const Progress& p) {
      if (!pulled && p.done_files >= 3 && first_batch_named()) {
        pulled = true;
        created_before = created_on_pulled();
        if (folder_stays) {
          rig.io.change_device(rig.plan.dests[1], 0xdead);
        } else {
          rig.io.unplug(rig.plan.dests[1].parent_path());
        }
      }
    };
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    const std::string gone = fmt::format(
        "{} isn't there any more: the drive it was on has gone (unplugged or unmounted).", rig.plan.dests[1].string());
    EXPECT_EQ(outcome->dests[1].stopped, gone) << folder_stays;
    EXPECT_LT(verified_on(*outcome, 1), rig.card_files.size());
    EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
    EXPECT_EQ(outcome->dests[1].mhl, std::nullopt);
    // Once the drive has gone, nothing more is begun on it, whichever batch was being copied.
    EXPECT_EQ(created_on_pulled(), created_before) << folder_stays;
    EXPECT_NE(std::find(outcome->warnings.begin(), outcome->warnings.end(),
                        fmt::format("Couldn't write the ASC MHL record on {}: the drive isn't there any more. Resume "
                                    "when it's back and the record is written then.",
                                    rig.plan.dests[1].string())),
              outcome->warnings.end());
  }
}

// The card's reader unplugged, or its mount point left behind as an empty folder: the run stops
// copying with the card-gone text instead of failing every remaining file.
TEST(Faults, CardGoneEndsTheCopyingWithThePutItBackText) {
  for (const bool folder_stays : {false, true}) {
    Rig rig(2);
    rig.io.fail_read_at(rig.on_card(kBig), 200'000, eio());
    rig.io.on(Op::read_chunk, [&](const io::Path& p) {
      if (p == rig.on_card(kBig)) {
        if (folder_stays) {
          rig.io.change_device(rig.plan.source, 0xbeef);
        } else {
          rig.io.unplug(rig.plan.source);
        }
      }
    });
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_NE(std::find(outcome->warnings.begin(), outcome->warnings.end(),
                        "The card was taken out (or its reader unplugged) during the copy, so copying stopped. Put it "
                        "back and Resume: only what's missing is copied."),
              outcome->warnings.end())
        << folder_stays;
    EXPECT_TRUE(outcome->card_changed.empty());
    EXPECT_TRUE(is_pending(file_of(*outcome, kBig).dests[0]));
    EXPECT_FALSE(outcome->safe_to_format(1));
    EXPECT_TRUE(part_files(rig.plan.dests[0]).empty());
  }
}

TEST(Faults, CardReadErrorWithTheCardInPlaceIsRetriedThenFailed) {
  Rig rig(2);
  rig.io.fail_read_at(rig.on_card(kBig), 200'000, eio());
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  const FileResult& big = file_of(*outcome, kBig);
  EXPECT_EQ(reason_of(big.dests[0]), "read error on the card: Input/output error (os error 5)");
  EXPECT_EQ(reason_of(big.dests[1]), "read error on the card: Input/output error (os error 5)");
  EXPECT_EQ(rig.io.count(Op::open_read, rig.on_card(kBig)), 2u);
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size() - 1);
}

// A small card file that grew after it was listed, before it was read: read ahead of its turn
// into a buffer of the size it was listed at, it is never copied short, and fails on every
// destination with what the card gave.
TEST(Faults, ASmallCardFileThatGrewSinceItWasListedIsNeverCopiedShort) {
  const std::string thumb = "PRIVATE/M4ROOT/SUB/deep/er/still/THMBNL.JPG";
  Rig rig(2);
  std::atomic<bool> grown{false};
  rig.io.on(Op::open_read, [&](const io::Path& p) {
    if (p == rig.on_card(thumb) && !grown.exchange(true)) {
      std::ofstream(p, std::ios::binary | std::ios::app) << std::string(40'000, 'g');
    }
  });
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  const FileResult& grew = file_of(*outcome, thumb);
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(reason_of(grew.dests[d]), "the card gave 52345 bytes, 12345 expected") << d;
    EXPECT_FALSE(fs::exists(rig.on_dest(d, thumb))) << d;
    EXPECT_TRUE(part_files(rig.plan.dests[d]).empty()) << d;
    EXPECT_EQ(verified_on(*outcome, d), rig.card_files.size() - 1) << d;
  }
}

TEST(Faults, FileAppearingAtTheFinalPathIsNeverOverwritten) {
  Rig rig(2);
  rig.io.appear_before_rename(rig.on_dest(0, "README.TXT"), "someone else's");
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(reason_of(file_of(*outcome, "README.TXT").dests[0]),
            "A file with this name appeared on the drive during the copy. Nothing was replaced.");
  EXPECT_EQ(contents(rig.on_dest(0, "README.TXT")), "someone else's");
  EXPECT_TRUE(is_verified(file_of(*outcome, "README.TXT").dests[1]));
  EXPECT_TRUE(part_files(rig.plan.dests[0]).empty());
}

TEST(Faults, FilesAlreadyOnTheDriveAreComparedNeverReplaced) {
  Rig rig(1);
  write_file(rig.on_dest(0, "README.TXT"), contents(rig.on_card("README.TXT")));
  write_file(rig.on_dest(0, "DCIM/100CANON/IMG_0002.CR3"), "not the card's");
  const std::string same_size(65'536, 'x');
  write_file(rig.on_dest(0, "DCIM/101CANON/IMG_0101.CR3"), same_size);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(file_of(*outcome, "README.TXT").dests[0], DestState(Verified{*file_of(*outcome, "README.TXT").source_hash, true}));
  const std::string different = "A different file with this name is already on this drive. Nothing was replaced.";
  EXPECT_EQ(reason_of(file_of(*outcome, "DCIM/100CANON/IMG_0002.CR3").dests[0]), different);
  EXPECT_EQ(reason_of(file_of(*outcome, "DCIM/101CANON/IMG_0101.CR3").dests[0]), different);
  EXPECT_EQ(contents(rig.on_dest(0, "DCIM/100CANON/IMG_0002.CR3")), "not the card's");
  EXPECT_EQ(contents(rig.on_dest(0, "DCIM/101CANON/IMG_0101.CR3")), same_size);
  EXPECT_EQ(rig.io.count(Op::create_new, rig.on_dest(0, "README.TXT.quenwick-part")), 0u);
}

// Links planted in a destination where the run makes its folders ("DCIM", "ascmhl", the report
// folder) would take the copies, the records and the reports to another place, and the copies
// would count as verified on this drive. Nothing goes through them: the files below fail on that
// drive with a text, no record is written there, and the other drive is untouched by it.
TEST(Faults, LinksPlantedInADestinationAreNeverFollowedOutOfIt) {
  Rig rig(2);
  const fs::path elsewhere = rig.tmp / "elsewhere";
  for (const char* name : {"DCIM", "ascmhl", "Quenwick Offload"}) {
    fs::create_directories(elsewhere / name);
    fs::create_directories(rig.plan.dests[0]);
    fs::create_directory_symlink(elsewhere / name, rig.on_dest(0, name));
  }
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();

  const std::string link = rig.on_dest(0, "DCIM").string() +
                           " is a link to somewhere else; Quenwick never follows a link inside a destination";
  for (const char* rel : {"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0003.JPG", "DCIM/101CANON/IMG_0101.CR3"}) {
    EXPECT_EQ(reason_of(file_of(*outcome, rel).dests[0]), link + ", so nothing was copied there.") << rel;
    EXPECT_TRUE(is_verified(file_of(*outcome, rel).dests[1])) << rel;
  }
  EXPECT_TRUE(is_verified(file_of(*outcome, "README.TXT").dests[0]));
  EXPECT_FALSE(outcome->dests[0].mhl);
  EXPECT_TRUE(outcome->dests[1].mhl);
  EXPECT_NE(std::find(outcome->warnings.begin(), outcome->warnings.end(),
                      "Couldn't write the ASC MHL record on " + rig.plan.dests[0].string() + ": " +
                          rig.on_dest(0, "ascmhl").string() +
                          " is a link to somewhere else; Quenwick never follows a link inside a destination"),
            outcome->warnings.end())
      << fmt::format("{}", fmt::join(outcome->warnings, "\n"));
  for (const char* name : {"DCIM", "ascmhl", "Quenwick Offload"})
    EXPECT_TRUE(fs::is_empty(elsewhere / name)) << name << " got something through the link";
  EXPECT_FALSE(generations(rig.plan.dests[1]).empty());
}

// Names that aren't text can't be recorded exactly: they fail everywhere and the card is not safe.
TEST(Faults, NameThatIsNotTextFailsThatFileEverywhere) {
  Rig rig(2);
  write_file(rig.plan.source / "DCIM" / std::string("IMG_\xff\xfe.CR3"), "raw");
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->files.size(), rig.card_files.size() + 1);
  const FileResult& odd = file_of(*outcome, "DCIM/IMG_\xEF\xBF\xBD\xEF\xBF\xBD.CR3");
  for (const auto& s : odd.dests) EXPECT_TRUE(reason_of(s).starts_with("This file's name isn't valid text")) << reason_of(s);
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_FALSE(outcome->safe_to_format(1));
}

TEST(Faults, DestinationOnTheCardsDriveNeverCountsAsACopy) {
  Rig rig(1);
  const io::VolumeInfo usb{"disk:usb-CARD", true, false, "exfat", "/media/card", std::nullopt};
  rig.io.set_volume(rig.plan.source, usb);
  rig.io.set_volume(rig.plan.dests[0], usb);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_NE(std::find(outcome->warnings.begin(), outcome->warnings.end(),
                      fmt::format("{} is on the same drive as the card, so it can't count as one of the separate copies.",
                                  rig.plan.dests[0].string())),
            outcome->warnings.end());
  EXPECT_FALSE(outcome->dests[0].volume.device);
  EXPECT_FALSE(outcome->safe_to_format(1));
}

// A drive whose copies keep reading back wrong stops like one whose writes fail; a copy that read
// back wrong once and verified when copied again is reported, so a failing drive or cable shows.
TEST(Faults, ReadBacksThatKeepMismatchingStopTheDriveAndAMendedOneIsReported) {
  Rig rig(2);
  rig.io.corrupt_read(rig.plan.dests[1], 0);
  rig.io.corrupt_read(rig.on_dest(0, kBig + ".quenwick-part"), 70'000, 1);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->dests[1].stopped);
  EXPECT_TRUE(outcome->dests[1].stopped->starts_with("3 failures in a row, the last one: read back with hash "))
      << *outcome->dests[1].stopped;
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_NE(std::find(outcome->warnings.begin(), outcome->warnings.end(),
                      fmt::format("1 file on {} read back different from the card and verified only when copied again "
                                  "({}): the drive or its cable may be failing.",
                                  rig.plan.dests[0].string(), kBig)),
            outcome->warnings.end());
}

// A read-only or full drive refuses every file: it stops at once, not after three failures.
TEST(Faults, ADriveThatRefusesEveryFileStopsAtOnce) {
  for (const int code : {EROFS, ENOSPC}) {
    Rig rig(2);
    rig.io.fail(Op::create_new, rig.plan.dests[1], io::Error::from_errno(code));
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->dests[1].stopped,
              fmt::format("The drive takes no new files: couldn't create the file: {}.",
                          without_trailing_stops(io::Error::from_errno(code).text)));
    EXPECT_LE(rig.io.count(Op::create_new) - rig.card_files.size() - 1, 2u);  // one or two tries there, in flight
    EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  }
}

// FUSE volumes read through the cache: their read-backs count as cached, and the outcome says so.
TEST(Faults, ReadBacksOnAFuseVolumeCountAsCached) {
  Rig rig(1);
  rig.io.set_volume(rig.plan.dests[0], io::VolumeInfo{"disk:usb-Stick", true, false, "fuseblk", std::nullopt,
                                                      std::nullopt, std::nullopt});
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->dests[0].cached_readbacks, rig.card_files.size());
  EXPECT_NE(std::find(outcome->notes.begin(), outcome->notes.end(),
                      fmt::format("{} is a FUSE volume (fuseblk), which reads through the computer's cache: its "
                                  "read-backs count as cached, so they may have come from memory rather than the drive.",
                                  rig.plan.dests[0].string())),
            outcome->notes.end());
}

// Memory running out in a writer, a read-back reader or the run's own thread ends the file or the
// run with a text, never the process.
TEST(Faults, RunningOutOfMemoryInAnyThreadIsATextNotACrash) {
  struct Case {
    Op op;
    bool on_dest;
    bool run_fails;
  } cases[] = {{Op::create_new, true, false}, {Op::open_read, true, false}, {Op::free_space, true, true}};
  for (const auto& c : cases) {
    Rig rig(2);
    const fs::path where = rig.plan.dests[1];
    std::atomic<bool> thrown{false};
    rig.io.on(c.op, [&](const io::Path& p) {
      if (quenwick_offload::testing::is_below(p, where) && !thrown.exchange(true)) throw std::bad_alloc();
    });
    auto outcome = rig.go();
    ASSERT_TRUE(thrown) << op_name(c.op);
    if (c.run_fails) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), "There wasn't enough memory to go on, so the offload stopped. What was verified is "
                                 "kept: Resume when more memory is free.");
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size()) << op_name(c.op);
    EXPECT_EQ(verified_on(*outcome, 1), rig.card_files.size()) << op_name(c.op) << ": retried";
  }
}

// A card sealed on set carries its own ASC MHL history: it is read as history, never copied as
// media; a card file that no longer matches it fails everywhere; the history goes on on every
// destination, the files it lists recorded as verified.
TEST(Faults, ACardThatNoLongerMatchesItsOwnHistoryIsNeverSafe) {
  Rig rig(2);
  on_separate_drives(rig);
  const std::vector<std::string> digests = seal_on_set(rig);
  ASSERT_EQ(digests.size(), rig.card_files.size());
  const std::string card_manifest = contents(generations(rig.plan.source)[0]);
  std::string changed = contents(rig.on_card(kBig));
  changed[5] ^= 1;
  write_file(rig.on_card(kBig), changed);

  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->files.size(), rig.card_files.size()) << "the history's files listed as media";
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_EQ(reason_of(file_of(*outcome, kBig).dests[d]),
              fmt::format("The card doesn't match its own ASC MHL history: {} was recorded with xxh64 {} and reads {} now.",
                          kBig, digests[4], hash::digest_hex(hash::Algorithm::xxh64, changed)));
    EXPECT_EQ(verified_on(*outcome, d), rig.card_files.size() - 1);
    const auto gens = generations(rig.plan.dests[d]);
    ASSERT_EQ(gens.size(), 2u);
    EXPECT_EQ(contents(gens[0]), card_manifest);  // the card's generation, unchanged
    EXPECT_NE(contents(gens[1]).find("action=\"verified\""), std::string::npos);
    EXPECT_EQ(contents(gens[1]).find("action=\"original\""), std::string::npos);
    const std::string chain = contents(rig.plan.dests[d] / "ascmhl" / "ascmhl_chain.xml");
    for (const auto& g : gens) {
      EXPECT_NE(chain.find(fmt::format("<path>{}</path>\n    <c4>{}</c4>", g.filename().string(), hash::c4_id(contents(g)))),
                std::string::npos);
    }
    EXPECT_TRUE(validates(rig.plan.dests[d] / "ascmhl" / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
    EXPECT_TRUE(validates(gens[1], "ASCMHL.xsd"));
  }
  EXPECT_FALSE(outcome->safe_to_format(1));
  EXPECT_TRUE(outcome->card_changed.empty());
}

// Names that differ only in letter case or Unicode form can't both be kept on a drive that folds
// them: the later one fails there with a text, before anything is copied; other drives take both.
TEST(Faults, NamesAFoldingDriveTakesForOneFailThere) {
  Rig rig(2, {{"DCIM/A001.MOV", 1000}, {"DCIM/a001.mov", 2000}, {"SOUND/Caf\xC3\xA9.wav", 300},
              {"SOUND/Cafe\xCC\x81.wav", 400}, {"SOUND/Other.wav", 10}});
  rig.io.set_volume(rig.plan.dests[1], io::VolumeInfo{"disk:usb-Stick", true, false, "exfat", std::nullopt,
                                                      std::nullopt, std::nullopt});
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(verified_on(*outcome, 0), 5u);
  EXPECT_EQ(verified_on(*outcome, 1), 3u);
  EXPECT_EQ(reason_of(file_of(*outcome, "DCIM/a001.mov").dests[1]),
            "DCIM/a001.mov and DCIM/A001.MOV differ only in letter case or Unicode form, and this drive's file system "
            "(exfat) takes them for one name: DCIM/a001.mov wasn't copied here.");
  // The listing's byte order puts the decomposed name first.
  EXPECT_TRUE(reason_of(file_of(*outcome, "SOUND/Caf\xC3\xA9.wav").dests[1])
                  .starts_with("SOUND/Caf\xC3\xA9.wav and SOUND/Cafe\xCC\x81.wav differ"));
  EXPECT_EQ(copies_created(rig), 5u + 3u);
}

// A writer blocked on a hung drive (a dead network mount, a drive in the kernel's uninterruptible
// sleep): a stop ends the run within a short grace, and without a stop the stall limit gives the
// drive up while the others finish. Either way that drive stops and nothing there counts.
TEST(Faults, AHungDriveNeverKeepsTheRunFromEnding) {
  for (const bool cancel : {true, false}) {
    Rig rig(2);
    // Long enough that the healthy drive's writes never look hung on a loaded machine.
    rig.limits.stall_limit = std::chrono::milliseconds(cancel ? 60'000 : 2'500);
    // The hung writer never returns: its thread stays blocked until the process ends, holding
    // only what it shares with the gate.
    struct Gate {
      std::mutex lock;
      std::condition_variable open;
    };
    auto gate = std::make_shared<Gate>();
    const fs::path hung = rig.plan.dests[1];
    rig.io.on(Op::write_all, [gate, hung](const io::Path& p) {
      if (!quenwick_offload::testing::is_below(p, hung)) return;
      std::unique_lock lock(gate->lock);
      gate->open.wait(lock, [] { return false; });
    });
    if (cancel) {
      // The user cancels once the card's read of the file that hangs has ended (its chunks fit in
      // the hung writer's hand and channel): its copy on the other drive gets its date only then.
      const fs::path first = rig.on_dest(0, rig.card_files.front().rel).string() + std::string(io::kPartSuffix);
      rig.io.on(Op::set_mtime, [&rig, first](const io::Path& p) {
        if (p == first) rig.stop = true;
      });
    }
    const auto started = std::chrono::steady_clock::now();
    auto outcome = rig.go();
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(outcome->cancelled, cancel);
    EXPECT_EQ(outcome->dests[1].stopped,
              "The drive stopped answering: a write to it didn't return. Plug it back in (restart this computer if it "
              "won't let go) and Resume.");
    EXPECT_EQ(verified_on(*outcome, 1), 0u);
    if (!cancel) {
      EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
    }
    EXPECT_FALSE(outcome->safe_to_format(2));
  }
}

TEST(Faults, JournalThatCantBeWrittenEndsTheRun) {
  Rig rig(2);
  rig.io.fail(Op::append_sync, rig.plan.journal, quenwick_offload::testing::enospc(), -1, 1);
  auto outcome = rig.go();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Couldn't write the offload journal: No space left on device (os error 28)");
}

}  // namespace
}  // namespace quenwick_offload::engine::test
