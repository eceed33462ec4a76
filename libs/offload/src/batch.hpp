// The two stages of one batch of an offload, shared by the run and its tests: the copy, which reads
// each card file once and writes it to every destination that needs it under its part-file name,
// and the read-back, which reads every copy again past the cache and then decides each file on
// each destination.
//
// Order invariants, numbered on from engine.cpp's and cited where each is kept:
//   (5) Nothing on a destination is ever replaced: a same-size file is only read and compared,
//       copies are created exclusively and get their own name with a rename that never replaces.
//   (6) A copy gets its own name only after its read-back matched the card.
//   (7) A destination whose drive went away is never written to again in the run, even when its
//       mount-point folder stays behind on another drive: its device is checked before each file
//       and before each rename.
//   (8) A batch's records reach the journal in one synced append after every decision and rename
//       of the batch, never before (engine.cpp's (2)).
//
// Everything here runs on the run's copying thread except the writer and reader threads that these
// functions start and join themselves; the run's state is lent to them without locks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quenwick_base/page_buffer.hpp"
#include "quenwick_offload/engine.hpp"
#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/io.hpp"
#include "quenwick_offload/journal.hpp"
#include "quenwick_offload/outcome.hpp"
#include "quenwick_offload/records.hpp"
#include "quenwick_offload/run_state.hpp"

namespace quenwick_offload::engine {

// Nanoseconds since `start`, as the run's throughput counters take them.
inline std::uint64_t nanos_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// The run's files: the listing entry and the result of each, by the file's index (its row). A
// file's path is held once, in its entry: each result's `rel` stays empty while the run goes on,
// and is given the entry's path only as the outcome is made (`take_results`).
struct FileTable {
  std::vector<io::Entry> entries;
  std::vector<FileResult> results;

  // The results with their paths; the entries are spent afterwards.
  std::vector<FileResult> take_results() {
    for (std::size_t row = 0; row < results.size() && row < entries.size(); ++row) {
      results[row].rel = std::move(entries[row].rel);
    }
    return std::move(results);
  }
};

// What is read back on one destination for one file.
struct Target {
  enum class Kind : std::uint8_t {
    Part,      // a new copy written in this batch, still under its part-file name
    Existing,  // a file that already stood at the final path with the card file's size
  };
  Kind kind = Kind::Part;
  io::Path path;  // the part path of a new copy, the final path of an existing file
  std::string final_path;  // a new copy's own path as text, when the copying made it already
  bool read_early = false;  // a new copy being read back while its batch is still copied
};

// One file of the batch whose card read succeeded.
struct ReadBackJob {
  std::size_t row = 0;
  std::string card_hash;
  std::vector<std::pair<std::size_t, Target>> targets;  // existing files first, then new copies
  std::uint32_t tries = 1;
};

class EarlyReadBack;

struct CopiedBatch {
  std::vector<ReadBackJob> jobs;
  std::vector<journal::Record> records;  // appended after the batch's decisions
  std::vector<Work> retries;
  // The copies marked `read_early`, read back (or being read back) since their own sync.
  std::shared_ptr<EarlyReadBack> early;
};

// A drive unmounted during the run leaves its mount-point folder behind on the computer's own
// disk: the folder is still there, but its device number is not the one the run recorded
// (`RunState::dest_device`, `card_device`). These checks run before each file and each rename,
// so the run never copies onto the computer's disk and counts it as the drive.
//
// True while the destination folder is there and on the file system it was on at the start.
bool dest_present(io::Io& io, const Plan& plan, const RunState& state, std::size_t d);
// `dest_present` of each destination, in order, asked at one moment.
std::vector<bool> dests_present(io::Io& io, const Plan& plan, const RunState& state, std::span<const std::size_t> dests);
// True while the card's root folder is there, on the same file system, and can be listed.
bool card_present(io::Io& io, const Plan& plan, const RunState& state);

// What a destination holds in one card folder, from one listing of that folder there, so that the
// files of a folder need no check of their own when nothing there could be theirs. Only names of
// plain ASCII are answered from the listing, compared without letter case, and a folder that holds
// any other name isn't answered from at all: a drive that takes two names for one is then never
// said to lack a file it holds. Everything else is asked of the drive as before.
class FolderNames {
 public:
  // Moves to the entry's folder on the destination, listing it there when it is another folder
  // than the last entry's.
  void enter(io::Io& io, const io::Path& dest, const io::Entry& entry);
  // True when nothing on the destination can be at the entry's name (as the listing stood).
  bool surely_free(const io::Entry& entry) const;
  // The folder was made on the destination, or found there, since it was entered.
  bool made = false;
  // Why nothing may go into the folder: a link on the way to it (io::no_link_below).
  std::optional<std::string> link;

 private:
  std::string folder_;
  bool entered_ = false;
  bool usable_ = false;
  std::unordered_set<std::string> names_;
};

// The text of a destination whose drive went away.
std::string drive_gone_text(const io::Path& dest);

// The large pages a run cuts its small files' buffers from, at most (each 2 MiB): enough for the
// files read ahead of their turn, the read-backs in flight and the writers' files besides.
inline constexpr std::size_t kSmallReadPages = 32;

// Everything one batch works on: the run's state, lent to the batch functions.
struct BatchScope {
  io::Io& io;
  const Plan& plan;
  const Limits& limits;
  FileTable& files;
  RunState& state;
  Progress& progress;
  const ProgressFn& on_progress;
  const std::atomic<bool>& stop;
  Credit& credit;
  quenwick_base::PagePieces& pieces;  // the run's buffers for small files' reads

  void report(const Progress& p) const { on_progress(p); }
};

// ---- Copy ------------------------------------------------------------------------------------

// The part path of a final path (io::part_path): the name followed by ".quenwick-part", shortened
// where that would make the name too long for the drive.
io::Path part_path(const io::Path& final_path);
io::Path part_path(std::string_view final_path);

// Copies the batch's work in order. Never fails as a whole: failures end up on their file and
// destination, and a stop or a card that went away ends the batch early with what was done.
// On a destination marked in `read_back_early` (by index), each new copy of a file of
// `chunk_bytes` or more is read back as soon as its own sync has returned, while the batch goes
// on; the caller marks only destinations where such a sync puts the copy on the medium
// (`Io::syncs_reach_medium`). The drive then reads and writes at the same time, and the batch's
// end waits for little more than the small files' read-back. Nothing else moves: the copies keep
// their part names until the batch's decisions, as every other copy does.
CopiedBatch copy_batch(const BatchScope& scope, std::vector<Work> batch, const std::vector<bool>& read_back_early = {});

// Chunks live in page buffers: page-aligned for the reads that bypass the cache, and mapped
// straight from the system, so their pages go back to it as soon as a chunk is dropped.
using quenwick_base::PageBuffer;

// One chunk of a card file, shared by every writer of that file; its buffer goes back to the pool
// (or its piece to its page) when the last writer is done with it.
struct Chunk {
  std::span<std::uint8_t> room;  // what a read may fill: the buffer, or the piece
  std::size_t size = 0;
  PageBuffer buffer;                       // the chunk's own buffer, or none
  quenwick_base::PagePieces::Piece piece;  // or a piece of a page shared with other chunks
  io::ByteView bytes() const { return {room.data(), size}; }
};

// Chunk buffers for the card reader, reused from file to file: a fresh buffer of 8 MiB for every
// read costs more than reading a small file. Only the buffers in flight and a few spare ones are
// ever held.
class ChunkPool {
 public:
  explicit ChunkPool(std::size_t chunk_bytes, std::size_t spares = 8);
  std::shared_ptr<Chunk> take();
  std::size_t chunk_bytes() const;

 private:
  struct Spare;
  std::shared_ptr<Spare> spare_;
};

// A card file read whole ahead of its turn: its chunks in order, then its end, or why the read
// failed. `incomplete` when it gave more than it listed: it is read again at its turn.
struct CardRead {
  std::vector<std::shared_ptr<Chunk>> chunks;
  std::optional<std::string> error;  // "couldn't open on the card: …" or "read error on the card: …"
  bool incomplete = false;
};

// The result of one card read fanned out to the writers.
struct CopyOnceResult {
  std::expected<std::string, std::string> card;                             // hash, or why not
  std::vector<std::pair<std::size_t, std::expected<void, std::string>>> dests;  // by dest index
  std::vector<std::size_t> refused;  // destinations whose drive refuses every file (read-only, full)
};

// The text of a file whose copy (or card read) the run's stop cut short.
inline constexpr std::string_view kStoppedMidFile = "stopped before this file was finished";

// The text of a file that failed because memory ran out in one of the run's threads.
inline constexpr std::string_view kOutOfMemory = "there wasn't enough memory to copy it";
inline constexpr std::string_view kOutOfMemoryReading = "there wasn't enough memory to read it back";

// The batch's writer threads, one per destination that is written to, and what the writers of one
// file report back.
class Writers;
struct FileCopy;

// One file whose card read has ended while its writers may still be finishing it.
struct CopyInFlight {
  CopyOnceResult result;  // the card's result; the writers' come with `finish_copy`
  std::shared_ptr<FileCopy> writers;
};

// The most chunks of one large card file asked of the card in one read, once a read of one chunk
// went at under `kSlowCardBytesPerSecond`.
inline constexpr std::size_t kChunksReadTogether = 4;
inline constexpr double kSlowCardBytesPerSecond = 2e9;

// Reads the card file once and writes it to every part path at the same time, each destination's
// writer fed through its own channel of `kChannelChunks` chunks (a send waits while a channel is
// full, so memory stays bounded whatever the file size). Returns once the card read has ended;
// `finish_copy` waits until every writer has settled the file (written, dated and synced, or
// failed). `on_chunk` gets the byte count of every chunk after it was hashed. With `ahead`, the
// card file was already read and its chunks are taken from there. Each destination's writers take the
// files in turn by `file_number`.
inline constexpr std::size_t kChannelChunks = 4;
CopyInFlight start_copy(io::Io& io, const io::Path& source, const std::vector<std::pair<std::size_t, io::Path>>& targets,
                        std::int64_t mtime_s, std::uint32_t mtime_ns, std::uint64_t expected_size,
                        hash::Algorithm algorithm, ChunkPool& pool, Writers& writers, const std::atomic<bool>& stop,
                        Credit& credit, const std::function<void(std::size_t)>& on_chunk,
                        std::chrono::milliseconds stall_limit, CardRead* ahead = nullptr,
                        std::size_t file_number = 0);
// A writer that took no chunk within `stall_limit` was given up by `start_copy`, which fails the
// file there with "the drive stopped answering: …" and keeps its destination from being fed
// again. After a stop the file's writers drop the rest of it once their write in progress has
// returned (the file is then the user's stop, `kStoppedMidFile`); one whose write hasn't returned
// within a short grace is given up here as hung, with the same text as a stall.
CopyOnceResult finish_copy(CopyInFlight in_flight, Writers& writers, const std::atomic<bool>& stop,
                           std::chrono::milliseconds stall_limit);

// Records a failed file on a destination and stops the destination after `fail_limit` failures in
// a row.
void dest_failure(std::size_t d, const std::string& reason, std::size_t row, FileTable& files, RunState& state,
                  std::uint32_t fail_limit, std::vector<journal::Record>& records);

// Stops a destination whose drive went away: the file fails there and the destination stops at
// once, without waiting for failures in a row.
void dest_gone(std::size_t d, const Plan& plan, std::size_t row, FileTable& files, RunState& state,
               std::vector<journal::Record>& records);

// ---- Read-back and decisions -----------------------------------------------------------------

// The card as a reader, distinct from every destination index.
inline constexpr std::size_t kCardReader = static_cast<std::size_t>(-1);

// A path to read back: a copy's path lent from its batch's jobs, which outlive the read-back, or
// a path of its own (the card's file).
class ReadPath {
 public:
  static ReadPath lent(const io::Path& path) {
    ReadPath p;
    p.lent_ = &path;
    return p;
  }
  static ReadPath own(io::Path path) {
    ReadPath p;
    p.own_ = std::move(path);
    return p;
  }
  operator const io::Path&() const { return lent_ ? *lent_ : own_; }

 private:
  ReadPath() = default;
  const io::Path* lent_ = nullptr;
  io::Path own_;
};

// Per reader, the (job index, path) pairs it reads, in job order. The copies' paths are lent from
// the jobs it was made from: they must stay as they are until the read-back has ended.
using ReaderMap = std::map<std::size_t, std::vector<std::pair<std::size_t, ReadPath>>>;

struct HashedRead {
  std::string hash;
  std::uint64_t bytes = 0;
  bool bypassed_cache = false;
};

struct ReadBackResult {
  std::size_t job = 0;
  std::size_t reader = 0;
  std::expected<HashedRead, std::string> outcome;
};

inline constexpr std::string_view kStoppedBeforeReadBack = "stopped before it was read back";

ReaderMap read_back_jobs(const Plan& plan, const FileTable& files, const std::vector<ReadBackJob>& jobs);

// Reads every file of the map, all threads joined before it returns. Each reader reads its larger
// files one after another (until one came back at `kFastReadBack`); with the files' sizes by job
// index (`job_sizes`), those of at most `kSmallReadBack` bytes are read `kReadBacksInFlight` at a
// time.
inline constexpr std::uint64_t kSmallReadBack = 1 << 20;
inline constexpr std::size_t kReadBacksInFlight = 4;
// Larger files are read one after another in chunks of `chunk_bytes` into `kLargeReadBackBuffers`
// buffers in turn, each chunk hashed on a second thread while the next is read.
inline constexpr std::size_t kLargeReadBackBuffers = 3;
// A volume in memory that gave a large file back at this speed or more (in MB/s) reads its large
// files several at a time, in pieces of `kSmallReadBack` like the small ones (a piece that fits
// the processor's cache is hashed before it leaves it); a drive, however fast, goes on reading
// them one after another in large reads, so a disk is never made to seek between big files.
inline constexpr std::uint64_t kFastReadBack = 2000;
// A small file past the cache is read into a piece of `pieces` where there is one.
std::vector<ReadBackResult> read_back(io::Io& io, const Plan& plan, const Limits& limits, const ReaderMap& readers,
                                      const std::atomic<bool>& stop, Credit& credit,
                                      std::span<const std::uint64_t> job_sizes = {},
                                      quenwick_base::PagePieces* pieces = nullptr);

// Reads the whole file past the cache and hashes it, adding every chunk's size to `counter`. The
// second form reads into the caller's buffer (whole pages of it), so one reader reuses one buffer
// for all its files.
std::expected<HashedRead, std::string> hash_file_counting(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                          std::size_t buffer_size, std::atomic<std::uint64_t>& counter);
// With a stop flag, a stop between two chunks ends the read with `kStoppedBeforeReadBack`.
std::expected<HashedRead, std::string> hash_file_counting(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                          std::span<std::uint8_t> buffer,
                                                          std::atomic<std::uint64_t>& counter,
                                                          const std::atomic<bool>* stop = nullptr);

// A large file read in turn into `buffers` (at least two), each chunk hashed on a second thread
// while the next is read; with no thread to spare for the hashing, read and hashed by the caller's.
// A stop between two reads ends it with `kStoppedBeforeReadBack`.
std::expected<HashedRead, std::string> hash_large_file(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                       std::vector<PageBuffer>& buffers,
                                                       std::atomic<std::uint64_t>& counter,
                                                       const std::atomic<bool>& stop);

// Two chunk buffers per destination for the read-back beside the copy, read in one request and
// then hashed: fewer than the batch's read-back takes, as these are held beside the batch's own
// chunks, and hashing them is quick beside a drive's reading them.
inline constexpr std::size_t kEarlyReadBackBuffers = 2;

// Reads copies back while the rest of their batch is copied, one reader thread per destination
// taking its copies in the order given: a large copy one after another in large reads, as
// `read_back` reads them. A copy is read only once its `synced` says its own sync has returned
// (true) and never when it says the sync failed (false); `synced` may wait a little for the
// answer and gives nothing while there is none yet. The results come with `finish`, each copy's
// under its job index and destination, as `read_back` gives them; `readers` is how many
// destinations share the verified bytes of the progress, as there.
class EarlyReadBack {
 public:
  using Synced = std::function<std::optional<bool>()>;
  EarlyReadBack(io::Io& io, const Plan& plan, const Limits& limits, const std::atomic<bool>& stop, Credit& credit,
                std::size_t readers);
  // Every reader joined: copies not read by then are left unread.
  ~EarlyReadBack();
  EarlyReadBack(const EarlyReadBack&) = delete;
  EarlyReadBack& operator=(const EarlyReadBack&) = delete;

  // False when the destination's reader couldn't be started: the copy is then read back with the
  // rest of its batch.
  bool add(std::size_t job, std::size_t d, io::Path path, Synced synced);
  // Waits for every copy added and gives the results.
  std::vector<ReadBackResult> finish();

 private:
  struct Lane;
  void read_lane(Lane& lane);

  io::Io& io_;
  const Plan& plan_;
  const Limits& limits_;
  const std::atomic<bool>& stop_;
  Credit& credit_;
  std::uint64_t readers_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool closing_ = false;             // under `lock_`
  std::atomic<bool> abandoned_{false};
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<ReadBackResult> results_;  // under `lock_`
};

// A batch whose read-back runs on a thread of its own. The read-back reads the paths of the
// batch's jobs where they stand: the future comes after the batch, so that it is waited for before
// the batch goes, and the jobs stay untouched until it is ready.
struct PendingBatch {
  CopiedBatch batch;
  std::future<std::vector<ReadBackResult>> read_back;
};

// Starts the read-back of a copied batch on a thread of its own.
PendingBatch start_read_back(const BatchScope& scope, CopiedBatch batch);

// Waits for the read-back (reporting progress every 200 ms meanwhile), decides the batch and
// appends its records to the journal in one call. Gives the retries, or the text that ends the run.
std::expected<std::vector<Work>, std::string> finish_batch(const BatchScope& scope, PendingBatch pending);

// A batch decided whose verified copies may still be taking their own names on the destinations'
// threads, while the run's thread goes on with the next batch's copy. Its records reach the
// journal only with `commit_batch`, once every one of its renames is done and the folders that
// took them are synced (2), (8). One dropped uncommitted waits for its renames and journals
// nothing: a resume finds those copies at their names and reads them back before trusting them.
class DecidedBatch {
 public:
  DecidedBatch(DecidedBatch&&) noexcept;
  DecidedBatch& operator=(DecidedBatch&&) noexcept;
  ~DecidedBatch();

  // The files to try again, known as soon as the batch is decided.
  std::vector<Work> take_retries();

 private:
  struct State;
  explicit DecidedBatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend std::expected<DecidedBatch, std::string> decide_read_back(const BatchScope&, PendingBatch);
  friend std::expected<void, std::string> commit_batch(const BatchScope&, DecidedBatch);
};

// `finish_batch` in two steps: the read-back waited for and every file decided, the renames handed
// to the destinations' threads; then, with `commit_batch`, the renames settled, their folders
// synced and the batch's records appended in one call. Each gives the text that ends the run.
std::expected<DecidedBatch, std::string> decide_read_back(const BatchScope& scope, PendingBatch pending);
std::expected<void, std::string> commit_batch(const BatchScope& scope, DecidedBatch decided);

// Decides every file of the batch on every destination from the read-back results.
std::expected<std::vector<Work>, std::string> decide_batch(const BatchScope& scope, std::vector<ReadBackJob>& jobs,
                                                           const std::vector<ReadBackResult>& results,
                                                           std::vector<journal::Record> records, std::vector<Work> retries);

}  // namespace quenwick_offload::engine
