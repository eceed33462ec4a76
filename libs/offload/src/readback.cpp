// The read-back of a copied batch: every copy read again past the system's cache and hashed, each
// destination's copies by their own readers, the card read a second time when the plan asks for
// it. The read-back runs on a thread of its own, so that the next batch is copied meanwhile.
#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "batch.hpp"
#include "quenwick_base/mounts.hpp"

namespace quenwick_offload::engine {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ReaderMap read_back_jobs(const Plan& plan, const FileTable& files, const std::vector<ReadBackJob>& jobs) {
  ReaderMap readers;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const ReadBackJob& job = jobs[k];
    if (plan.full_verify && !files.results[job.row].source_verified) {
      readers[kCardReader].emplace_back(k, ReadPath::own(io::join_rel(plan.source, files.entries[job.row].raw())));
    }
    for (const auto& [d, target] : job.targets) {
      if (!target.read_early) readers[d].emplace_back(k, ReadPath::lent(target.path));
    }
  }
  return readers;
}

std::vector<ReadBackResult> read_back(io::Io& io, const Plan& plan, const Limits& limits, const ReaderMap& readers,
                                      const std::atomic<bool>& stop, Credit& credit,
                                      std::span<const std::uint64_t> job_sizes, quenwick_base::PagePieces* pieces) {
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
        // A small file in a piece of its size and one block more: the read that finds its end
        // then needs no second one.
        std::optional<quenwick_base::PagePieces::Piece> piece;
        if (pieces && small(k)) piece = pieces->take(job_sizes[k] + io::AlignedBuffer::kAlignment);
        if (!piece && !own) own.emplace(kSmallReadBack + io::AlignedBuffer::kAlignment);
        r.outcome = hash_file_counting(io, path, plan.algorithm, piece ? piece->span() : own->span(), bytes, &stop);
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
  quenwick_base::PagePieces* pieces = &scope.pieces;
  try {
    EarlyReadBack* early = pending.batch.early.get();
    pending.read_back = std::async(std::launch::async, [=, readers = std::move(readers), sizes = std::move(sizes)] {
      auto results = read_back(*io, *plan, *limits, readers, *stop, *credit, sizes, pieces);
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

}  // namespace quenwick_offload::engine
