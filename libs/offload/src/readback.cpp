// The read-back of a copied batch and the decisions on each file and destination: every copy is
// read again past the system's cache and hashed; a new copy whose hash and size match the card's
// read gets its own name with a rename that never replaces, a same-size file found there is kept
// when it matches and reported when it does not, and everything else is retried or failed. All
// records of the batch reach the journal in one synced append, after every decision.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "batch.hpp"
#include "channel.hpp"
#include "quenwick_base/mounts.hpp"
#include "quenwick_offload/mhl_write.hpp"

namespace quenwick_offload::engine {

namespace {

using Clock = std::chrono::steady_clock;

// The read-back results by job, so that finding one is not a search through the whole batch's.
class ReadsByJob {
 public:
  ReadsByJob(const std::vector<ReadBackResult>& results, std::size_t jobs) : by_job_(jobs) {
    for (const auto& r : results) {
      if (r.job < jobs) by_job_[r.job].push_back(&r);
    }
  }
  const ReadBackResult* find(std::size_t job, std::size_t reader) const {
    if (job >= by_job_.size()) return nullptr;
    for (const ReadBackResult* r : by_job_[job]) {
      if (r->reader == reader) return r;
    }
    return nullptr;
  }

 private:
  std::vector<std::vector<const ReadBackResult*>> by_job_;
};

// A verified copy waiting for its own name.
struct Rename {
  std::size_t job = 0;
  std::size_t d = 0;
  const io::Path* part = nullptr;
  std::string final_path;  // as text
  std::size_t slot = 0;  // where its record stands among the batch's decided records
  io::Status result;
};

// The renames of a batch, one thread per destination taking its copies in the order they were
// decided, while the decisions go on: the destinations side by side, and each rename beside the
// decisions after it. A copy that can't take its name is deleted. A folder's copies come
// together: it is opened once for their renames, which then name only the two entries in it.
class Renamer {
 public:
  explicit Renamer(io::Io& io, std::size_t dests) : io_(io), lanes_(dests) {}
  ~Renamer() { finish(); }
  Renamer(const Renamer&) = delete;
  Renamer& operator=(const Renamer&) = delete;

  // The rename stays where it is until `finish` has returned.
  void add(Rename& r) {
    Lane& lane = lanes_[r.d];
    if (!lane.started) {
      lane.started = true;
      try {
        lane.thread = std::thread([this, &lane] { work(lane); });
      } catch (const std::system_error&) {
      }
    }
    if (!lane.thread.joinable()) {  // no thread to spare: each is renamed as it comes
      rename(lane, r);
      return;
    }
    std::unique_lock guard(lane.lock);
    lane.queue.push_back(&r);
    const bool wake = lane.waiting;
    guard.unlock();
    if (wake) lane.wake.notify_one();
  }

  // Every rename added is made when it returns.
  void finish() {
    for (Lane& lane : lanes_) {
      if (!lane.thread.joinable()) continue;
      {
        std::lock_guard guard(lane.lock);
        lane.closing = true;
      }
      lane.wake.notify_one();
      lane.thread.join();
    }
  }

 private:
  struct Lane {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Rename*> queue;  // under `lock`
    bool waiting = false;        // under `lock`
    bool closing = false;        // under `lock`
    bool started = false;  // its thread was asked for
    std::thread thread;
    std::string folder;  // the text of the folder open in `open`
    std::unique_ptr<io::Folder> open;
  };

  void work(Lane& lane) {
    std::vector<Rename*> taken;
    for (;;) {
      {
        std::unique_lock guard(lane.lock);
        lane.waiting = true;
        lane.wake.wait(guard, [&] { return lane.closing || !lane.queue.empty(); });
        lane.waiting = false;
        if (lane.queue.empty()) return;
        taken.swap(lane.queue);
      }
      for (Rename* r : taken) rename(lane, *r);
      taken.clear();
    }
  }

  void rename(Lane& lane, Rename& r) {
    const std::string& from = r.part->native();
    const std::string& to = r.final_path;
    const auto slash = to.rfind('/');
    const bool one_folder = slash != std::string::npos && slash > 0 && from.size() > slash &&
                            from.compare(0, slash + 1, to, 0, slash + 1) == 0 &&
                            from.find('/', slash + 1) == std::string::npos;
    if (one_folder && (!lane.open || to.compare(0, slash, lane.folder) != 0)) {
      lane.folder.assign(to, 0, slash);
      auto opened = io_.open_folder(io::Path(lane.folder));
      lane.open = opened ? std::move(*opened) : nullptr;
    }
    if (one_folder && lane.open) {
      r.result = lane.open->rename_noreplace_unsynced(std::string_view(from).substr(slash + 1),
                                                      std::string_view(to).substr(slash + 1));  // (5)
    } else {
      r.result = io_.rename_noreplace_unsynced(*r.part, io::Path(r.final_path));  // (5)
    }
    if (!r.result) (void)io_.remove_file(*r.part);
  }

  io::Io& io_;
  std::vector<Lane> lanes_;
};

bool has_retry_for(const std::vector<Work>& retries, std::size_t row) {
  return std::any_of(retries.begin(), retries.end(), [row](const Work& w) { return w.row == row; });
}

std::string now_text() { return mhl_write::iso_utc(std::chrono::system_clock::now()); }

std::string rename_failure(const io::Error& e) {
  return e.kind == io::ErrorKind::already_exists
             ? std::string("A file with this name appeared on the drive during the copy. Nothing was replaced.")
             : fmt::format("couldn't give the file its name: {}", e.text);
}

// Syncs the folders, several at a time (their syncs overlap on the drive); returns when all are
// done.
void sync_folders(io::Io& io, const std::set<io::Path>& folders) {
  constexpr std::size_t kAtOnce = 8;
  std::vector<const io::Path*> list;
  for (const auto& f : folders) list.push_back(&f);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < list.size();) io.sync_folder(*list[i]);
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < std::min(kAtOnce, list.size()); ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer at a time
    }
  }
  work();
  for (auto& t : threads) t.join();
}

}  // namespace

std::expected<HashedRead, std::string> hash_file_counting(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                          std::size_t buffer_size, std::atomic<std::uint64_t>& counter) {
  PageBuffer buffer(buffer_size);
  return hash_file_counting(io, path, algorithm, buffer, counter);
}

std::expected<HashedRead, std::string> hash_file_counting(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                          PageBuffer& buffer, std::atomic<std::uint64_t>& counter,
                                                          const std::atomic<bool>* stop) {
  auto file = io.open_read(path);
  if (!file) return std::unexpected(file.error().text);
  hash::Hasher hasher(algorithm);
  std::uint64_t bytes = 0;
  for (;;) {
    if (stop && stop->load()) return std::unexpected(std::string(kStoppedBeforeReadBack));
    auto n = (*file)->read_chunk(buffer.span());
    if (!n) return std::unexpected(n.error().text);
    if (*n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *n));
    counter.fetch_add(*n, std::memory_order_relaxed);
    bytes += *n;
  }
  // Asked after the last read: a file system may give up the bypass part way.
  const bool bypassed = (*file)->bypasses_cache();
  return HashedRead{std::move(hasher).hex(), bytes, bypassed};
}

namespace {

// Like `hash_file_counting`, with the hashing on a second thread: the next read is on its way
// while the last chunk is hashed, and the reads still go one after another through the file.
// `buffers` (at least two) take turns.
std::expected<HashedRead, std::string> hash_file_overlapped(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                            std::vector<PageBuffer>& buffers,
                                                            std::atomic<std::uint64_t>& counter,
                                                            const std::atomic<bool>& stop) {
  auto file = io.open_read(path);
  if (!file) return std::unexpected(file.error().text);
  struct Piece {
    std::size_t buffer = 0;
    std::size_t size = 0;
  };
  hash::Hasher hasher(algorithm);
  BoundedChannel<Piece> full(buffers.size());
  BoundedChannel<std::size_t> free(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) free.send(i);
  std::atomic<bool> hashing_failed{false};
  std::thread hashing([&] {
    try {
      while (auto piece = full.receive()) {
        hasher.update(std::span<const std::uint8_t>(buffers[piece->buffer].data(), piece->size));
        free.send(piece->buffer);
      }
    } catch (const std::exception&) {
      // Out of memory here: the reader stops at its next turn, and the rest is let go.
      hashing_failed.store(true);
      free.abandon();
      while (full.receive()) {
      }
    }
  });
  // The hashing thread is ended and joined on every way out, an exception's included.
  struct Ending {
    BoundedChannel<Piece>& full;
    std::thread& hashing;
    ~Ending() {
      full.close();
      if (hashing.joinable()) hashing.join();
    }
  } ending{full, hashing};
  std::optional<std::string> error;
  std::uint64_t bytes = 0;
  for (;;) {
    if (stop.load()) {
      error = std::string(kStoppedBeforeReadBack);
      break;
    }
    // Two buffers asked for in one read, so that the drive has more than one request to work
    // on; one comes back for every piece handed on (the hashing keeps well ahead of a drive).
    std::size_t taken[2];
    std::size_t count = 0;
    for (; count < std::min<std::size_t>(2, buffers.size()); ++count) {
      const std::optional<std::size_t> b = free.receive();
      if (!b) break;
      taken[count] = *b;
    }
    if (count == 0) break;
    std::span<std::uint8_t> spans[2];
    for (std::size_t i = 0; i < count; ++i) spans[i] = buffers[taken[i]].span();
    auto n = (*file)->read_chunks(std::span<const std::span<std::uint8_t>>(spans, count));
    if (!n) {
      error = n.error().text;
      break;
    }
    if (*n == 0) break;
    counter.fetch_add(*n, std::memory_order_relaxed);
    bytes += *n;
    std::size_t left = *n;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t here = std::min(left, spans[i].size());
      left -= here;
      if (here > 0) {
        full.send(Piece{taken[i], here});
      } else {
        free.send(taken[i]);
      }
    }
  }
  full.close();
  hashing.join();  // the hasher has taken every piece
  if (hashing_failed.load()) return std::unexpected(std::string(kOutOfMemoryReading));
  if (error) return std::unexpected(std::move(*error));
  const bool bypassed = (*file)->bypasses_cache();
  return HashedRead{std::move(hasher).hex(), bytes, bypassed};
}

// A large file hashed as it is read, in the reader's buffers; with no thread to spare for the
// hashing, read and hashed by the caller's.
std::expected<HashedRead, std::string> hash_large_file(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                       std::vector<PageBuffer>& buffers,
                                                       std::atomic<std::uint64_t>& counter,
                                                       const std::atomic<bool>& stop) {
  try {
    return hash_file_overlapped(io, path, algorithm, buffers, counter, stop);
  } catch (const std::system_error&) {
    counter = 0;
    return hash_file_counting(io, path, algorithm, buffers.front(), counter, &stop);
  }
}

}  // namespace

ReaderMap read_back_jobs(const Plan& plan, const FileTable& files, const std::vector<ReadBackJob>& jobs) {
  ReaderMap readers;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const ReadBackJob& job = jobs[k];
    if (plan.full_verify && !files.results[job.row].source_verified) {
      readers[kCardReader].emplace_back(k, ReadPath::own(io::join_rel(plan.source, files.entries[job.row].raw_rel)));
    }
    for (const auto& [d, target] : job.targets) {
      if (!target.read_early) readers[d].emplace_back(k, ReadPath::lent(target.path));
    }
  }
  return readers;
}

std::vector<ReadBackResult> read_back(io::Io& io, const Plan& plan, const Limits& limits, const ReaderMap& readers,
                                      const std::atomic<bool>& stop, Credit& credit,
                                      std::span<const std::uint64_t> job_sizes) {
  std::mutex lock;
  std::vector<ReadBackResult> results;
  const std::uint64_t reader_count = std::max<std::size_t>(readers.size(), 1);

  // One reader's files. Small files are read several at a time, so that one file's round trip to
  // the drive doesn't wait for the previous one's; larger ones one after another in the reader's
  // one large buffer, so a drive is never made to seek between big files.
  struct Reader {
    std::size_t key;
    const std::vector<std::pair<std::size_t, ReadPath>>* list;
    std::atomic<std::size_t> next{0};
    std::mutex large;
    std::vector<PageBuffer> large_buffers;  // under `large`
    Clock::time_point started = Clock::now();
    std::atomic<std::size_t> running{0};
    std::atomic<bool> fast{false};  // a large file came back at memory speed
    std::optional<bool> memory;     // under `large`: the files are on a volume in memory
  };
  // Only a volume in memory is read in pieces: a drive (or the cache of the machine it's on) can
  // give a file back at memory speed too, but small reads one after another keep it at a fraction
  // of what it gives to large ones.
  auto in_memory = [&](Reader& reader) {
    if (!reader.memory) {
      const io::VolumeInfo volume = io.volume_info(reader.key == kCardReader ? plan.source : plan.dests[reader.key]);
      reader.memory = volume.fs_type && quenwick_base::is_memory_fs(*volume.fs_type);
    }
    return *reader.memory;
  };
  auto small = [&](std::size_t job) {
    return job < job_sizes.size() && job_sizes[job] <= kSmallReadBack && kSmallReadBack < limits.chunk_bytes;
  };

  auto read_one = [&](Reader& reader, std::size_t k, const io::Path& path, std::optional<PageBuffer>& own) {
    ReadBackResult r{k, reader.key, std::unexpected(std::string(kStoppedBeforeReadBack))};
    // Out of memory in this thread fails the reads it can't make, never the process.
    if (!stop.load()) try {
      std::atomic<std::uint64_t> bytes{0};
      auto alongside = [&] {
        if (!own) own.emplace(kSmallReadBack + io::AlignedBuffer::kAlignment);
        r.outcome = hash_file_counting(io, path, plan.algorithm, *own, bytes, &stop);
      };
      if (small(k) || reader.fast.load()) {
        alongside();
      } else {
        std::unique_lock guard(reader.large);
        if (reader.fast.load()) {
          guard.unlock();  // found fast while this one waited for its turn
          alongside();
        } else {
          while (reader.large_buffers.size() < kLargeReadBackBuffers) {
            reader.large_buffers.emplace_back(limits.chunk_bytes).use_large_pages();
          }
          const auto reading = Clock::now();
          r.outcome = hash_large_file(io, path, plan.algorithm, reader.large_buffers, bytes, stop);
          const std::uint64_t nanos = static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - reading).count());
          if (r.outcome && bytes.load() >= 2 * limits.chunk_bytes &&
              bytes.load() * 1000 >= kFastReadBack * nanos && in_memory(reader)) {
            reader.fast.store(true);
          }
        }
      }
      if (reader.key != kCardReader) credit.stats.read_back[reader.key].add(bytes.load(), 0);
      credit.verified.fetch_add(bytes.load() / reader_count, std::memory_order_relaxed);
    } catch (const std::exception&) {
      r.outcome = std::unexpected(std::string(kOutOfMemoryReading));
    }
    std::lock_guard guard(lock);
    results.push_back(std::move(r));
  };

  auto read_all = [&](Reader& reader) {
    std::optional<PageBuffer> own;
    for (std::size_t i; (i = reader.next.fetch_add(1)) < reader.list->size();) {
      const auto& [k, path] = (*reader.list)[i];
      read_one(reader, k, path, own);
    }
    // The last of the reader's threads counts its time: the drive's reading time, however many
    // files were in flight.
    if (reader.running.fetch_sub(1) == 1 && reader.key != kCardReader) {
      credit.stats.read_back[reader.key].add(
          0, static_cast<std::uint64_t>(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - reader.started).count()));
    }
  };

  std::vector<std::unique_ptr<Reader>> groups;
  std::vector<std::thread> threads;
  for (const auto& [key, list] : readers) {
    auto& reader = *groups.emplace_back(std::make_unique<Reader>());
    reader.key = key;
    reader.list = &list;
    // Threads for several files at once; while the large files read one after another, the spare
    // threads wait their turn.
    const std::size_t wanted = std::min(kReadBacksInFlight, list.size());
    reader.running = wanted;
    std::size_t started = 0;
    for (; started < wanted; ++started) {
      try {
        threads.emplace_back(read_all, std::ref(reader));
      } catch (const std::system_error&) {
        break;  // no thread to spare: those started read it all, and with none, this one does
      }
    }
    if (started < wanted) {
      if (started == 0) {
        reader.running = 1;
        read_all(reader);
      } else if (reader.running.fetch_sub(wanted - started) == wanted - started) {
        reader.running = 1;
        read_all(reader);  // the started ones have ended: this one counts the time
      }
    }
  }
  for (auto& t : threads) t.join();
  return results;
}

struct EarlyReadBack::Lane {
  std::size_t d = 0;
  std::deque<std::tuple<std::size_t, io::Path, Synced>> copies;  // under `lock_`
  std::vector<PageBuffer> buffers;
  std::thread thread;
};

EarlyReadBack::EarlyReadBack(io::Io& io, const Plan& plan, const Limits& limits, const std::atomic<bool>& stop,
                             Credit& credit, std::size_t readers)
    : io_(io), plan_(plan), limits_(limits), stop_(stop), credit_(credit), readers_(std::max<std::size_t>(readers, 1)) {
  lanes_.reserve(plan.dests.size());  // a lane, once its thread runs, is never moved or dropped
}

EarlyReadBack::~EarlyReadBack() {
  abandoned_.store(true);
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

bool EarlyReadBack::add(std::size_t job, std::size_t d, io::Path path, Synced synced) {
  std::unique_lock guard(lock_);
  auto at = std::find_if(lanes_.begin(), lanes_.end(), [&](const auto& lane) { return lane->d == d; });
  Lane* lane = at == lanes_.end() ? nullptr : at->get();
  try {
    if (!lane) {
      if (lanes_.size() == lanes_.capacity()) return false;
      lane = lanes_.emplace_back(std::make_unique<Lane>()).get();
      lane->d = d;
      try {
        lane->thread = std::thread(&EarlyReadBack::read_lane, this, std::ref(*lane));
      } catch (const std::system_error&) {
        lanes_.pop_back();
        return false;
      }
    }
    lane->copies.emplace_back(job, std::move(path), std::move(synced));
  } catch (const std::exception&) {
    return false;  // no memory: read back with the rest of the batch
  }
  guard.unlock();
  wake_.notify_all();
  return true;
}

std::vector<ReadBackResult> EarlyReadBack::finish() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
  std::lock_guard guard(lock_);
  return std::move(results_);
}

void EarlyReadBack::read_lane(Lane& lane) {
  for (;;) {
    std::unique_lock guard(lock_);
    wake_.wait(guard, [&] { return closing_ || !lane.copies.empty(); });
    if (lane.copies.empty()) {
      guard.unlock();
      lane.buffers.clear();  // given back before the batch's decisions
      return;
    }
    auto [job, path, synced] = std::move(lane.copies.front());
    lane.copies.pop_front();
    guard.unlock();

    ReadBackResult r{job, lane.d, std::unexpected(std::string(kStoppedBeforeReadBack))};
    try {
      // Only a copy whose own sync has returned is read: its bytes are on the drive by then.
      std::optional<bool> on_medium;
      while (!(on_medium = synced()) && !abandoned_.load()) {
      }
      if (on_medium == false) {
        // The copy fails with its sync's error at the batch's end and is never decided on this.
        r.outcome = std::unexpected(std::string("its sync failed, so it wasn't read back"));
      } else if (on_medium && !stop_.load() && !abandoned_.load()) {
        while (lane.buffers.size() < kEarlyReadBackBuffers) {
          lane.buffers.emplace_back(limits_.chunk_bytes).use_large_pages();
        }
        std::atomic<std::uint64_t> bytes{0};
        const auto reading = Clock::now();
        r.outcome = hash_large_file(io_, path, plan_.algorithm, lane.buffers, bytes, stop_);
        credit_.stats.read_back[lane.d].add(
            bytes.load(), static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - reading).count()));
        credit_.verified.fetch_add(bytes.load() / readers_, std::memory_order_relaxed);
      }
    } catch (const std::exception&) {
      r.outcome = std::unexpected(std::string(kOutOfMemoryReading));
    }
    std::lock_guard done(lock_);
    results_.push_back(std::move(r));
  }
}

PendingBatch start_read_back(const BatchScope& scope, CopiedBatch batch) {
  ReaderMap readers = read_back_jobs(scope.plan, scope.files, batch.jobs);
  std::vector<std::uint64_t> sizes;
  sizes.reserve(batch.jobs.size());
  for (const ReadBackJob& job : batch.jobs) sizes.push_back(scope.files.entries[job.row].size);
  PendingBatch pending{std::move(batch), {}};  // the jobs move whole: their paths stay where they are
  io::Io* io = &scope.io;
  const Plan* plan = &scope.plan;
  const Limits* limits = &scope.limits;
  const std::atomic<bool>* stop = &scope.stop;
  Credit* credit = &scope.credit;
  try {
    EarlyReadBack* early = pending.batch.early.get();
    pending.read_back = std::async(std::launch::async, [=, readers = std::move(readers), sizes = std::move(sizes)] {
      auto results = read_back(*io, *plan, *limits, readers, *stop, *credit, sizes);
      if (early) {
        auto more = early->finish();
        results.insert(results.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
      return results;
    });
  } catch (const std::system_error&) {
    std::promise<std::vector<ReadBackResult>> failed;
    failed.set_exception(std::current_exception());
    pending.read_back = failed.get_future();
  }
  return pending;
}

std::expected<std::vector<Work>, std::string> finish_batch(const BatchScope& scope, PendingBatch pending) {
  using namespace std::chrono_literals;
  if (pending.read_back.wait_for(0s) != std::future_status::ready) {
    scope.progress.phase = std::string(kPhaseVerifying);
    while (pending.read_back.wait_for(0s) != std::future_status::ready) {
      scope.report(scope.credit.apply(scope.progress));
      pending.read_back.wait_for(200ms);
    }
  }
  std::vector<ReadBackResult> results;
  try {
    results = pending.read_back.get();
  } catch (...) {
    return std::unexpected(std::string("Reading the copies back failed unexpectedly."));
  }
  auto retries = decide_batch(scope, pending.batch.jobs, results, std::move(pending.batch.records),
                              std::move(pending.batch.retries));
  if (!retries) return retries;
  scope.report(scope.credit.apply(scope.progress));
  return retries;
}

std::expected<std::vector<Work>, std::string> decide_batch(const BatchScope& scope, std::vector<ReadBackJob>& jobs,
                                                           const std::vector<ReadBackResult>& results,
                                                           std::vector<journal::Record> records, std::vector<Work> retries) {
  io::Io& io = scope.io;
  const Plan& plan = scope.plan;
  RunState& state = scope.state;
  Progress& progress = scope.progress;
  const std::string now = now_text();

  std::vector<journal::Record> decided;
  std::set<io::Path> renamed_into;  // folders that took a copy's own name in this batch
  const ReadsByJob reads(results, jobs.size());
  auto find_read = [&](const std::vector<ReadBackResult>&, std::size_t job, std::size_t reader) {
    return reads.find(job, reader);
  };
  // The renames go to the destinations' own threads as the files are decided, and are settled
  // once every file of the batch is decided, when no file comes twice in the batch (a later
  // decision on a file may depend on an earlier one's name); otherwise each is made and settled
  // in turn as it is decided.
  std::deque<Rename> renames;  // where each stands until the renamer has finished
  Renamer renamer(io, plan.dests.size());
  const bool together = [&] {
    std::vector<std::size_t> rows;
    rows.reserve(jobs.size());
    for (const auto& job : jobs) rows.push_back(job.row);
    std::sort(rows.begin(), rows.end());
    return std::adjacent_find(rows.begin(), rows.end()) == rows.end();
  }();
  // Whether the drive is still there, asked once per destination for the whole batch, before its
  // first rename (nothing but the batch's own renames comes between the decisions, so one answer
  // holds for all of them); asked for each copy while each is renamed and settled in turn.
  std::vector<std::optional<bool>> present_now(plan.dests.size());
  auto present = [&](std::size_t d) {
    if (!together) return dest_present(io, plan, state, d);
    if (!present_now[d]) present_now[d] = dest_present(io, plan, state, d);
    return *present_now[d];
  };
  // A copy whose read-back matched the card, and that stands at its own name.
  auto verify = [&](std::size_t k, std::size_t d, bool existing) {
    const ReadBackJob& job = jobs[k];
    const io::Entry& entry = scope.files.entries[job.row];
    const ReadBackResult* read = reads.find(k, d);
    if (!read->outcome->bypassed_cache || state.no_bypass[d]) state.cached[d] += 1;
    if (!state.read_back_failed.empty() && state.read_back_failed.erase({d, entry.rel}) != 0) {
      state.mended[d].push_back(entry.rel);
    }
    scope.files.results[job.row].dests[d] = Verified{read->outcome->hash, existing};
    state.verified_at.set(d, job.row, now);
  };
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const ReadBackJob& job = jobs[k];
    const io::Entry& entry = scope.files.entries[job.row];
    FileResult& result = scope.files.results[job.row];
    const std::string& h1 = job.card_hash;

    auto drop_parts = [&] {
      for (const auto& [d, target] : job.targets) {
        if (target.kind == Target::Kind::Part) (void)io.remove_file(target.path);
      }
    };

    [&] {
      // A card that reads differently from what was verified from it before can't be trusted.
      const bool verified_before =
          result.source_verified || std::any_of(result.dests.begin(), result.dests.end(), is_verified);
      if (verified_before && result.source_hash && *result.source_hash != h1) {
        const std::string text = fmt::format(
            "The card read with hash {} today, but {} was verified from it earlier. The card or its reader isn't "
            "giving the same bytes twice; nothing from this read is trusted.",
            h1, *result.source_hash);
        drop_parts();
        for (const auto& [d, target] : job.targets) result.dests[d] = Failed{text};
        decided.push_back(journal::Failed{std::nullopt, entry.rel, text});
        return;
      }

      if (plan.full_verify && !result.source_verified) {
        std::optional<std::string> reason;
        const ReadBackResult* second = find_read(results, k, kCardReader);
        if (!second) {
          reason = "Second read of the card didn't run.";
        } else if (!second->outcome) {
          reason = fmt::format("Second read of the card failed: {}", second->outcome.error());
        } else if (second->outcome->hash != h1) {
          reason = "The card gave different data on a second read.";
        }
        if (reason) {
          drop_parts();
          if (job.tries < scope.limits.max_tries) {
            std::vector<std::size_t> dests;
            for (const auto& [d, target] : job.targets) dests.push_back(d);
            std::sort(dests.begin(), dests.end());
            retries.push_back(Work{std::move(dests), job.row, job.tries + 1});
          } else {
            for (const auto& [d, target] : job.targets) result.dests[d] = Failed{*reason};
            decided.push_back(journal::Failed{std::nullopt, entry.rel, *reason});
          }
          return;
        }
        result.source_verified = true;
        decided.push_back(journal::SourceVerified{entry.rel, h1});
      }

      result.source_hash = h1;

      for (auto& [d, target] : job.targets) {
        const ReadBackResult* read = find_read(results, k, d);
        const bool good = read && read->outcome && read->outcome->hash == h1 && read->outcome->bytes == entry.size;
        auto verified = [&](bool existing) {
          verify(k, d, existing);
          decided.push_back(journal::Verified{d, entry.rel, entry.size, h1, existing});
        };
        auto failed = [&](std::string text) {
          result.dests[d] = Failed{text};
          decided.push_back(journal::Failed{d, entry.rel, std::move(text)});
        };

        if (target.kind == Target::Kind::Existing) {
          if (good) {
            verified(true);
          } else if (read && !read->outcome && read->outcome.error() == kStoppedBeforeReadBack) {
            failed(fmt::format("A file with this name is already on this drive; it wasn't compared with the card "
                               "because the copy was {}. Resume compares it.",
                               read->outcome.error()));
          } else if (read && !read->outcome) {
            failed(fmt::format("A file with this name is already on this drive and couldn't be read: {}. Nothing "
                               "was replaced.",
                               read->outcome.error()));
          } else {
            failed("A different file with this name is already on this drive. Nothing was replaced.");
          }
          continue;
        }

        if (good) {
          std::string final_path = target.final_path.empty() ? io::join_rel_text(plan.dests[d], entry.raw_rel)
                                                             : std::move(target.final_path);
          // Only a copy whose read-back matched gets here (6). The drive again, just before the
          // name is given: a part file that verified on the drive must not be renamed on whatever
          // now sits under its folder (7).
          if (!present(d)) {
            (void)io.remove_file(target.path);
            dest_gone(d, plan, job.row, scope.files, state, decided);
            continue;
          }
          if (together) {
            renamer.add(renames.emplace_back(Rename{k, d, &target.path, std::move(final_path), decided.size(), {}}));
            decided.emplace_back();  // its record, once the rename is done
            continue;
          }
          const io::Path to(std::move(final_path));
          if (auto renamed = io.rename_noreplace_unsynced(target.path, to); !renamed) {  // (5)
            (void)io.remove_file(target.path);
            failed(rename_failure(renamed.error()));
            continue;
          }
          renamed_into.insert(to.parent_path());
          verified(false);
          continue;
        }

        (void)io.remove_file(target.path);
        std::string reason;
        if (!read) {
          reason = "the read-back didn't run";
        } else if (!read->outcome) {
          reason = fmt::format("couldn't read it back: {}", read->outcome.error());
        } else if (read->outcome->hash != h1) {
          reason = fmt::format("read back with hash {}, the card's is {}", read->outcome->hash, h1);
        } else {
          reason = fmt::format("read back {} bytes, {} expected", read->outcome->bytes, entry.size);
        }
        // A drive whose copies keep reading back wrong stops like one whose writes keep failing (the
        // streak restarts with each copy written well, so it counts read-backs in a row within a batch).
        if (!(read && !read->outcome && read->outcome.error() == kStoppedBeforeReadBack)) {
          state.read_back_failed.insert({d, entry.rel});
          const std::uint32_t count = ++state.fail_streak[d];
          if (count >= scope.limits.fail_limit && !state.stopped[d]) {
            std::string text = fmt::format("{} failures in a row, the last one: {}.", count, without_trailing_stops(reason));
            state.stopped[d] = text;
            decided.push_back(journal::DestStopped{d, std::move(text)});
          }
        }
        if (job.tries < scope.limits.max_tries && !state.stopped[d]) {
          retries.push_back(Work{{d}, job.row, job.tries + 1});
        } else {
          failed(std::move(reason));
        }
      }
    }();

    if (!has_retry_for(retries, job.row)) {
      state.count_done(progress, job.row, entry.size);
    }
  }

  renamer.finish();
  io::Path last_folder;
  for (const Rename& r : renames) {
    const ReadBackJob& job = jobs[r.job];
    const io::Entry& entry = scope.files.entries[job.row];
    if (!r.result) {
      std::string text = rename_failure(r.result.error());
      scope.files.results[job.row].dests[r.d] = Failed{text};
      decided[r.slot] = journal::Failed{r.d, entry.rel, std::move(text)};
      continue;
    }
    // The files of a folder come together: its name is taken in once, not compared for each.
    const std::string& file = r.final_path;
    const std::string& folder = last_folder.native();
    const bool same_folder = !renamed_into.empty() && file.size() > folder.size() + 1 && file.starts_with(folder) &&
                             file[folder.size()] == '/' && file.find('/', folder.size() + 1) == std::string::npos;
    if (!same_folder) {
      last_folder = io::Path(r.final_path).parent_path();
      renamed_into.insert(last_folder);
    }
    verify(r.job, r.d, false);
    decided[r.slot] = journal::Verified{r.d, entry.rel, entry.size, job.card_hash, false};
  }

  // Every rename of the batch is done and on the medium: each folder that took a name is synced,
  // once for all its renames, and only then do the batch's records reach the journal (2), (8).
  sync_folders(io, renamed_into);
  records.insert(records.end(), std::make_move_iterator(decided.begin()), std::make_move_iterator(decided.end()));
  if (auto appended = journal::Journal{plan.journal}.append(io, records); !appended) {
    return std::unexpected(fmt::format("Couldn't write the offload journal: {}", appended.error().text));
  }
  return retries;
}

}  // namespace quenwick_offload::engine
