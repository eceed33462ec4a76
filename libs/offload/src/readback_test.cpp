// The read-back and the decisions of a batch: what a stop, a second card read, a card that reads
// differently than before and a read served from the cache do to each file, and how two listings
// of a card are compared.
#include <algorithm>
#include <mutex>
#include <condition_variable>
#include <atomic>
#include <set>

#include "batch_test_support.hpp"

namespace quenwick_offload::engine::test {
namespace {

using quenwick_base::testing::write_file;

const std::string kReadme = "README.TXT";

// Does the read-back and the decision in one call on the calling thread, without the future that
// start_read_back gives. The reader map lends the target paths held in batch.jobs, so the jobs are
// passed by reference and stay in place until the decision is made; just the records and retries
// are moved out. The value returned is the work to be tried again.
std::expected<std::vector<Work>, std::string> decide(BatchRig& rig, CopiedBatch batch) {
  const ReaderMap readers = read_back_jobs(rig.plan, rig.files, batch.jobs);
  const auto results = read_back(rig.io, rig.plan, rig.limits, readers, rig.stop, rig.credit);
  return decide_batch(rig.scope, batch.jobs, results, std::move(batch.records), std::move(batch.retries));
}

// A batch's renames may go on while the next batch is copied: a drive that goes in the middle of
// them takes no further name, every copy it didn't name fails there with the drive-gone text,
// and the destination stops. The other destination is untouched.
TEST(ReadBack, ADriveGoneWhileItsCopiesTakeTheirNamesNamesNoMore) {
  BatchRig rig(2);
  const io::Path dest = rig.plan.dests[1];
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false, pulled = false;
  std::atomic<int> renames_on_1{0};
  // The first rename on the second destination waits there until the drive is pulled.
  rig.io.on(Op::rename_noreplace, [&](const io::Path& to) {
    // The post-increment lets the first rename below this destination through to the wait, as it
    // sees 0, while later ones see 1 or more and return at once. Renames on the other destination
    // leave before the counter is touched.
    if (!quenwick_offload::testing::is_below(to, dest) || renames_on_1++ > 0) return;
    std::unique_lock guard(lock);
    holding = true;
    changed.notify_all();
    changed.wait(guard, [&] { return pulled; });
  });
  CopiedBatch copied = copy_batch(rig.scope, rig.whole_card());
  // The read-back is decided while the drive is still there, so its copies match and a later
  // failure can come just from the naming. The renames have to run off this thread: it goes on to
  // wait for the first of them, and would hang if it ran them itself.
  auto decided = decide_read_back(rig.scope, start_read_back(rig.scope, std::move(copied)));
  ASSERT_TRUE(decided) << decided.error();
  {
    std::unique_lock guard(lock);
    // Waiting for the hook to report makes sure that one rename has begun before the device
    // changes. Without it the drive could go before any rename, and the count of one named copy
    // below would depend on timing.
    changed.wait(guard, [&] { return holding; });
    // Changed under the lock and before `pulled` is set, so the held rename can't go on while the
    // old device number is still being given.
    rig.io.change_device(dest, 0xdead);  // its folder stays, on another device
    pulled = true;
  }
  changed.notify_all();
  ASSERT_TRUE(commit_batch(rig.scope, std::move(*decided)));

  const std::string gone = drive_gone_text(dest);
  EXPECT_EQ(rig.state.stopped[1], gone);
  // Counting named and failed copies, rather than expecting a certain row, keeps the test true
  // whichever copy was renamed first.
  std::size_t named = 0, failed = 0;
  for (std::size_t r = 0; r < rig.files.results.size(); ++r) {
    const auto& rel = rig.files.entries[r].rel;
    EXPECT_TRUE(is_verified(rig.files.results[r].dests[0])) << rel;
    EXPECT_TRUE(fs::exists(rig.on_dest(0, rel))) << rel;
    if (is_verified(rig.files.results[r].dests[1])) {
      ++named;
      EXPECT_TRUE(fs::exists(rig.on_dest(1, rel))) << rel;
    } else {
      ++failed;
      EXPECT_EQ(rig.files.results[r].dests[1], DestState(Failed{gone})) << rel;
      EXPECT_FALSE(fs::exists(rig.on_dest(1, rel))) << rel << " named on a drive that had gone";
    }
  }
  EXPECT_EQ(named, 1u) << "only the rename begun before the drive went";
  EXPECT_EQ(failed, rig.files.results.size() - 1);
  // The copies that got no name must not stay behind as part files either.
  EXPECT_TRUE(part_files(dest).empty());
  // Its records: the one copy named, each other one failed, and the destination stopped once.
  std::size_t verified_records = 0, stopped_records = 0;
  for (const auto& r : rig.journal_records()) {
    if (const auto* v = std::get_if<journal::Verified>(&r); v && v->dest == 1) ++verified_records;
    if (const auto* s = std::get_if<journal::DestStopped>(&r); s && s->dest == 1) ++stopped_records;
  }
  EXPECT_EQ(verified_records, 1u);
  EXPECT_EQ(stopped_records, 1u);
}

TEST(ReadBack, MatchingCopiesGetTheirNamesAndOneJournalAppend) {
  BatchRig rig(2);
  auto retries = decide(rig, copy_batch(rig.scope, rig.whole_card()));
  ASSERT_TRUE(retries) << retries.error();
  EXPECT_TRUE(retries->empty());
  EXPECT_EQ(rig.io.count(Op::append_sync, rig.plan.journal), 1u);
  // A file counts once in the progress, however many destinations it went to.
  EXPECT_EQ(rig.progress.done_files, rig.card_files.size());
  for (std::size_t r = 0; r < rig.files.results.size(); ++r) {
    for (std::size_t d = 0; d < 2; ++d) {
      EXPECT_EQ(rig.files.results[r].dests[d], DestState(Verified{*rig.files.results[r].source_hash, false}));
      EXPECT_TRUE(fs::exists(rig.on_dest(d, rig.files.entries[r].rel)));
      EXPECT_TRUE(rig.state.verified_at.contains(d, r));
    }
  }
  // One record for each file on each destination: with two destinations, three files would give
  // six.
  EXPECT_EQ(rig.journal_records().size(), 2 * rig.card_files.size());

  // Each folder that took names is synced once, after its renames and before the journal append.
  const auto log = rig.io.log();
  const auto append = std::find(log.begin(), log.end(), "append_sync " + rig.plan.journal.string());
  // An assertion that ends the test, because the searches below use this position as the end of
  // their range.
  ASSERT_NE(append, log.end());
  // A set, so that a folder holding several files is looked for once and its single sync is
  // compared with all its renames.
  std::set<std::string> folders;
  for (std::size_t r = 0; r < rig.files.entries.size(); ++r) {
    for (std::size_t d = 0; d < 2; ++d) folders.insert(rig.on_dest(d, rig.files.entries[r].rel).parent_path().string());
  }
  for (const auto& folder : folders) {
    const std::string synced = "sync_folder " + folder;
    EXPECT_EQ(std::count(log.begin(), log.end(), synced), 1) << folder;
    // The search stops at the append, so a sync that came after it is not found and fails the next
    // check.
    const auto at = std::find(log.begin(), append, synced);
    EXPECT_NE(at, append) << folder;
    for (std::size_t r = 0; r < rig.files.entries.size(); ++r) {
      for (std::size_t d = 0; d < 2; ++d) {
        const fs::path to = rig.on_dest(d, rig.files.entries[r].rel);
        if (to.parent_path().string() != folder) continue;
        // A rename missing from the log gives the end position, which lies after the sync, so this
        // check fails for a missing rename as well as for a late one.
        EXPECT_LT(std::find(log.begin(), log.end(), "rename_noreplace " + to.string()), at) << to;
      }
    }
  }
}

// A stop while copies are read back: new copies are deleted and queued again while tries remain,
// existing files are left alone with a text that says Resume compares them.
TEST(ReadBack, StopBeforeTheReadBackLeavesNothingUnverifiedUnderItsName) {
  // With 1 the work has a try left and is queued again as 2; with 2 it was the last one and the
  // copy fails.
  for (const std::uint32_t tries : {1u, 2u}) {
    BatchRig rig(2);
    write_file(rig.on_dest(0, kReadme), contents(rig.on_card(kReadme)));
    std::vector<Work> work{Work{{0, 1}, rig.row(kReadme), tries}};
    CopiedBatch batch = copy_batch(rig.scope, work);
    // Set after the copying, so the copies are written in full and read_one then skips their
    // reads, leaving each with the stopped text.
    rig.stop = true;
    auto retries = decide(rig, std::move(batch));
    ASSERT_TRUE(retries) << retries.error();
    const auto& result = rig.files.results[rig.row(kReadme)];
    EXPECT_EQ(reason_of(result.dests[0]),
              "A file with this name is already on this drive; it wasn't compared with the card because the copy was "
              "stopped before it was read back. Resume compares it.");
    if (tries == 1) {
      // Just destination 1 is queued: the file that was already on destination 0 is left for
      // Resume.
      EXPECT_EQ(*retries, (std::vector<Work>{Work{{1}, rig.row(kReadme), 2}}));
      EXPECT_TRUE(is_pending(result.dests[1]));
    } else {
      EXPECT_TRUE(retries->empty());
      EXPECT_EQ(reason_of(result.dests[1]), "couldn't read it back: stopped before it was read back");
    }
    EXPECT_FALSE(fs::exists(rig.on_dest(1, kReadme)));
    EXPECT_FALSE(fs::exists(part_path(rig.on_dest(1, kReadme))));
  }
}

TEST(ReadBack, SecondCardReadThatDiffersQueuesTheWholeFileThenFailsIt) {
  for (const std::uint32_t tries : {1u, 2u}) {
    BatchRig rig(2);
    // This makes read_back_jobs add the card's own reader beside those of the destinations.
    rig.plan.full_verify = true;
    std::vector<Work> work{Work{{0, 1}, rig.row(kReadme), tries}};
    CopiedBatch batch = copy_batch(rig.scope, work);
    // Set after copy_batch, so the first card read and the copies made from it agree, and it is
    // the second card read that differs.
    rig.io.corrupt_read(rig.on_card(kReadme), 3, 1);
    auto retries = decide(rig, std::move(batch));
    ASSERT_TRUE(retries) << retries.error();
    const auto& result = rig.files.results[rig.row(kReadme)];
    EXPECT_FALSE(result.source_verified);
    if (tries == 1) {
      // Both destinations are queued, though their copies may match the first read: the doubt is
      // about the source they share.
      EXPECT_EQ(*retries, (std::vector<Work>{Work{{0, 1}, rig.row(kReadme), 2}}));
      EXPECT_EQ(rig.progress.done_files, 0u);
    } else {
      for (const auto& s : result.dests) EXPECT_EQ(reason_of(s), "The card gave different data on a second read.");
      // A file that failed for good counts as done, while one queued again, as above, doesn't yet.
      EXPECT_EQ(rig.progress.done_files, 1u);
    }
    EXPECT_FALSE(fs::exists(part_path(rig.on_dest(0, kReadme))));
    EXPECT_FALSE(fs::exists(rig.on_dest(0, kReadme)));
  }
}

TEST(ReadBack, MatchingSecondCardReadVerifiesTheSource) {
  BatchRig rig(1);
  rig.plan.full_verify = true;
  auto retries = decide(rig, copy_batch(rig.scope, {Work{{0}, rig.row(kReadme), 1}}));
  ASSERT_TRUE(retries) << retries.error();
  EXPECT_TRUE(rig.files.results[rig.row(kReadme)].source_verified);
  const auto records = rig.journal_records();
  // One record for the card's second read and one for the single destination, the card's first.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<journal::SourceVerified>(records[0]));
}

TEST(ReadBack, CardReadingDifferentlyThanWhenVerifiedBeforeIsNotTrusted) {
  BatchRig rig(2);
  auto& result = rig.files.results[rig.row(kReadme)];
  // Stands for an earlier run that verified destination 0 with a hash this card file doesn't give,
  // so the read for destination 1 contradicts it.
  result.dests[0] = Verified{"0123456789abcdef", false};
  result.source_hash = "0123456789abcdef";
  auto retries = decide(rig, copy_batch(rig.scope, {Work{{1}, rig.row(kReadme), 1}}));
  ASSERT_TRUE(retries) << retries.error();
  // Not queued again, although this was the first try.
  EXPECT_TRUE(retries->empty());
  EXPECT_TRUE(is_verified(result.dests[0]));
  EXPECT_TRUE(reason_of(result.dests[1]).ends_with(
      "but 0123456789abcdef was verified from it earlier. The card or its reader isn't giving the same bytes twice; "
      "nothing from this read is trusted."));
  EXPECT_FALSE(fs::exists(rig.on_dest(1, kReadme)));
  EXPECT_FALSE(fs::exists(part_path(rig.on_dest(1, kReadme))));
}

TEST(ReadBack, ReadServedFromTheCacheStillVerifiesAndIsCounted) {
  BatchRig rig(2);
  rig.io.cache_not_bypassed(rig.plan.dests[1]);
  auto retries = decide(rig, copy_batch(rig.scope, rig.whole_card()));
  ASSERT_TRUE(retries) << retries.error();
  // Counted by destination and file: each copy on the second drive is counted, and still none on
  // the first.
  EXPECT_EQ(rig.state.cached[1], rig.card_files.size());
  EXPECT_EQ(rig.state.cached[0], 0u);
}

TEST(ReadBack, DecisionsAreMadeBeforeAJournalFailureEndsTheRun) {
  BatchRig rig(1);
  rig.io.fail(Op::append_sync, rig.plan.journal, quenwick_offload::testing::enospc());
  auto retries = decide(rig, copy_batch(rig.scope, rig.whole_card()));
  ASSERT_FALSE(retries);
  EXPECT_EQ(retries.error(), "Couldn't write the offload journal: No space left on device (os error 28)");
  // The verdict is already in the results when the append fails, so the error returned doesn't
  // take it back.
  EXPECT_TRUE(is_verified(rig.files.results[rig.row(kReadme)].dests[0]));
}

TEST(DiffListing, ChangesAreSortedAndNanosecondsDontCount) {
  auto entry = [](std::string rel, std::uint64_t size, std::int64_t s, std::uint32_t ns,
                  io::EntryKind kind = io::EntryKind::file) { return io::Entry{rel, size, s, ns, kind, rel}; };
  const std::vector<io::Entry> earlier{entry("A.MOV", 10, 100, 0), entry("B.MOV", 10, 100, 0), entry("C.MOV", 10, 100, 0),
                                       entry("D.MOV", 10, 100, 0), entry("E", 0, 100, 0)};
  EXPECT_TRUE(diff_listing(earlier, earlier).empty());
  // Against the earlier listing, A differs by 999 nanoseconds and gives no line, B is gone and B2
  // is new, C grew from 10 to 11 bytes, D is one second later, and E turned from a file into a
  // link with the same size and time.
  const std::vector<io::Entry> later{entry("A.MOV", 10, 100, 999), entry("B2.MOV", 10, 100, 0), entry("C.MOV", 11, 100, 0),
                                     entry("D.MOV", 10, 101, 0), entry("E", 0, 100, 0, io::EntryKind::link)};
  // In byte order of the whole line, the sign comes first: + sorts before -, and - before ~.
  const std::vector<std::string> want{"+ B2.MOV", "- B.MOV", "~ C.MOV", "~ D.MOV", "~ E"};
  EXPECT_EQ(diff_listing(earlier, later), want);
  // Listings out of order (an edited journal) give the same answer.
  EXPECT_EQ(diff_listing(std::vector<io::Entry>(earlier.rbegin(), earlier.rend()), later), want);
  // Of two entries with one text, the first stands for them, in order or not.
  std::vector<io::Entry> twice = later;
  // Puts an unchanged C.MOV of 10 bytes ahead of the one of 11. As the first stands for both, the
  // line for C.MOV goes away; reversed, the 11-byte one comes first and the line is back.
  twice.insert(twice.begin() + 2, entry("C.MOV", 10, 100, 0));
  EXPECT_EQ(diff_listing(earlier, twice), (std::vector<std::string>{"+ B2.MOV", "- B.MOV", "~ D.MOV", "~ E"}));
  EXPECT_EQ(diff_listing(earlier, std::vector<io::Entry>(twice.rbegin(), twice.rend())), want);
}

}  // namespace
}  // namespace quenwick_offload::engine::test
