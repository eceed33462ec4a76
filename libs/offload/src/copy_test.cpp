// The copy stage of a batch: one card read for every destination, memory bounded by the chunks in
// flight, and what a stop, a failing drive or a failing flush leave behind.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "batch_test_support.hpp"
#include "threads.hpp"

namespace quenwick_offload::engine::test {
namespace {

using quenwick_offload::testing::eio;

const std::string kBig = "PRIVATE/M4ROOT/CLIP/C0001.MP4";

TEST(CopyBatch, OneCardReadWritesEveryDestinationUnderItsPartName) {
  BatchRig rig(3);
  CopiedBatch batch = copy_batch(rig.scope, rig.whole_card());
  ASSERT_EQ(batch.jobs.size(), rig.card_files.size());
  EXPECT_TRUE(batch.retries.empty());
  EXPECT_TRUE(batch.records.empty());
  for (const auto& f : rig.card_files) {
    EXPECT_EQ(rig.io.count(Op::open_read, rig.on_card(f.rel)), 1u) << f.rel;
    for (std::size_t d = 0; d < 3; ++d) {
      EXPECT_FALSE(fs::exists(rig.on_dest(d, f.rel))) << f.rel;
      EXPECT_EQ(contents(part_path(rig.on_dest(d, f.rel))), contents(rig.on_card(f.rel))) << f.rel;
    }
  }
  const ReadBackJob& job = batch.jobs[rig.row(kBig)];
  EXPECT_EQ(job.card_hash, hash::digest_hex(hash::Algorithm::xxh64, contents(rig.on_card(kBig))));
  ASSERT_EQ(job.targets.size(), 3u);
  for (const auto& [d, target] : job.targets) EXPECT_EQ(target.kind, Target::Kind::Part);
  // One flush per written drive, not per file.
  EXPECT_EQ(rig.io.count(Op::full_flush), 3u);
}

// A writer stuck on a slow drive must hold the card reader back: at most the chunk being written,
// the four queued and the one read and waiting to be handed on.
TEST(CopyBatch, ReaderNeverRunsMoreThanFourChunksAheadOfTheSlowestWriter) {
  BatchRig rig(2, {{"CLIP.MXF", 40 * kTestChunk}});
  const fs::path card_file = rig.on_card("CLIP.MXF");
  const fs::path slow_part = part_path(rig.on_dest(1, "CLIP.MXF"));
  constexpr std::size_t kMostAhead = 1 + kChannelChunks + 1;
  const pid_t reader = quenwick_offload::testing::thread_id();  // the batch reads the card on its caller's thread
  std::mutex m;
  std::condition_variable cv;
  std::size_t reads = 0;
  bool released = false;
  std::size_t reads_while_stuck = 0;
  rig.io.on(Op::read_chunk, [&](const io::Path& p) {
    if (p != card_file) return;
    std::lock_guard lock(m);
    ++reads;
    cv.notify_all();
  });
  rig.io.on(Op::write_all, [&](const io::Path& p) {
    if (p != slow_part) return;
    std::unique_lock lock(m);
    if (released) return;
    // The reader goes as far as the writer lets it, then waits for room: look how far it went.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return reads >= kMostAhead; });
    lock.unlock();
    quenwick_offload::testing::wait_until_asleep(reader);
    lock.lock();
    reads_while_stuck = reads;
    released = true;
  });
  CopiedBatch batch = copy_batch(rig.scope, rig.whole_card());
  EXPECT_EQ(reads_while_stuck, kMostAhead);
  ASSERT_EQ(batch.jobs.size(), 1u);
  EXPECT_EQ(contents(slow_part), contents(rig.on_card("CLIP.MXF")));
}

TEST(CopyBatch, StopDuringACardReadDeletesThatFilesPartsAndRecordsNothing) {
  BatchRig rig(2);
  std::size_t chunks = 0;
  rig.io.on(Op::read_chunk, [&](const io::Path& p) {
    if (p == rig.on_card(kBig) && ++chunks == 3) rig.stop = true;
  });
  CopiedBatch batch = copy_batch(rig.scope, rig.whole_card());
  const std::size_t big = rig.row(kBig);
  EXPECT_EQ(batch.jobs.size(), big);  // the files before it only
  EXPECT_TRUE(batch.records.empty());
  EXPECT_TRUE(batch.retries.empty());
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_TRUE(is_pending(rig.files.results[big].dests[d]));
    EXPECT_FALSE(fs::exists(part_path(rig.on_dest(d, kBig))));
  }
}

TEST(CopyBatch, FailuresInARowStopADestinationAndAGoodWriteResetsTheCount) {
  struct Case {
    std::vector<bool> writes_fail;  // per file in listing order, on destination 1
    bool stopped;
  };
  const std::vector<Case> cases{
      {{true, true, true}, true},
      {{true, true, false, true}, false},
  };
  for (const auto& c : cases) {
    BatchRig rig(2);
    rig.limits.max_tries = 1;
    for (std::size_t i = 0; i < c.writes_fail.size(); ++i) {
      if (c.writes_fail[i]) {
        rig.io.fail(Op::create_new, part_path(rig.on_dest(1, rig.files.entries[i].rel)),
                    io::Error::make(io::ErrorKind::other, "the drive said no..."));
      }
    }
    std::vector<Work> work = rig.whole_card();
    work.resize(c.writes_fail.size());
    CopiedBatch batch = copy_batch(rig.scope, work);
    if (c.stopped) {
      EXPECT_EQ(rig.state.stopped[1], "3 failures in a row, the last one: couldn't create the file: the drive said no.");
      EXPECT_TRUE(std::holds_alternative<journal::DestStopped>(batch.records.back()));
    } else {
      EXPECT_FALSE(rig.state.stopped[1]);
      EXPECT_EQ(rig.state.fail_streak[1], 1u);
    }
    EXPECT_FALSE(rig.state.stopped[0]);
  }
}

// Copies are synced several at a time after they were written; a copy whose sync fails is deleted
// before anything reads it back, fails there and is queued again, and the others stand.
TEST(CopyBatch, ACopyWhoseSyncFailsIsDeletedAndTriedAgain) {
  BatchRig rig(2);
  const fs::path part = part_path(rig.on_dest(1, kBig));
  rig.io.fail(Op::sync, part, eio());
  CopiedBatch batch = copy_batch(rig.scope, rig.whole_card());
  EXPECT_EQ(rig.io.count(Op::sync), 2 * rig.card_files.size());
  EXPECT_FALSE(fs::exists(part));
  ASSERT_EQ(batch.retries.size(), 1u);
  EXPECT_EQ(batch.retries[0], (Work{{1}, rig.row(kBig), 2}));
  ASSERT_EQ(batch.records.size(), 1u);
  EXPECT_EQ(batch.records[0], journal::Record(journal::Failed{1u, kBig, "couldn't flush to the drive: Input/output error (os error 5)"}));
  const ReadBackJob& job = batch.jobs[rig.row(kBig)];
  ASSERT_EQ(job.targets.size(), 1u);
  EXPECT_EQ(job.targets[0].first, 0u);
  EXPECT_EQ(batch.jobs.size(), rig.card_files.size());
}

TEST(CopyBatch, FailedFlushIsRecordedWithoutAFile) {
  BatchRig rig(2);
  rig.io.fail(Op::full_flush, rig.plan.dests[0], eio());
  CopiedBatch batch = copy_batch(rig.scope, rig.whole_card());
  ASSERT_EQ(batch.records.size(), 1u);
  EXPECT_EQ(batch.records[0],
            journal::Record(journal::Failed{0u, "", "drive flush failed: Input/output error (os error 5)"}));
  EXPECT_EQ(batch.jobs.size(), rig.card_files.size());
}

TEST(CopyBatch, ShortCardFileIsRetriedWholeWithItsPartsDeleted) {
  BatchRig rig(2);
  rig.io.end_early(rig.on_card(kBig), 1000, 1);
  CopiedBatch batch = copy_batch(rig.scope, rig.whole_card());
  ASSERT_EQ(batch.retries.size(), 1u);
  EXPECT_EQ(batch.retries[0], (Work{{0, 1}, rig.row(kBig), 2}));
  EXPECT_FALSE(fs::exists(part_path(rig.on_dest(0, kBig))));
  EXPECT_FALSE(fs::exists(part_path(rig.on_dest(1, kBig))));
  EXPECT_TRUE(batch.records.empty());
}

}  // namespace
}  // namespace quenwick_offload::engine::test
