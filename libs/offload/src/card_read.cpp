// One card file read once and handed to every destination's writer: the card reader takes the
// file's chunks in order (from its read ahead of its turn, or from the card now), hashes them and
// sends each to the writers' channels, which hold a few chunks at most, so that the reader never
// runs further ahead of the slowest writer. `finish_copy` then waits for the writers to settle it.
#include <algorithm>
#include <deque>
#include <optional>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "batch.hpp"
#include "hash_behind.hpp"
#include "writers.hpp"

namespace quenwick_offload::engine {

namespace {

using Clock = std::chrono::steady_clock;

// The chunks of one card file in order, each read from the card once: taken from the file's read
// ahead of its turn, or read now. Where the card is slow to answer, the chunks a large file has
// yet to give are asked for in one read (a few at most), so that the drive has several requests
// to work on rather than one at a time. A card that answers fast is read a chunk at a time: the
// writers then get each chunk as soon as it is there.
class CardChunks {
 public:
  CardChunks(io::ReadFile* file, CardRead* ahead, ChunkPool& pool, Stats& stats, std::uint64_t expected_size)
      : file_(file), ahead_(ahead), pool_(pool), stats_(stats), expected_size_(expected_size) {}

  // The next chunk, none at the end of the file, or why the card didn't give it. `total` is how
  // much of the file was given so far.
  std::expected<std::shared_ptr<Chunk>, std::string> next(std::uint64_t total) {
    if (ahead_) {
      if (next_ahead_ < ahead_->chunks.size()) return std::move(ahead_->chunks[next_ahead_++]);
      if (ahead_->error) return std::unexpected(*ahead_->error);
      return nullptr;
    }
    if (read_together_.empty()) {
      if (auto done = read(total); !done) return std::unexpected(done.error());
    }
    if (read_together_.empty()) return nullptr;
    std::shared_ptr<Chunk> chunk = std::move(read_together_.front());
    read_together_.pop_front();
    return chunk;
  }

 private:
  std::expected<void, std::string> read(std::uint64_t total) {
    const std::size_t chunk_bytes = pool_.chunk_bytes();
    const std::uint64_t left = expected_size_ > total ? expected_size_ - total : 0;
    const std::size_t together =
        !slow_card_ ? 1
                    : static_cast<std::size_t>(std::clamp<std::uint64_t>((left + chunk_bytes - 1) / chunk_bytes, 1,
                                                                         kChunksReadTogether));
    std::shared_ptr<Chunk> taken[kChunksReadTogether];
    std::span<std::uint8_t> spans[kChunksReadTogether];
    for (std::size_t i = 0; i < together; ++i) {
      taken[i] = pool_.take();
      // A file that fills a large page is read into large pages: past the cache, a read into
      // small ones reaches the drive in a piece for every 4 KiB.
      if (expected_size_ >= PageBuffer::kLargeFrom) taken[i]->buffer.use_large_pages();
      spans[i] = taken[i]->room;
    }
    const auto start = Clock::now();
    auto n = file_->read_chunks(std::span<const std::span<std::uint8_t>>(spans, together));
    if (!n) return std::unexpected(fmt::format("read error on the card: {}", n.error().text));
    const std::uint64_t nanos = nanos_since(start);
    stats_.card_bytes.fetch_add(*n, std::memory_order_relaxed);
    stats_.card_nanos.fetch_add(nanos, std::memory_order_relaxed);
    // Slow: under kSlowCardBytesPerSecond for a whole chunk.
    if (*n >= chunk_bytes) slow_card_ = *n * 1'000'000'000.0 < kSlowCardBytesPerSecond * static_cast<double>(nanos);
    std::size_t got = *n;
    for (std::size_t i = 0; i < together && got > 0; ++i) {
      taken[i]->size = std::min(got, spans[i].size());
      got -= taken[i]->size;
      read_together_.push_back(std::move(taken[i]));
    }
    return {};
  }

  io::ReadFile* file_;
  CardRead* ahead_;
  ChunkPool& pool_;
  Stats& stats_;
  const std::uint64_t expected_size_;
  std::size_t next_ahead_ = 0;
  std::deque<std::shared_ptr<Chunk>> read_together_;  // read, not yet handed on
  bool slow_card_ = false;  // the last read of a whole chunk was slow
};

// The writers of one card file, each fed through its own channel. A writer that takes nothing for
// the stall limit has hung: it is given up and fed no more. On a stop, the reader only stops
// feeding it; `finish_copy` decides.
class FanOut {
 public:
  FanOut(Writers& writers, std::shared_ptr<FileCopy> copy, const std::atomic<bool>& stop,
         std::chrono::milliseconds stall_limit, std::int64_t mtime_s, std::uint32_t mtime_ns)
      : writers_(writers), copy_(std::move(copy)), stop_(stop), stall_limit_(stall_limit), mtime_s_(mtime_s),
        mtime_ns_(mtime_ns) {}

  // Takes a writer for each part path; a destination without one fails the file there at once.
  void take_writers(const std::vector<std::pair<std::size_t, io::Path>>& targets, std::size_t file_number,
                    CopyOnceResult& out) {
    for (const auto& [d, part] : targets) {
      BoundedChannel<Message>* channel = writers_.channel(d, file_number);
      if (channel == nullptr) {
        out.dests.emplace_back(d, std::unexpected(writers_.given_up(d)
                                                      ? stopped_answering_text(stall_limit_)
                                                      : std::string("couldn't start writing: no thread could be started")));
        continue;
      }
      copy_->outstanding += 1;
      copy_->targets.push_back(d);
      waiting_.emplace_back(d, channel, &part);
    }
  }

  // The file's start to every writer taken: from here on it is fed chunk by chunk.
  void begin() {
    for (const auto& [d, channel, part] : waiting_) {
      if (feed(d, channel, Message{Message::Kind::begin, nullptr, *part, mtime_s_, mtime_ns_, copy_})) {
        fed_.emplace_back(d, channel);
      }
    }
    waiting_.clear();
  }

  // A send waits while that writer already holds four chunks: the reader never runs further ahead
  // of the slowest writer.
  void send(const ChunkRef& chunk) {
    std::erase_if(fed_, [&](const auto& w) {
      return !feed(w.first, w.second, Message{Message::Kind::chunk, chunk, {}, 0, 0, nullptr});
    });
  }

  void end() {
    for (const auto& [d, channel] : fed_) (void)feed(d, channel, Message{Message::Kind::end, nullptr, {}, 0, 0, copy_});
  }

  // A small file read whole, in one message to each writer, waking none: a writer busy with the
  // files before it takes it next, and one that has gone to sleep is woken (for several files at
  // once) before the file is waited for, or once its channel is full.
  void hand_whole(const ChunkRef& chunk) {
    for (const auto& [d, channel, part] : waiting_) {
      (void)feed(d, channel, Message{Message::Kind::begin, chunk, *part, mtime_s_, mtime_ns_, copy_, true}, false);
    }
  }

 private:
  bool feed(std::size_t d, BoundedChannel<Message>* channel, Message m, bool wake = true) {
    if (channel->send_within(std::move(m), stall_limit_, stop_, wake)) return true;
    if (!stop_.load()) {
      writers_.give_up(d);
      copy_->give_up(d, stopped_answering_text(stall_limit_));
    }
    return false;
  }

  Writers& writers_;
  std::shared_ptr<FileCopy> copy_;
  const std::atomic<bool>& stop_;
  const std::chrono::milliseconds stall_limit_;
  const std::int64_t mtime_s_;
  const std::uint32_t mtime_ns_;
  std::vector<std::tuple<std::size_t, BoundedChannel<Message>*, const io::Path*>> waiting_;  // not begun yet
  std::vector<std::pair<std::size_t, BoundedChannel<Message>*>> fed_;
};

}  // namespace

struct ChunkPool::Spare {
  std::mutex lock;
  std::size_t chunk_bytes = 0;
  std::size_t spares = 0;
  std::vector<PageBuffer> buffers;
};

ChunkPool::ChunkPool(std::size_t chunk_bytes, std::size_t spares) : spare_(std::make_shared<Spare>()) {
  spare_->chunk_bytes = chunk_bytes;
  spare_->spares = spares;
}

std::size_t ChunkPool::chunk_bytes() const { return spare_->chunk_bytes; }

std::shared_ptr<Chunk> ChunkPool::take() {
  std::optional<PageBuffer> buffer;
  {
    std::lock_guard guard(spare_->lock);
    if (!spare_->buffers.empty()) {
      buffer.emplace(std::move(spare_->buffers.back()));
      spare_->buffers.pop_back();
    }
  }
  if (!buffer) buffer.emplace(spare_->chunk_bytes);
  auto* chunk = new Chunk{buffer->span(), 0, std::move(*buffer), {}};
  return std::shared_ptr<Chunk>(chunk, [spare = spare_](Chunk* c) {
    {
      std::lock_guard guard(spare->lock);
      if (spare->buffers.size() < spare->spares) spare->buffers.push_back(std::move(c->buffer));
    }
    delete c;
  });
}

CopyInFlight start_copy(io::Io& io, const io::Path& source, const std::vector<std::pair<std::size_t, io::Path>>& targets,
                        std::int64_t mtime_s, std::uint32_t mtime_ns, std::uint64_t expected_size,
                        hash::Algorithm algorithm, ChunkPool& pool, Writers& writers, const std::atomic<bool>& stop,
                        Credit& credit, const std::function<void(std::size_t)>& on_chunk,
                        std::chrono::milliseconds stall_limit, CardRead* ahead, std::size_t file_number) {
  auto file_copy = std::make_shared<FileCopy>();
  CopyInFlight in_flight{CopyOnceResult{std::unexpected(std::string()), {}}, file_copy};
  CopyOnceResult& out = in_flight.result;
  file_copy->expect(targets.size());
  // A file expected within one chunk is handed on only once it has been read whole: its writers
  // then take it in one message. One that gives more is handed on chunk by chunk after all.
  bool deferred = expected_size < pool.chunk_bytes();
  file_copy->joins_drive_sync = deferred;  // before any writer gets the file
  FanOut writers_of_file(writers, file_copy, stop, stall_limit, mtime_s, mtime_ns);
  writers_of_file.take_writers(targets, file_number, out);
  if (!deferred) writers_of_file.begin();
  ChunkRef held;  // a small file's one chunk, while it may be all there is

  out.card = [&]() -> std::expected<std::string, std::string> {
    std::unique_ptr<io::ReadFile> file;
    if (!ahead) {
      auto opened = io.open_read(source);
      if (!opened) return std::unexpected(fmt::format("couldn't open on the card: {}", opened.error().text));
      file = std::move(*opened);
    }
    CardChunks chunks(file.get(), ahead, pool, credit.stats, expected_size);
    hash::Hasher hasher(algorithm);
    std::optional<HashBehind> behind;  // a large file is hashed on a thread of its own
    if (!ahead && expected_size >= HashBehind::kFrom) {
      try {
        behind.emplace(algorithm);
      } catch (const std::system_error&) {
        behind.reset();  // hashed here
      }
    }
    std::uint64_t total = 0;
    for (;;) {
      if (stop.load()) return std::unexpected(std::string(kStoppedMidFile));
      auto chunk = chunks.next(total);
      if (!chunk) return std::unexpected(chunk.error());
      if (!*chunk) {
        if (total != expected_size) {
          return std::unexpected(fmt::format("the card gave {} bytes, {} expected", total, expected_size));
        }
        return behind ? std::move(*behind).finish() : std::move(hasher).hex();
      }
      const std::size_t n = (*chunk)->size;
      ChunkRef shared = std::move(*chunk);
      if (behind) {
        behind->add(shared);
      } else {
        hasher.update(shared->bytes());
      }
      total += n;
      on_chunk(n);
      if (deferred) {
        if (!held) {
          held = std::move(shared);
          continue;
        }
        deferred = false;
        writers_of_file.begin();
        writers_of_file.send(held);
        held.reset();
      }
      writers_of_file.send(shared);
    }
  }();
  if (!out.card) file_copy->card_failed.store(true);

  if (deferred) {
    writers_of_file.hand_whole(held);
  } else {
    writers_of_file.end();
  }
  return in_flight;
}

CopyOnceResult finish_copy(CopyInFlight in_flight, Writers& writers, const std::atomic<bool>& stop,
                           std::chrono::milliseconds stall_limit) {
  CopyOnceResult out = std::move(in_flight.result);
  FileCopy& file_copy = *in_flight.writers;
  // The file may be queued for a writer that wasn't woken for it; one whose writers are done with
  // it wakes nobody, so that a writer ahead of the card sleeps until it has several files to take.
  bool waiting;
  {
    std::lock_guard lock(file_copy.lock);
    waiting = file_copy.outstanding != 0;
  }
  if (waiting) writers.wake();
  // A slow drive may take long over a file's last writes and its sync, and is waited for; once
  // the run is stopped, a writer that hasn't settled within the grace is given up, so a hung
  // drive never keeps a cancel from ending the run.
  const auto grace = std::min<std::chrono::milliseconds>(stall_limit, std::chrono::seconds(5));
  std::optional<Clock::time_point> stopped_at;
  for (;;) {
    {
      std::unique_lock lock(file_copy.lock);
      if (file_copy.settled.wait_for(lock, std::chrono::milliseconds(50), [&] { return file_copy.outstanding == 0; })) break;
    }
    if (!stop.load()) continue;
    if (!stopped_at) {
      stopped_at = Clock::now();
      file_copy.abandoned.store(true);
      writers.wake();
    }
    if (Clock::now() - *stopped_at < grace) continue;
    for (std::size_t d : file_copy.targets) {
      std::unique_lock lock(file_copy.lock);
      const bool settled = std::any_of(file_copy.results.begin(), file_copy.results.end(),
                                       [&](const auto& r) { return r.first == d; });
      lock.unlock();
      if (settled) continue;
      writers.give_up(d);
      file_copy.give_up(d, stopped_answering_text(grace));
    }
  }
  {
    std::unique_lock lock(file_copy.lock);
    for (auto& r : file_copy.results) out.dests.push_back(std::move(r));
    out.refused = file_copy.refused;
  }
  std::stable_sort(out.dests.begin(), out.dests.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace quenwick_offload::engine
