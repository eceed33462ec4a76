// The copy stage's writers: a few writer threads per destination for a whole batch, each writing
// the files the card reader hands it, one at a time, under their part-file names, then dating and
// syncing each; the syncs of a drive's copies go on on syncer threads of their own while the
// writers take the next files. `FileCopy` is what the writers of one file share with its reader.
//
// A copy is always created new, never over an existing file (5). A writer stuck in a call that
// never returns is given up, and from then on touches nothing of the run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "batch.hpp"
#include "channel.hpp"

namespace quenwick_offload::engine {

using ChunkRef = std::shared_ptr<const Chunk>;

// What the reader hands a writer: a new file, one of its chunks, or its end. A small file read
// whole before anything was handed on goes as one `begin` that holds its one chunk (if any) and
// its end, so that the writer is woken once for it rather than three times.
struct Message {
  enum class Kind : std::uint8_t { begin, chunk, end } kind = Kind::chunk;
  ChunkRef chunk;
  io::Path part;
  std::int64_t mtime_s = 0;
  std::uint32_t mtime_ns = 0;
  std::shared_ptr<FileCopy> file;
  bool whole = false;
};

// What the writers of one file share with its reader: the card-failed flag (set by the reader
// before it ends the file) and the results, which the reader waits for.
struct FileCopy {
  std::atomic<bool> card_failed{false};
  // The run was stopped while the file was still being written: its writers drop what is left
  // of it (no further chunk, no date, no sync) and settle it as stopped, so that a stop waits only
  // for the write in progress.
  std::atomic<bool> abandoned{false};
  // A file within one chunk: where its drive is made durable as a whole at the batch's end, its
  // copy gets no sync of its own. Set before the writers get the file.
  bool joins_drive_sync = false;
  std::mutex lock;
  std::condition_variable settled;
  std::size_t outstanding = 0;
  std::vector<std::pair<std::size_t, std::expected<void, std::string>>> results;
  std::vector<std::size_t> refused;  // destinations whose drive refused the file as a whole

  // Room for every writer's result, taken before the writers start, so that settling never
  // allocates: a writer out of memory still settles its file.
  void expect(std::size_t writers) {
    results.reserve(writers);
    refused.reserve(writers);
    targets.reserve(writers);
    given_up.reserve(writers);
    sync_dests.reserve(writers);
    synced.reserve(writers);
  }

  // Stops waiting for a destination's writer: the file fails there with the text.
  void give_up(std::size_t dest, std::string text) {
    std::lock_guard guard(lock);
    if (std::find(given_up.begin(), given_up.end(), dest) != given_up.end()) return;
    if (std::any_of(results.begin(), results.end(), [&](const auto& r) { return r.first == dest; })) return;
    given_up.push_back(dest);
    results.emplace_back(dest, std::unexpected(std::move(text)));
    if (--outstanding == 0) settled.notify_all();
  }

  std::vector<std::size_t> targets;     // every destination the file was handed to
  std::vector<std::size_t> given_up;    // destinations no longer waited for

  void settle(std::size_t dest, std::expected<void, std::string> result, bool drive_refused) {
    std::lock_guard guard(lock);
    if (std::find(given_up.begin(), given_up.end(), dest) != given_up.end()) return;  // too late
    results.emplace_back(dest, std::move(result));
    if (drive_refused) refused.push_back(dest);
    if (--outstanding == 0) settled.notify_all();
  }

  // The syncs. A written and dated copy is handed to its destination's syncers and settles as
  // written at once; its sync settles later, and the batch waits for every sync before any copy
  // is read back. So several files' syncs are in flight while the writer goes on.
  std::size_t syncs_outstanding = 0;
  std::vector<std::size_t> sync_dests;  // destinations whose copy went to the syncers
  std::vector<std::pair<std::size_t, std::expected<void, std::string>>> synced;

  void expect_sync(std::size_t dest) {
    std::lock_guard guard(lock);
    sync_dests.push_back(dest);
    ++syncs_outstanding;
  }

  // The sync's result; only the first for a destination counts (a given-up sync's late answer
  // is dropped).
  void settle_sync(std::size_t dest, std::expected<void, std::string> result) {
    std::lock_guard guard(lock);
    if (std::find(sync_dests.begin(), sync_dests.end(), dest) == sync_dests.end()) return;
    if (std::any_of(synced.begin(), synced.end(), [&](const auto& r) { return r.first == dest; })) return;
    synced.emplace_back(dest, std::move(result));
    --syncs_outstanding;
    settled.notify_all();  // the batch waits for them all, an early read-back for its own
  }
};

// Writers per destination, taking the large files in turn: a file system that takes data slower
// from one writer than the card gives it (a memory-backed one allocates each page on the writer's
// time) gets the next large files written while the last one is still being written.
inline constexpr std::size_t kWritersPerDrive = 3;
// Files from this size on go to a destination's writers in turn: a memory-backed drive takes a
// card of stills faster from several writers than from one. Tinier files cost more handed between
// threads than written.
inline constexpr std::uint64_t kSpreadFrom = 64 * 1024;

// The text of a file whose writer took nothing, or didn't settle, within `limit`.
std::string stopped_answering_text(std::chrono::milliseconds limit);

// A few writer threads per destination for the whole batch, which take the files of
// `kSpreadFrom` bytes or more in turn (tinier ones all go to the first). Each writes one file at
// a time, in the order the reader hands them on, and settles each before it takes the next; a
// writer that failed on a file keeps draining its channel, so the card reader is never held up
// by it.
//
// A writer stuck in a call that doesn't return (a dead network mount, a drive in the kernel's
// uninterruptible sleep) is given up: its channel is emptied and closed, its thread left to end on
// its own, and from then on it touches nothing of the run (the counters are behind its lane's
// lock), so the run can end and be resumed.
class Writers {
 public:
  Writers(io::Io& io, Stats& stats, const std::vector<io::Path>& dests);
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;
  // Every writer and syncer joined, but those of a destination given up, which are left to end
  // on their own.
  ~Writers();

  // The channel of one of a destination's writers (`file` counts the files handed on, and each
  // goes to the next writer in turn), started on first use; nothing when no thread could be started
  // or the destination's writers were given up.
  BoundedChannel<Message>* channel(std::size_t d, std::size_t file = 0);

  // Gives the destination's writer up: it gets nothing more, and the run no longer waits for it.
  void give_up(std::size_t d);

  bool given_up(std::size_t d) const;

  // Wakes every writer that has files queued without having been woken for them.
  void wake();

  // Hands each drive's copies that wait for its sync to its syncers; a drive that takes nothing
  // for the stall limit is given up, and its copies fail as not answering.
  void sync_drives(std::chrono::milliseconds stall_limit, const std::atomic<bool>& stop);

  // Adds the time the batch waited for a destination's syncs to its writing time.
  void count_wait(std::size_t d, std::uint64_t nanos);

 private:
  struct Slot;
  struct Lane;
  struct Writing;

  // Starts the lane's writer `k`; false when no thread could be started.
  static bool start(const std::shared_ptr<Lane>& lane, std::size_t k);
  // Read-only and full drives refuse every file, not just this one.
  static bool refuses_all(const io::Error& e);
  // A syncer: syncs the copies handed to it until its queue closes.
  static void sync_all(std::shared_ptr<Lane> lane);
  // A writer: one file at a time, in the order handed on, until its channel closes.
  static void write_all(std::shared_ptr<Lane> lane, Slot* slot);
  static void begin(Lane& lane, const Message& m, Writing& w);
  static void write(Lane& lane, const Message& m, Writing& w);
  static void end(Lane& lane, const Message& m, Writing& w);

  io::Io& io_;
  Stats& stats_;
  const std::vector<io::Path>& dests_;
  std::vector<std::shared_ptr<Lane>> lanes_;
};

}  // namespace quenwick_offload::engine
