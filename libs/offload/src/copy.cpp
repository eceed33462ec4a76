// The copying stage of a batch: each card file is read once, hashed chunk by chunk, and the same
// chunks go to one writer thread of each destination. Copies are written under their part-file
// name and keep it here; only the read-back gives them their own name.
//
// Memory stays flat whatever the card size: each writer has a channel of four chunks, so the card
// reader never runs more than four chunks ahead of the slowest writer of the file it reads, and a
// destination's few writers hold a few files' chunks at most.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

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

}  // namespace

// What the writers of one file share with its reader: the card-failed flag (set by the reader
// before it ends the file) and the results, which the reader waits for.
struct FileCopy {
  std::atomic<bool> card_failed{false};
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

namespace {

// A copy written and dated, waiting for its sync; or, without one, the copies of a batch waiting
// for their drive's sync.
struct PendingSync {
  std::unique_ptr<io::WriteFile> file;
  std::shared_ptr<FileCopy> copy;
  std::vector<std::shared_ptr<FileCopy>> group;
};

// Syncs in flight per destination, and copies waiting for one: enough for the file system to
// commit many files' syncs together, few enough to keep open files well within the system's limit.
constexpr std::size_t kSyncers = 8;
constexpr std::size_t kSyncQueue = 32;
constexpr std::uint64_t kSlowSync = 200'000;  // nanoseconds
// Writers per destination, taking the large files in turn: a file system that takes data slower
// from one writer than the card gives it (a memory-backed one allocates each page on the writer's
// time) gets the next large files written while the last one is still being written.
constexpr std::size_t kWritersPerDrive = 3;
// Small files handed to the writers and not yet settled, while every destination writes them
// well: the run's thread goes on with the next files instead of waiting for each one's writers,
// and a writer with files queued takes the next without being woken for it.
constexpr std::size_t kSmallInFlight = 8;
// Files from this size on go to a destination's writers in turn: a memory-backed drive takes a
// card of stills faster from several writers than from one. Tinier files cost more handed between
// threads than written.
constexpr std::uint64_t kSpreadFrom = 64 * 1024;

}  // namespace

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
  Writers(io::Io& io, Stats& stats, const std::vector<io::Path>& dests)
      : io_(io), stats_(stats), dests_(dests), lanes_(dests.size()) {}
  Writers(const Writers&) = delete;
  Writers& operator=(const Writers&) = delete;
  ~Writers() {
    for (auto& lane : lanes_) {
      if (!lane) continue;
      for (auto& slot : lane->slots) slot->channel.close();
    }
    // The writers first: a writer still hands its last copies to the syncers.
    for (auto& lane : lanes_) {
      if (!lane) continue;
      for (auto& slot : lane->slots) {
        if (!slot->thread.joinable()) continue;
        if (lane->given_up) {
          slot->thread.detach();
        } else {
          slot->thread.join();
        }
      }
    }
    for (auto& lane : lanes_) {
      if (!lane) continue;
      lane->syncs.close();
      for (auto& t : lane->syncers) {
        if (lane->given_up) {
          t.detach();
        } else {
          t.join();
        }
      }
    }
  }

  // The channel of one of a destination's writers (`file` counts the files handed on, and each
  // goes to the next writer in turn), started on first use; nothing when no thread could be started
  // or the destination's writers were given up.
  BoundedChannel<Message>* channel(std::size_t d, std::size_t file = 0) {
    if (!lanes_[d]) {
      auto lane = std::make_shared<Lane>(io_, stats_, d);
      for (std::size_t i = 0; i < kWritersPerDrive; ++i) lane->slots.push_back(std::make_unique<Slot>());
      // Opened before the first file is written, so that the drive's sync answers for them all.
      lane->drive_sync = io_.open_drive_sync(dests_[d]);
      if (!start(lane, 0)) return nullptr;
      lanes_[d] = std::move(lane);
    }
    const std::shared_ptr<Lane>& lane = lanes_[d];
    if (lane->given_up) return nullptr;
    // Syncers once a sync has shown itself slow enough to be worth handing on, or for the sync
    // of a drive made durable as a whole: a drive that syncs at once (or memory) never needs them.
    // Without them (no thread to spare) the writer syncs each copy itself.
    if (!lane->syncers_tried && (lane->slow_syncs.load() || lane->drive_sync)) {
      lane->syncers_tried = true;
      try {
        for (std::size_t i = 0; i < kSyncers; ++i) lane->syncers.emplace_back(&Writers::sync_all, lane);
      } catch (const std::system_error&) {
      }
      lane->has_syncers.store(!lane->syncers.empty());
    }
    // A writer starts with the first file it is given; one that can't start leaves its files to
    // the first.
    const std::size_t k = file % lane->slots.size();
    if (!lane->slots[k]->thread.joinable() && !start(lane, k)) return &lane->slots[0]->channel;
    return &lane->slots[k]->channel;
  }

  // Gives the destination's writer up: it gets nothing more, and the run no longer waits for it.
  void give_up(std::size_t d) {
    if (!lanes_[d] || lanes_[d]->given_up) return;
    Lane& lane = *lanes_[d];
    lane.given_up = true;
    {
      std::lock_guard guard(lane.lock);
      lane.abandoned = true;
    }
    for (auto& slot : lane.slots) slot->channel.abandon();
    lane.syncs.abandon();
  }

  bool given_up(std::size_t d) const { return lanes_[d] && lanes_[d]->given_up; }

  // Wakes every writer that has files queued without having been woken for them.
  void wake() {
    for (auto& lane : lanes_) {
      if (!lane || lane->given_up) continue;
      for (auto& slot : lane->slots) slot->channel.wake();
    }
  }

  // Hands each drive's copies that wait for its sync to its syncers; a drive that takes nothing
  // for the stall limit is given up, and its copies fail as not answering.
  void sync_drives(std::chrono::milliseconds stall_limit, const std::atomic<bool>& stop) {
    for (std::size_t d = 0; d < lanes_.size(); ++d) {
      const auto& lane = lanes_[d];
      if (!lane || lane->given_up) continue;
      PendingSync group;
      {
        std::lock_guard guard(lane->lock);
        group.group.swap(lane->waiting_for_drive);
      }
      if (group.group.empty()) continue;
      if (!lane->syncs.send_within(std::move(group), stall_limit, stop) && !stop.load()) give_up(d);
    }
  }

  // Adds the time the batch waited for a destination's syncs to its writing time.
  void count_wait(std::size_t d, std::uint64_t nanos) {
    if (lanes_[d]) lanes_[d]->count(0, nanos);
  }

 private:
  // One writer of a destination: its own channel and thread, one file at a time.
  struct Slot {
    BoundedChannel<Message> channel{kChannelChunks};
    std::thread thread;
  };

  struct Lane {
    Lane(io::Io& io_, Stats& stats_, std::size_t d_) : io(&io_), stats(&stats_), d(d_) {}
    std::vector<std::unique_ptr<Slot>> slots;  // set before any writer starts
    BoundedChannel<PendingSync> syncs{kSyncQueue};
    std::vector<std::thread> syncers;  // started and joined on the run's thread
    std::unique_ptr<io::DriveSync> drive_sync;  // set before any writer starts, when the drive has one
    std::vector<std::shared_ptr<FileCopy>> waiting_for_drive;  // under `lock`
    bool syncers_tried = false;
    std::atomic<bool> has_syncers{false};
    std::atomic<bool> slow_syncs{false};  // the last sync took long enough to be worth handing on
    io::Io* io;
    Stats* stats;  // touched only under `lock` while not abandoned
    std::size_t d;
    std::mutex lock;
    bool abandoned = false;
    bool given_up = false;  // the run's own view, on the run's thread

    void count(std::uint64_t bytes, std::uint64_t nanos) {
      std::lock_guard guard(lock);
      if (!abandoned) stats->write[d].add(bytes, nanos);
    }

    // A write's bytes, and the drive's writing time as the time any of its writers was writing
    // (not the sum over writers).
    void start_writing() {
      std::lock_guard guard(lock);
      if (writing++ == 0) writing_since = Clock::now();
    }
    void end_writing(std::uint64_t bytes) {
      std::lock_guard guard(lock);
      const std::uint64_t nanos = --writing == 0 ? nanos_since(writing_since) : 0;
      if (!abandoned) stats->write[d].add(bytes, nanos);
    }
    std::size_t writing = 0;  // under `lock`
    Clock::time_point writing_since;
  };

  // Starts the lane's writer `k`; false when no thread could be started.
  static bool start(const std::shared_ptr<Lane>& lane, std::size_t k) {
    try {
      lane->slots[k]->thread = std::thread(&Writers::write_all, lane, lane->slots[k].get());
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Read-only and full drives refuse every file, not just this one.
  static bool refuses_all(const io::Error& e) {
    return e.kind == io::ErrorKind::read_only || e.kind == io::ErrorKind::storage_full;
  }

  static void sync_all(std::shared_ptr<Lane> lane) {
    while (auto p = lane->syncs.receive()) {
      std::expected<void, std::string> result;
      if (!p->group.empty()) {
        // The copies' data went to the drive as each was written; this waits for the rest and for
        // the file system's records of them.
        try {
          if (auto synced = lane->drive_sync->sync_all(); !synced) {
            result = std::unexpected(fmt::format("couldn't flush to the drive: {}", synced.error().text));
          }
        } catch (const std::exception&) {
          result = std::unexpected(std::string(kOutOfMemory));
        }
        for (auto& copy : p->group) copy->settle_sync(lane->d, result);
        continue;
      }
      try {
        const auto syncing = Clock::now();
        auto synced = p->file->sync();
        lane->slow_syncs.store(nanos_since(syncing) > kSlowSync);
        if (!synced) {
          result = std::unexpected(fmt::format("couldn't flush to the drive: {}", synced.error().text));
        }
      } catch (const std::exception&) {
        result = std::unexpected(std::string(kOutOfMemory));
      }
      p->file.reset();
      p->copy->settle_sync(lane->d, std::move(result));
    }
  }

  static void write_all(std::shared_ptr<Lane> lane, Slot* slot) {
    std::unique_ptr<io::WriteFile> file;
    std::expected<void, std::string> result;
    bool refused = false;
    std::int64_t mtime_s = 0;
    std::uint32_t mtime_ns = 0;
    while (auto m = slot->channel.receive()) {
      try {
        if (m->whole) {
          m->kind = Message::Kind::end;  // so that a failure on the way still settles the file
          handle(*lane, Message{Message::Kind::begin, nullptr, std::move(m->part), m->mtime_s, m->mtime_ns, m->file},
                 file, result, refused, mtime_s, mtime_ns);
          if (m->chunk) handle(*lane, Message{Message::Kind::chunk, m->chunk, {}, 0, 0, nullptr}, file, result, refused,
                               mtime_s, mtime_ns);
          handle(*lane, Message{Message::Kind::end, nullptr, {}, 0, 0, m->file}, file, result, refused, mtime_s, mtime_ns);
        } else {
          handle(*lane, *m, file, result, refused, mtime_s, mtime_ns);
        }
      } catch (const std::exception& e) {
        // Out of memory (or any other failure of this thread): the file fails here, the run goes on.
        file.reset();
        if (result) result = std::unexpected(std::string(kOutOfMemory));
        if (m->kind == Message::Kind::end) {
          m->file->settle(lane->d, std::move(result), false);
          result = {};
        }
      }
    }
  }

  static void handle(Lane& lane, const Message& message, std::unique_ptr<io::WriteFile>& file,
              std::expected<void, std::string>& result, bool& refused, std::int64_t& mtime_s, std::uint32_t& mtime_ns) {
    const Message* m = &message;
    {
      switch (m->kind) {
        case Message::Kind::begin: {
          file.reset();
          result = {};
          refused = false;
          mtime_s = m->mtime_s;
          mtime_ns = m->mtime_ns;
          auto made = lane.io->create_new(m->part);  // exclusive: never replaces (5)
          if (made) {
            file = std::move(*made);
          } else {
            result = std::unexpected(fmt::format("couldn't create the file: {}", made.error().text));
            refused = refuses_all(made.error());
          }
          break;
        }
        case Message::Kind::chunk: {
          if (!result) break;
          lane.start_writing();
          auto written = file->write_all(m->chunk->bytes());
          lane.end_writing(written ? m->chunk->size : 0);
          if (!written) {
            result = std::unexpected(fmt::format("write failed: {}", written.error().text));
            refused = refuses_all(written.error());
            break;
          }
          break;
        }
        case Message::Kind::end: {
          if (file) {
            const auto start = Clock::now();
            if (result && !m->file->card_failed.load()) {
              if (auto set = file->set_mtime(mtime_s, mtime_ns); !set) {
                result = std::unexpected(fmt::format("couldn't set the date: {}", set.error().text));
              } else if (lane.drive_sync && lane.has_syncers.load() && m->file->joins_drive_sync) {
                // Made durable with the rest of the batch by the drive's sync; its data is on its
                // way to the drive meanwhile.
                file->start_writeback();
                m->file->expect_sync(lane.d);
                try {
                  std::lock_guard guard(lane.lock);
                  lane.waiting_for_drive.push_back(m->file);
                } catch (const std::exception&) {
                  m->file->settle_sync(lane.d, std::unexpected(std::string(kOutOfMemory)));
                }
              } else if (lane.has_syncers.load() && lane.slow_syncs.load()) {
                // Synced by one of the destination's syncers; the batch waits for it before any
                // copy is read back.
                m->file->expect_sync(lane.d);
                try {
                  lane.syncs.send(PendingSync{std::move(file), m->file});
                } catch (const std::exception&) {
                  m->file->settle_sync(lane.d, std::unexpected(std::string(kOutOfMemory)));
                }
              } else {
                // A drive that syncs at once (or memory) is synced here: handing the file on would
                // cost more than the sync.
                const auto syncing = Clock::now();
                auto synced = file->sync();
                lane.slow_syncs.store(nanos_since(syncing) > kSlowSync);
                if (!synced) result = std::unexpected(fmt::format("couldn't flush to the drive: {}", synced.error().text));
              }
            }
            lane.count(0, nanos_since(start));
            file.reset();
          }
          m->file->settle(lane.d, std::move(result), refused);
          result = {};
          break;
        }
      }
    }
  }

  io::Io& io_;
  Stats& stats_;
  const std::vector<io::Path>& dests_;
  std::vector<std::shared_ptr<Lane>> lanes_;
};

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
  auto* chunk = new Chunk{std::move(*buffer), 0};
  return std::shared_ptr<Chunk>(chunk, [spare = spare_](Chunk* c) {
    {
      std::lock_guard guard(spare->lock);
      if (spare->buffers.size() < spare->spares) spare->buffers.push_back(std::move(c->buffer));
    }
    delete c;
  });
}

io::Path part_path(const io::Path& final_path) { return part_path(std::string_view(final_path.native())); }

io::Path part_path(std::string_view final_path) {
  // Made from the whole text at once: a path parses itself again at every append.
  std::string p;
  p.reserve(final_path.size() + io::kPartSuffix.size());
  p += final_path;
  p += io::kPartSuffix;
  return io::Path(std::move(p));
}

namespace {

std::string_view folder_of(std::string_view raw_rel) {
  const auto slash = raw_rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : raw_rel.substr(0, slash);
}

// The name in lower case when it is plain printable ASCII; nothing otherwise.
std::optional<std::string> ascii_lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

void FolderNames::enter(io::Io& io, const io::Path& dest, const io::Entry& entry) {
  const std::string_view folder = folder_of(entry.raw_rel);
  if (entered_ && folder == folder_) return;
  entered_ = true;
  folder_ = std::string(folder);
  made = false;
  usable_ = false;
  names_.clear();
  auto names = io.list_dir(folder_.empty() ? dest : io::join_rel(dest, folder_));
  if (!names) return;
  for (const auto& n : *names) {
    auto lower = ascii_lower(n);
    if (!lower) {
      names_.clear();
      return;
    }
    names_.insert(std::move(*lower));
  }
  usable_ = true;
}

bool FolderNames::surely_free(const io::Entry& entry) const {
  if (!usable_ || entry.rel != entry.raw_rel || folder_of(entry.raw_rel) != folder_) return false;
  const std::string_view name = std::string_view(entry.raw_rel).substr(folder_.empty() ? 0 : folder_.size() + 1);
  const auto lower = ascii_lower(name);
  if (!lower) return false;
  // The part name too: a copy's leftover of an earlier try must be met by the drive's own answer.
  return !names_.contains(*lower) && !names_.contains(*lower + std::string(io::kPartSuffix));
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

std::string stopped_answering_text(std::chrono::milliseconds limit) {
  return fmt::format("the drive stopped answering: a write to it didn't return within {} seconds",
                     std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

namespace {

// Hashes a large card file's chunks in order on a thread of its own, so that the card's next read
// doesn't wait for the hashing of the last one. It holds no chunk of its own beyond its channel's.
class HashBehind {
 public:
  static constexpr std::uint64_t kFrom = 16ULL << 20;  // files of this size or more

  explicit HashBehind(hash::Algorithm algorithm) : hasher_(algorithm) {
    thread_ = std::thread([this] {
      while (auto chunk = chunks_.receive()) hasher_.update((*chunk)->bytes());
    });
  }
  HashBehind(const HashBehind&) = delete;
  HashBehind& operator=(const HashBehind&) = delete;
  ~HashBehind() {
    chunks_.close();
    if (thread_.joinable()) thread_.join();
  }

  void add(ChunkRef chunk) { chunks_.send(std::move(chunk)); }

  // The hash of every chunk added.
  std::string finish() && {
    chunks_.close();
    thread_.join();
    return std::move(hasher_).hex();
  }

 private:
  hash::Hasher hasher_;
  BoundedChannel<ChunkRef> chunks_{kChannelChunks};
  std::thread thread_;
};

}  // namespace

CopyInFlight start_copy(io::Io& io, const io::Path& source, const std::vector<std::pair<std::size_t, io::Path>>& targets,
                        std::int64_t mtime_s, std::uint32_t mtime_ns, std::uint64_t expected_size,
                        hash::Algorithm algorithm, ChunkPool& pool, Writers& writers, const std::atomic<bool>& stop,
                        Credit& credit, const std::function<void(std::size_t)>& on_chunk,
                        std::chrono::milliseconds stall_limit, CardRead* ahead, std::size_t file_number) {
  Stats& stats = credit.stats;
  auto file_copy = std::make_shared<FileCopy>();
  std::vector<std::pair<std::size_t, BoundedChannel<Message>*>> channels;
  CopyInFlight in_flight{CopyOnceResult{std::unexpected(std::string()), {}}, file_copy};
  CopyOnceResult& out = in_flight.result;
  file_copy->expect(targets.size());
  // A writer that takes nothing for the stall limit has hung: it is given up and fed no more. On
  // a stop, the reader only stops feeding it; `finish_copy` decides.
  auto feed = [&](std::size_t d, BoundedChannel<Message>* channel, Message m, bool wake = true) {
    if (channel->send_within(std::move(m), stall_limit, stop, wake)) return true;
    if (!stop.load()) {
      writers.give_up(d);
      file_copy->give_up(d, stopped_answering_text(stall_limit));
    }
    return false;
  };
  // A file expected within one chunk is handed on only once it has been read whole: its writers
  // then take it in one message. One that gives more is handed on chunk by chunk after all.
  bool deferred = expected_size < pool.chunk_bytes();
  file_copy->joins_drive_sync = deferred;  // before any writer gets the file
  std::vector<std::tuple<std::size_t, BoundedChannel<Message>*, const io::Path*>> waiting;
  ChunkRef held;
  for (const auto& [d, part] : targets) {
    BoundedChannel<Message>* channel = writers.channel(d, file_number);
    if (channel == nullptr) {
      out.dests.emplace_back(d, std::unexpected(writers.given_up(d)
                                                    ? stopped_answering_text(stall_limit)
                                                    : std::string("couldn't start writing: no thread could be started")));
      continue;
    }
    file_copy->outstanding += 1;
    file_copy->targets.push_back(d);
    waiting.emplace_back(d, channel, &part);
  }
  auto begin_all = [&] {
    for (const auto& [d, channel, part] : waiting) {
      if (feed(d, channel, Message{Message::Kind::begin, nullptr, *part, mtime_s, mtime_ns, file_copy})) {
        channels.emplace_back(d, channel);
      }
    }
    waiting.clear();
  };
  if (!deferred) begin_all();

  [&] {
    std::unique_ptr<io::ReadFile> file;
    if (!ahead) {
      auto opened = io.open_read(source);
      if (!opened) {
        out.card = std::unexpected(fmt::format("couldn't open on the card: {}", opened.error().text));
        return;
      }
      file = std::move(*opened);
    }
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
    std::size_t next_ahead = 0;
    std::deque<std::shared_ptr<Chunk>> read_together;  // read, not yet handed on
    bool slow_card = false;  // the last read of a whole chunk was slow
    for (;;) {
      if (stop.load()) {
        out.card = std::unexpected(std::string("stopped before this file was finished"));
        return;
      }
      std::shared_ptr<Chunk> chunk;  // none at the end of the file
      if (ahead) {
        if (next_ahead < ahead->chunks.size()) {
          chunk = std::move(ahead->chunks[next_ahead++]);
        } else if (ahead->error) {
          out.card = std::unexpected(*ahead->error);
          return;
        }
      } else if (!read_together.empty()) {
        chunk = std::move(read_together.front());
        read_together.pop_front();
      } else {
        // Where the card is slow to answer, the chunks a large file has yet to give are asked for
        // in one read (a few at most), so that the drive has several requests to work on rather
        // than one at a time. A card that answers fast is read a chunk at a time: the writers
        // then get each chunk as soon as it is there.
        const std::uint64_t left = expected_size > total ? expected_size - total : 0;
        const std::size_t together =
            !slow_card ? 1
                       : static_cast<std::size_t>(std::clamp<std::uint64_t>((left + pool.chunk_bytes() - 1) / pool.chunk_bytes(),
                                                                            1, kChunksReadTogether));
        std::shared_ptr<Chunk> taken[kChunksReadTogether];
        std::span<std::uint8_t> spans[kChunksReadTogether];
        for (std::size_t i = 0; i < together; ++i) {
          taken[i] = pool.take();
          if (expected_size >= pool.chunk_bytes()) taken[i]->buffer.use_large_pages();
          spans[i] = taken[i]->buffer.span();
        }
        const auto start = Clock::now();
        auto n = file->read_chunks(std::span<const std::span<std::uint8_t>>(spans, together));
        if (!n) {
          out.card = std::unexpected(fmt::format("read error on the card: {}", n.error().text));
          return;
        }
        const std::uint64_t nanos = nanos_since(start);
        stats.card_bytes.fetch_add(*n, std::memory_order_relaxed);
        stats.card_nanos.fetch_add(nanos, std::memory_order_relaxed);
        // Slow: under kSlowCardBytesPerSecond for a whole chunk.
        if (*n >= pool.chunk_bytes()) slow_card = *n * 1'000'000'000.0 < kSlowCardBytesPerSecond * static_cast<double>(nanos);
        std::size_t got = *n;
        for (std::size_t i = 0; i < together && got > 0; ++i) {
          taken[i]->size = std::min(got, spans[i].size());
          got -= taken[i]->size;
          read_together.push_back(std::move(taken[i]));
        }
        if (!read_together.empty()) {
          chunk = std::move(read_together.front());
          read_together.pop_front();
        }
      }
      if (!chunk) {
        if (total == expected_size) {
          out.card = behind ? std::move(*behind).finish() : std::move(hasher).hex();
        } else {
          out.card = std::unexpected(fmt::format("the card gave {} bytes, {} expected", total, expected_size));
        }
        return;
      }
      const std::size_t n = chunk->size;
      ChunkRef shared = std::move(chunk);
      if (behind) {
        behind->add(shared);
      } else {
        hasher.update(shared->bytes());
      }
      total += n;
      on_chunk(n);
      // A send waits while that writer already holds four chunks: the reader never runs further
      // ahead of the slowest writer.
      auto send = [&](const ChunkRef& c) {
        std::erase_if(channels, [&](const auto& ch) {
          return !feed(ch.first, ch.second, Message{Message::Kind::chunk, c, {}, 0, 0, nullptr});
        });
      };
      if (deferred) {
        if (!held) {
          held = std::move(shared);
          continue;
        }
        deferred = false;
        begin_all();
        send(held);
        held.reset();
      }
      send(shared);
    }
  }();
  if (!out.card) file_copy->card_failed.store(true);

  if (deferred) {
    // A small file read whole wakes no writer: a writer busy with the files before it takes it
    // next, and one that has gone to sleep is woken (for several files at once) before the file
    // is waited for, or once its channel is full.
    for (const auto& [d, channel, part] : waiting) {
      (void)feed(d, channel, Message{Message::Kind::begin, held, *part, mtime_s, mtime_ns, file_copy, true}, false);
    }
    return in_flight;
  }
  for (const auto& [d, channel] : channels) (void)feed(d, channel, Message{Message::Kind::end, nullptr, {}, 0, 0, file_copy});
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
    if (!stopped_at) stopped_at = Clock::now();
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

namespace {

// Small card files read ahead of their turn, several at a time, so that the card's round trip for
// one file doesn't wait for the previous file's hashing and hand-over, nor the writers for the
// card. Each file is still read from the card once; only its reading moves earlier. A card that
// answers at once is read ahead too: opening and reading a file of kilobytes costs the run's
// thread more than taking it from a reader.
class CardAhead {
 public:
  static constexpr std::size_t kReaders = 4;
  static constexpr std::size_t kFiles = 16;              // files requested ahead of the one copied
  static constexpr std::uint64_t kBytes = 32ULL << 20;   // bytes held ahead at most
  // Files read ahead are smaller than this, each read into one buffer of this size, reused.
  static constexpr std::size_t kBuffer = 1 << 20;

  CardAhead(io::Io& io, Stats& stats, const std::atomic<bool>& stop)
      : io_(io), stats_(stats), stop_(stop), buffers_(kBuffer, kFiles + kReaders + 4) {}
  CardAhead(const CardAhead&) = delete;
  CardAhead& operator=(const CardAhead&) = delete;
  ~CardAhead() {
    {
      std::lock_guard guard(lock_);
      closing_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  std::uint64_t bytes_ahead() {
    std::lock_guard guard(lock_);
    return bytes_;
  }

  // Asks for the file at the batch's index to be read, at `rel` below the card's root (both must
  // stay as they are until it was taken); false when no reader could be started. The readers are
  // woken for what was asked only by `wake`, once for several files.
  bool request(std::size_t index, const io::Path& root, std::string_view rel, std::uint64_t size) {
    if (threads_.empty()) {
      try {
        for (std::size_t i = 0; i < kReaders; ++i) threads_.emplace_back(&CardAhead::serve, this);
      } catch (const std::system_error&) {
      }
      if (threads_.empty()) return false;
    }
    {
      std::lock_guard guard(lock_);
      slots_[index] = Slot{&root, rel, size, false, {}};
      queue_.push_back(index);
      bytes_ += size;
    }
    return true;
  }

  void wake() { wake_.notify_all(); }

  // The read of the file at the index, waiting for it; nothing when it wasn't asked for.
  std::optional<CardRead> take(std::size_t index) {
    std::unique_lock guard(lock_);
    auto it = slots_.find(index);
    if (it == slots_.end()) return std::nullopt;
    done_.wait(guard, [&] { return it->second.done; });
    CardRead read = std::move(it->second.read);
    bytes_ -= it->second.size;
    slots_.erase(it);
    return read;
  }

 private:
  struct Slot {
    const io::Path* root = nullptr;
    std::string_view rel;
    std::uint64_t size = 0;
    bool done = false;
    CardRead read;
  };

  void serve() {
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      const std::size_t index = queue_.front();
      queue_.pop_front();
      const io::Path* root = slots_[index].root;
      const std::string_view rel = slots_[index].rel;
      guard.unlock();
      CardRead read;
      try {
        read = read_whole(io::join_rel(*root, rel));  // the path is made here, off the run's thread
      } catch (const std::exception&) {
        read = CardRead{{}, std::nullopt, true};  // read again at its turn
      }
      guard.lock();
      Slot& slot = slots_[index];
      slot.read = std::move(read);
      slot.done = true;
      done_.notify_all();
    }
  }

  // Reads the file into one buffer (a chunk buffer would keep megabytes for a file of kilobytes).
  CardRead read_whole(const io::Path& path) {
    CardRead read;
    auto file = io_.open_read(path);
    if (!file) {
      read.error = fmt::format("couldn't open on the card: {}", file.error().text);
      return read;
    }
    // The card's reading time is the time any file's reads were in flight, not their sum. As for a
    // file read in turn, opening it is not counted: on a card that answers at once, that is the
    // computer's time, not the card's.
    struct Busy {
      explicit Busy(CardAhead& a) : ahead(a) {
        std::lock_guard guard(ahead.lock_);
        if (ahead.busy_++ == 0) ahead.busy_since_ = Clock::now();
      }
      ~Busy() {
        std::lock_guard guard(ahead.lock_);
        if (--ahead.busy_ == 0) ahead.stats_.card_nanos.fetch_add(nanos_since(ahead.busy_since_), std::memory_order_relaxed);
      }
      CardAhead& ahead;
    } busy(*this);
    std::shared_ptr<Chunk> chunk = buffers_.take();
    const std::size_t room = chunk->buffer.size();
    std::size_t& total = chunk->size;
    while (!stop_.load()) {
      if (total == room) {
        read.incomplete = true;  // more than it listed: read again at its turn, to its end
        return read;
      }
      auto n = (*file)->read_chunk(chunk->buffer.span().subspan(total));
      if (!n) {
        read.error = fmt::format("read error on the card: {}", n.error().text);
        if (total > 0) read.chunks.push_back(std::move(chunk));
        return read;
      }
      stats_.card_bytes.fetch_add(*n, std::memory_order_relaxed);
      if (*n == 0) {
        if (total > 0) read.chunks.push_back(std::move(chunk));
        return read;
      }
      total += *n;
    }
    // Stopped: the copy sees the stop at its turn.
    return read;
  }

  io::Io& io_;
  Stats& stats_;
  const std::atomic<bool>& stop_;
  ChunkPool buffers_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::map<std::size_t, Slot> slots_;
  std::deque<std::size_t> queue_;
  std::uint64_t bytes_ = 0;
  bool closing_ = false;
  std::size_t busy_ = 0;
  Clock::time_point busy_since_;
};

}  // namespace

CopiedBatch copy_batch(const BatchScope& scope, std::vector<Work> batch, const std::vector<bool>& read_back_early) {
  auto& io = scope.io;
  const Plan& plan = scope.plan;
  FileTable& files = scope.files;
  RunState& state = scope.state;
  Progress& progress = scope.progress;
  CopiedBatch out;
  ChunkPool pool(scope.limits.chunk_bytes, 16);
  Writers writers(io, scope.credit.stats, plan.dests);

  struct InFlight {
    Work work;
    std::vector<std::pair<std::size_t, Target>> existing;
    std::vector<std::pair<std::size_t, io::Path>> fresh;
    std::vector<std::string> finals;  // the own paths of the fresh copies, in their order
    CopyInFlight copy;
  };
  // Files whose card read has ended and whose writers may still be at work, oldest first: one
  // besides the file being read; while large files follow each other, one per writer of a
  // destination, so that each destination's writers work on several large files at once; while
  // small ones follow each other, a few more, so that no file waits for the last one's writers.
  std::deque<InFlight> in_flight;
  std::size_t handed_on = 0;  // files of `kSpreadFrom` or more handed to the writers
  // Several files go out at once only while every destination writes them well: a drive that
  // starts refusing files is tried with no more of them than before.
  bool writes_good = false;
  auto large = [&](const InFlight& f) { return files.entries[f.work.row].size >= scope.limits.chunk_bytes; };
  std::vector<std::pair<std::size_t, std::shared_ptr<FileCopy>>> syncing;  // (job, copy) with syncs to wait for
  std::vector<bool> early_on(plan.dests.size(), false);
  std::size_t running = 0;
  for (std::size_t d = 0; d < plan.dests.size(); ++d) {
    if (state.stopped[d]) continue;
    ++running;
    early_on[d] = d < read_back_early.size() && read_back_early[d];
  }
  if (std::find(early_on.begin(), early_on.end(), true) != early_on.end()) {
    out.early = std::make_shared<EarlyReadBack>(io, plan, scope.limits, scope.stop, scope.credit, running);
  }
  // A large copy goes to its destination's early reader, which reads it once its sync is back.
  auto read_early = [&](std::size_t k, const std::shared_ptr<FileCopy>& copy_state) {
    for (auto& [d, target] : out.jobs[k].targets) {
      if (target.kind != Target::Kind::Part || !early_on[d]) continue;
      auto synced = [copy_state, d = d]() -> std::optional<bool> {
        std::unique_lock lock(copy_state->lock);
        auto answer = [&]() -> std::optional<bool> {
          const auto& waiting = copy_state->sync_dests;
          if (std::find(waiting.begin(), waiting.end(), d) == waiting.end()) return true;  // synced by its writer
          for (const auto& [dest, result] : copy_state->synced) {
            if (dest == d) return result.has_value();
          }
          return std::nullopt;
        };
        std::optional<bool> known;
        copy_state->settled.wait_for(lock, std::chrono::milliseconds(50), [&] { return (known = answer()).has_value(); });
        return known;
      };
      target.read_early = out.early->add(k, d, target.path, std::move(synced));
    }
  };

  // Takes the results of one file; false when the batch ends here (a stop, or the card gone).
  auto settle = [&](InFlight f) -> bool {
    const Work& work = f.work;
    const io::Entry& entry = files.entries[work.row];
    FileResult& result = files.results[work.row];
    const std::shared_ptr<FileCopy> copy_state = f.copy.writers;
    CopyOnceResult copied = finish_copy(std::move(f.copy), writers, scope.stop, scope.limits.stall_limit);

    if (!copied.card) {
      for (const auto& [d, part] : f.fresh) (void)io.remove_file(part);
      if (scope.stop.load()) return false;
      if (!card_present(io, plan, state)) {
        state.card_gone = true;
        return false;
      }
      if (work.tries < scope.limits.max_tries) {
        out.retries.push_back(Work{work.dests, work.row, work.tries + 1});
      } else {
        for (std::size_t d : work.dests) {
          if (is_pending(result.dests[d])) result.dests[d] = Failed{copied.card.error()};
        }
        out.records.push_back(journal::Failed{std::nullopt, entry.rel, copied.card.error()});
        state.count_done(progress, work.row, entry.size);
      }
      return true;
    }

    ReadBackJob job{work.row, *copied.card, std::move(f.existing), work.tries};
    writes_good = !copied.dests.empty() &&
                  std::all_of(copied.dests.begin(), copied.dests.end(), [](const auto& w) { return w.second.has_value(); });
    for (auto& [d, written] : copied.dests) {
      const auto at = std::find_if(f.fresh.begin(), f.fresh.end(), [&](const auto& p) { return p.first == d; });
      io::Path& part = at->second;
      if (!written) {
        (void)io.remove_file(part);
        dest_failure(d, written.error(), work.row, files, state, scope.limits.fail_limit, out.records);
        const bool refused = std::find(copied.refused.begin(), copied.refused.end(), d) != copied.refused.end();
        if (writers.given_up(d) && !state.stopped[d]) {
          // A hung drive takes no further file in this run; a resume tries it again.
          std::string text = fmt::format("The drive stopped answering: a write to it didn't return. Plug it back in "
                                         "(restart this computer if it won't let go) and Resume.");
          state.stopped[d] = text;
          out.records.push_back(journal::DestStopped{d, std::move(text)});
        } else if (refused && !state.stopped[d]) {
          // A read-only or full drive takes no further file: it stops now, not three files later.
          std::string text = fmt::format("The drive takes no new files: {}.", without_trailing_stops(written.error()));
          state.stopped[d] = text;
          out.records.push_back(journal::DestStopped{d, std::move(text)});
        }
        if (!state.stopped[d] && work.tries < scope.limits.max_tries) {
          out.retries.push_back(Work{{d}, work.row, work.tries + 1});
        }
        continue;
      }
      state.fail_streak[d] = 0;
      job.targets.emplace_back(d, Target{Target::Kind::Part, std::move(part), std::move(f.finals[at - f.fresh.begin()])});
    }
    out.jobs.push_back(std::move(job));
    {
      std::lock_guard guard(copy_state->lock);
      if (!copy_state->sync_dests.empty()) syncing.emplace_back(out.jobs.size() - 1, copy_state);
    }
    if (out.early && entry.size >= scope.limits.chunk_bytes) read_early(out.jobs.size() - 1, copy_state);
    return true;
  };

  // Every copy of the batch synced before any is read back: a copy whose sync failed (or whose
  // drive stopped answering) is deleted and fails there like a failed write.
  auto await_syncs = [&] {
    const auto started = Clock::now();
    const auto grace = std::min<std::chrono::milliseconds>(scope.limits.stall_limit, std::chrono::seconds(5));
    std::optional<Clock::time_point> stopped_at;
    std::vector<bool> waited(plan.dests.size(), false);
    for (auto& [k, copy] : syncing) {
      FileCopy& fc = *copy;
      for (;;) {
        std::unique_lock lock(fc.lock);
        for (std::size_t d : fc.sync_dests) waited[d] = true;
        if (fc.settled.wait_for(lock, std::chrono::milliseconds(50), [&] { return fc.syncs_outstanding == 0; })) break;
        lock.unlock();
        // A drive given up meanwhile answers for none of its syncs; after a stop, one that hasn't
        // answered within the grace is given up.
        bool give_up = false;
        if (scope.stop.load()) {
          if (!stopped_at) stopped_at = Clock::now();
          give_up = Clock::now() - *stopped_at >= grace;
        }
        for (std::size_t d : std::vector<std::size_t>(fc.sync_dests)) {
          if (give_up) writers.give_up(d);
          if (writers.given_up(d)) fc.settle_sync(d, std::unexpected(stopped_answering_text(give_up ? grace : scope.limits.stall_limit)));
        }
      }
      std::vector<std::pair<std::size_t, std::expected<void, std::string>>> results;
      {
        std::lock_guard guard(fc.lock);
        results = fc.synced;
      }
      std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      ReadBackJob& job = out.jobs[k];
      for (auto& [d, synced] : results) {
        if (synced) continue;
        auto target = std::find_if(job.targets.begin(), job.targets.end(),
                                   [&](const auto& t) { return t.first == d && t.second.kind == Target::Kind::Part; });
        if (target == job.targets.end()) continue;
        (void)io.remove_file(target->second.path);
        job.targets.erase(target);
        dest_failure(d, synced.error(), job.row, files, state, scope.limits.fail_limit, out.records);
        if (writers.given_up(d) && !state.stopped[d]) {
          std::string text = fmt::format("The drive stopped answering: a write to it didn't return. Plug it back in "
                                         "(restart this computer if it won't let go) and Resume.");
          state.stopped[d] = text;
          out.records.push_back(journal::DestStopped{d, std::move(text)});
        }
        if (!state.stopped[d] && job.tries < scope.limits.max_tries) {
          out.retries.push_back(Work{{d}, job.row, job.tries + 1});
        }
      }
    }
    const std::uint64_t nanos = nanos_since(started);
    for (std::size_t d = 0; d < waited.size(); ++d) {
      if (waited[d]) writers.count_wait(d, nanos);
    }
  };

  // Declared after the writers: its readers end first.
  CardAhead ahead(io, scope.credit.stats, scope.stop);
  std::size_t considered = 0;  // works up to here were considered for reading ahead
  // Asked for in groups: once half the files asked for are taken, as many again, so that the
  // readers are woken once for several files rather than once for each.
  auto read_ahead = [&](std::size_t current) {
    considered = std::max(considered, current + 1);
    if (considered > current + CardAhead::kFiles / 2) return;
    bool asked = false;
    for (; considered < batch.size() && considered <= current + CardAhead::kFiles; ++considered) {
      const Work& next = batch[considered];
      const io::Entry& e = files.entries[next.row];
      if (e.kind != io::EntryKind::file ||
          e.size + PageBuffer::kAlignment > std::min<std::uint64_t>(CardAhead::kBuffer, scope.limits.chunk_bytes)) {
        continue;
      }
      const bool wanted = std::any_of(next.dests.begin(), next.dests.end(), [&](std::size_t d) { return !state.stopped[d]; }) ||
                          (plan.full_verify && !files.results[next.row].source_verified);
      if (!wanted) continue;
      if (ahead.bytes_ahead() + e.size > CardAhead::kBytes) break;  // taken up again at the next file
      if (!ahead.request(considered, plan.source, e.raw_rel, e.size)) break;
      asked = true;
    }
    if (asked) ahead.wake();
  };

  std::vector<FolderNames> folder_names(plan.dests.size());
  for (std::size_t index = 0; index < batch.size(); ++index) {
    Work& work = batch[index];
    progress.alerts = alerts_of(plan, state.stopped, state.card_gone);
    if (scope.stop.load()) break;
    std::optional<CardRead> pre = ahead.take(index);
    if (pre && pre->incomplete) pre.reset();
    if (!scope.stop.load() && !state.card_gone) read_ahead(index);
    const io::Entry& entry = files.entries[work.row];
    FileResult& result = files.results[work.row];
    // A file read ahead isn't opened again: its path on the card is built only for a read in turn.
    const io::Path source = pre ? io::Path() : io::join_rel(plan.source, entry.raw_rel);
    progress.phase = std::string(kPhaseCopying);
    progress.file = entry.rel;
    scope.report(scope.credit.apply(progress));

    std::vector<std::pair<std::size_t, Target>> existing;
    std::vector<std::pair<std::size_t, io::Path>> fresh;
    std::vector<std::string> finals;
    for (std::size_t d : work.dests) {
      if (state.stopped[d]) continue;
      // The drive first: a folder left behind by an unmounted drive must not take the copy (7).
      if (!dest_present(io, plan, state, d)) {
        dest_gone(d, plan, work.row, files, state, out.records);
        continue;
      }
      // Made as a `Path` only where one is asked for: most files need only its text.
      std::string final_path = io::join_rel_text(plan.dests[d], entry.raw_rel);
      FolderNames& names = folder_names[d];
      names.enter(io, plan.dests[d], entry);
      auto there = names.surely_free(entry) ? io::Result<std::optional<std::uint64_t>>(std::nullopt)
                                            : io.file_size(io::Path(final_path));
      if (!there) {
        dest_failure(d, fmt::format("couldn't check the drive: {}", there.error().text), work.row, files, state,
                     scope.limits.fail_limit, out.records);
        continue;
      }
      if (*there) {
        if (**there == entry.size) {  // only read back and compared, never replaced (5)
          existing.emplace_back(d, Target{Target::Kind::Existing, io::Path(std::move(final_path)), {}});
        } else {
          std::string reason = "A different file with this name is already on this drive. Nothing was replaced.";
          result.dests[d] = Failed{reason};
          out.records.push_back(journal::Failed{d, entry.rel, std::move(reason)});
        }
        continue;
      }
      // No removal here: the run cleared this offload's leftovers before it began, and on a drive
      // that folds letter case another file's part name could be this one.
      if (!names.made) {
        const io::Path whole(final_path);
        const io::Path parent = whole.parent_path();
        if (!parent.empty() && parent != whole) {
          if (auto made = io.create_dir_all(parent); !made) {
            dest_failure(d, fmt::format("couldn't create the folder: {}", made.error().text), work.row, files, state,
                         scope.limits.fail_limit, out.records);
            continue;
          }
          names.made = true;  // once for the files of one folder
        }
      }
      fresh.emplace_back(d, part_path(std::string_view(final_path)));
      finals.push_back(std::move(final_path));
    }

    if (existing.empty() && fresh.empty() && !(plan.full_verify && !result.source_verified)) {
      state.count_done(progress, work.row, entry.size);
      continue;
    }

    const Progress snapshot = progress;
    auto on_chunk = [&](std::size_t n) {
      scope.credit.copied.fetch_add(n);
      scope.report(scope.credit.apply(snapshot));
    };
    // The writers finish the previous file (its last writes, its date, its sync) while the card
    // reader goes on with this one; the previous file is settled before this one.
    CopyInFlight copy = start_copy(io, source, fresh, entry.mtime_s, entry.mtime_ns, entry.size, plan.algorithm, pool,
                                   writers, scope.stop, scope.credit, on_chunk, scope.limits.stall_limit,
                                   pre ? &*pre : nullptr, entry.size >= kSpreadFrom ? handed_on++ : 0);
    in_flight.push_back(InFlight{std::move(work), std::move(existing), std::move(fresh), std::move(finals), std::move(copy)});
    bool go_on = true;
    std::size_t keep = 1;
    if (writes_good && std::all_of(in_flight.begin(), in_flight.end(), large)) {
      keep = kWritersPerDrive;
    } else if (writes_good && std::none_of(in_flight.begin(), in_flight.end(), large)) {
      keep = kSmallInFlight;
    }
    while (go_on && in_flight.size() > keep) {
      go_on = settle(std::move(in_flight.front()));
      in_flight.pop_front();
    }
    if (!go_on) break;
  }
  for (; !in_flight.empty(); in_flight.pop_front()) settle(std::move(in_flight.front()));
  writers.sync_drives(scope.limits.stall_limit, scope.stop);
  await_syncs();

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
