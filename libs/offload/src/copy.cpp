// The copying stage of a batch: each card file is read once, hashed chunk by chunk, and the same
// chunks go to one writer thread per destination. Copies are written under their part-file name
// and keep it here; only the read-back gives them their own name.
//
// Memory stays flat whatever the card size: each writer has a channel of four chunks, so the card
// reader never runs more than four chunks ahead of the slowest writer.
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "batch.hpp"
#include "channel.hpp"

namespace quenwick_offload::engine {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t nanos_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

using ChunkRef = std::shared_ptr<const Chunk>;

constexpr std::size_t kSpareChunks = 8;

// Everything one writer thread needs; the writer owns nothing of the reader's.
struct Writer {
  std::size_t dest = 0;
  io::Path part;
  BoundedChannel<ChunkRef> channel{kChannelChunks};
  std::expected<void, std::string> result;
};

void write_copy(io::Io& io, Writer& w, std::int64_t mtime_s, std::uint32_t mtime_ns, const std::atomic<bool>& card_failed,
                Stats& stats) {
  auto file = io.create_new(w.part);
  if (!file) w.result = std::unexpected(fmt::format("couldn't create the file: {}", file.error().text));
  // A writer that failed keeps draining its channel, so the card reader is never held up by it.
  while (auto chunk = w.channel.receive()) {
    if (!w.result) continue;
    const auto start = Clock::now();
    if (auto written = (*file)->write_all((*chunk)->bytes()); !written) {
      w.result = std::unexpected(fmt::format("write failed: {}", written.error().text));
      continue;
    }
    stats.write[w.dest].add((*chunk)->size, nanos_since(start));
  }
  if (!file) return;
  const auto start = Clock::now();
  if (w.result && !card_failed.load()) {
    if (auto set = (*file)->set_mtime(mtime_s, mtime_ns); !set) {
      w.result = std::unexpected(fmt::format("couldn't set the date: {}", set.error().text));
    } else if (auto synced = (*file)->sync(); !synced) {
      w.result = std::unexpected(fmt::format("couldn't flush to the drive: {}", synced.error().text));
    }
  }
  stats.write[w.dest].add(0, nanos_since(start));
  file->reset();
}

}  // namespace

struct ChunkPool::Spare {
  std::mutex lock;
  std::size_t chunk_bytes = 0;
  std::vector<io::AlignedBuffer> buffers;
};

ChunkPool::ChunkPool(std::size_t chunk_bytes) : spare_(std::make_shared<Spare>()) { spare_->chunk_bytes = chunk_bytes; }

std::shared_ptr<Chunk> ChunkPool::take() {
  std::optional<io::AlignedBuffer> buffer;
  {
    std::lock_guard guard(spare_->lock);
    if (!spare_->buffers.empty()) {
      buffer.emplace(std::move(spare_->buffers.back()));
      spare_->buffers.pop_back();
    }
  }
  if (!buffer) buffer.emplace(spare_->chunk_bytes);
  auto* chunk = new Chunk{std::move(*buffer), 0};
  return std::shared_ptr<Chunk>(chunk, [spare = spare_](Chunk* c) {
    {
      std::lock_guard guard(spare->lock);
      if (spare->buffers.size() < kSpareChunks) spare->buffers.push_back(std::move(c->buffer));
    }
    delete c;
  });
}

io::Path part_path(const io::Path& final_path) {
  io::Path p = final_path;
  p += std::string(io::kPartSuffix);
  return p;
}

std::string drive_gone_text(const io::Path& dest) {
  return fmt::format("{} isn't there any more: the drive it was on has gone (unplugged or unmounted).", io::display(dest));
}

bool dest_present(io::Io& io, const Plan& plan, const RunState& state, std::size_t d) {
  const auto now = io.device_of(plan.dests[d]);
  if (!now) return false;
  return d >= state.dest_device.size() || !state.dest_device[d] || *state.dest_device[d] == *now;
}

bool card_present(io::Io& io, const Plan& plan, const RunState& state) {
  const auto now = io.device_of(plan.source);
  if (!now || (state.card_device && *state.card_device != *now)) return false;
  return io.list_dir(plan.source).has_value();
}

CopyOnceResult copy_once(io::Io& io, const io::Path& source, const std::vector<std::pair<std::size_t, io::Path>>& targets,
                         std::int64_t mtime_s, std::uint32_t mtime_ns, std::uint64_t expected_size,
                         hash::Algorithm algorithm, ChunkPool& pool, const std::atomic<bool>& stop, Credit& credit,
                         const std::function<void(std::size_t)>& on_chunk) {
  Stats& stats = credit.stats;
  std::atomic<bool> card_failed{false};
  std::vector<std::unique_ptr<Writer>> writers;
  std::vector<std::thread> threads;
  writers.reserve(targets.size());
  for (const auto& [d, part] : targets) {
    auto w = std::make_unique<Writer>();
    w->dest = d;
    w->part = part;
    try {
      threads.emplace_back(write_copy, std::ref(io), std::ref(*w), mtime_s, mtime_ns, std::cref(card_failed),
                           std::ref(stats));
    } catch (const std::system_error& e) {
      w->result = std::unexpected(fmt::format("couldn't start writing: {}", e.what()));
      w->channel.close();
    }
    writers.push_back(std::move(w));
  }

  CopyOnceResult out{std::unexpected(std::string()), {}};
  [&] {
    auto file = io.open_read(source);
    if (!file) {
      out.card = std::unexpected(fmt::format("couldn't open on the card: {}", file.error().text));
      return;
    }
    hash::Hasher hasher(algorithm);
    std::uint64_t total = 0;
    for (;;) {
      if (stop.load()) {
        out.card = std::unexpected(std::string("stopped before this file was finished"));
        return;
      }
      std::shared_ptr<Chunk> chunk = pool.take();
      const auto start = Clock::now();
      auto n = (*file)->read_chunk(chunk->buffer.span());
      if (!n) {
        out.card = std::unexpected(fmt::format("read error on the card: {}", n.error().text));
        return;
      }
      stats.card_bytes.fetch_add(*n, std::memory_order_relaxed);
      stats.card_nanos.fetch_add(nanos_since(start), std::memory_order_relaxed);
      if (*n == 0) {
        if (total == expected_size) {
          out.card = std::move(hasher).hex();
        } else {
          out.card = std::unexpected(fmt::format("the card gave {} bytes, {} expected", total, expected_size));
        }
        return;
      }
      chunk->size = *n;
      hasher.update(chunk->bytes());
      total += *n;
      on_chunk(*n);
      ChunkRef shared = std::move(chunk);
      for (auto& w : writers) w->channel.send(shared);
    }
  }();
  if (!out.card) card_failed.store(true);

  for (auto& w : writers) w->channel.close();
  for (auto& t : threads) t.join();
  for (auto& w : writers) out.dests.emplace_back(w->dest, std::move(w->result));
  std::stable_sort(out.dests.begin(), out.dests.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

void dest_failure(std::size_t d, const std::string& reason, std::size_t row, FileTable& files, RunState& state,
                  std::uint32_t fail_limit, std::vector<journal::Record>& records) {
  const std::uint32_t count = ++state.fail_streak[d];
  const std::string& rel = files.results[row].rel;
  files.results[row].dests[d] = Failed{reason};
  records.push_back(journal::Failed{d, rel, reason});
  if (count >= fail_limit && !state.stopped[d]) {
    std::string text = fmt::format("{} failures in a row, the last one: {}.", count, without_trailing_stops(reason));
    state.stopped[d] = text;
    records.push_back(journal::DestStopped{d, std::move(text)});
  }
}

void dest_gone(std::size_t d, const Plan& plan, std::size_t row, FileTable& files, RunState& state,
               std::vector<journal::Record>& records) {
  const std::string reason = drive_gone_text(plan.dests[d]);
  files.results[row].dests[d] = Failed{reason};
  records.push_back(journal::Failed{d, files.results[row].rel, reason});
  if (!state.stopped[d]) {
    state.stopped[d] = reason;
    records.push_back(journal::DestStopped{d, reason});
  }
}

CopiedBatch copy_batch(const BatchScope& scope, std::vector<Work> batch) {
  auto& io = scope.io;
  const Plan& plan = scope.plan;
  FileTable& files = scope.files;
  RunState& state = scope.state;
  Progress& progress = scope.progress;
  CopiedBatch out;
  ChunkPool pool(scope.limits.chunk_bytes);

  for (Work& work : batch) {
    progress.alerts = alerts_of(plan, state.stopped, state.card_gone);
    if (scope.stop.load()) break;
    const io::Entry& entry = files.entries[work.row];
    FileResult& result = files.results[work.row];
    const io::Path source = io::join_rel(plan.source, entry.raw_rel);
    progress.phase = std::string(kPhaseCopying);
    progress.file = entry.rel;
    scope.report(scope.credit.apply(progress));

    std::vector<std::pair<std::size_t, Target>> existing;
    std::vector<std::pair<std::size_t, io::Path>> fresh;
    for (std::size_t d : work.dests) {
      if (state.stopped[d]) continue;
      // The drive first: a folder left behind by an unmounted drive must not take the copy.
      if (!dest_present(io, plan, state, d)) {
        dest_gone(d, plan, work.row, files, state, out.records);
        continue;
      }
      const io::Path final_path = io::join_rel(plan.dests[d], entry.raw_rel);
      auto there = io.file_size(final_path);
      if (!there) {
        dest_failure(d, fmt::format("couldn't check the drive: {}", there.error().text), work.row, files, state,
                     scope.limits.fail_limit, out.records);
        continue;
      }
      if (*there) {
        if (**there == entry.size) {
          existing.emplace_back(d, Target{Target::Kind::Existing, final_path});
        } else {
          std::string reason = "A different file with this name is already on this drive. Nothing was replaced.";
          result.dests[d] = Failed{reason};
          out.records.push_back(journal::Failed{d, entry.rel, std::move(reason)});
        }
        continue;
      }
      const io::Path part = part_path(final_path);
      (void)io.remove_file(part);  // left by an earlier attempt that broke off
      const io::Path parent = final_path.parent_path();
      if (!parent.empty() && parent != final_path) {
        if (auto made = io.create_dir_all(parent); !made) {
          dest_failure(d, fmt::format("couldn't create the folder: {}", made.error().text), work.row, files, state,
                       scope.limits.fail_limit, out.records);
          continue;
        }
      }
      fresh.emplace_back(d, part);
    }

    if (existing.empty() && fresh.empty() && !(plan.full_verify && !result.source_verified)) {
      progress.done_files += 1;
      progress.done_bytes += entry.size;
      continue;
    }

    const Progress snapshot = progress;
    auto on_chunk = [&](std::size_t n) {
      scope.credit.copied.fetch_add(n);
      scope.report(scope.credit.apply(snapshot));
    };
    CopyOnceResult copied = copy_once(io, source, fresh, entry.mtime_s, entry.mtime_ns, entry.size, plan.algorithm,
                                      pool, scope.stop, scope.credit, on_chunk);

    if (!copied.card) {
      for (const auto& [d, part] : fresh) (void)io.remove_file(part);
      if (scope.stop.load()) break;
      if (!card_present(io, plan, state)) {
        state.card_gone = true;
        break;
      }
      if (work.tries < scope.limits.max_tries) {
        out.retries.push_back(Work{work.dests, work.row, work.tries + 1});
      } else {
        for (std::size_t d : work.dests) {
          if (is_pending(result.dests[d])) result.dests[d] = Failed{copied.card.error()};
        }
        out.records.push_back(journal::Failed{std::nullopt, entry.rel, copied.card.error()});
        progress.done_files += 1;
        progress.done_bytes += entry.size;
      }
      continue;
    }

    ReadBackJob job{work.row, *copied.card, std::move(existing), work.tries};
    for (auto& [d, written] : copied.dests) {
      const io::Path part = std::find_if(fresh.begin(), fresh.end(), [&](const auto& f) { return f.first == d; })->second;
      if (!written) {
        (void)io.remove_file(part);
        dest_failure(d, written.error(), work.row, files, state, scope.limits.fail_limit, out.records);
        if (!state.stopped[d] && work.tries < scope.limits.max_tries) {
          out.retries.push_back(Work{{d}, work.row, work.tries + 1});
        }
        continue;
      }
      state.fail_streak[d] = 0;
      job.targets.emplace_back(d, Target{Target::Kind::Part, part});
    }
    out.jobs.push_back(std::move(job));
  }

  // One flush per written drive, after every writer of the batch has synced its own file.
  std::vector<bool> flushed(plan.dests.size(), false);
  for (const ReadBackJob& job : out.jobs) {
    for (const auto& [d, target] : job.targets) {
      if (target.kind != Target::Kind::Part || flushed[d]) continue;
      flushed[d] = true;
      if (auto done = io.full_flush(target.path); !done) {
        out.records.push_back(journal::Failed{d, std::string(), fmt::format("drive flush failed: {}", done.error().text)});
      }
    }
  }
  progress.alerts = alerts_of(plan, state.stopped, state.card_gone);
  scope.report(scope.credit.apply(progress));
  return out;
}

}  // namespace quenwick_offload::engine
