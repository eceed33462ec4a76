#include "writers.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace quenwick_offload::engine {

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

std::string stopped_answering_text(std::chrono::milliseconds limit) {
  return fmt::format("the drive stopped answering: a write to it didn't return within {} seconds",
                     std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

// One writer of a destination: its own channel and thread, one file at a time.
struct Writers::Slot {
  BoundedChannel<Message> channel{kChannelChunks};
  std::thread thread;
};

struct Writers::Lane {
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

Writers::Writers(io::Io& io, Stats& stats, const std::vector<io::Path>& dests)
    : io_(io), stats_(stats), dests_(dests), lanes_(dests.size()) {}

Writers::~Writers() {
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

BoundedChannel<Message>* Writers::channel(std::size_t d, std::size_t file) {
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

void Writers::give_up(std::size_t d) {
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

bool Writers::given_up(std::size_t d) const { return lanes_[d] && lanes_[d]->given_up; }

void Writers::wake() {
  for (auto& lane : lanes_) {
    if (!lane || lane->given_up) continue;
    for (auto& slot : lane->slots) slot->channel.wake();
  }
}

void Writers::sync_drives(std::chrono::milliseconds stall_limit, const std::atomic<bool>& stop) {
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

void Writers::count_wait(std::size_t d, std::uint64_t nanos) {
  if (lanes_[d]) lanes_[d]->count(0, nanos);
}

bool Writers::start(const std::shared_ptr<Lane>& lane, std::size_t k) {
  try {
    lane->slots[k]->thread = std::thread(&Writers::write_all, lane, lane->slots[k].get());
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool Writers::refuses_all(const io::Error& e) {
  return e.kind == io::ErrorKind::read_only || e.kind == io::ErrorKind::storage_full;
}

void Writers::sync_all(std::shared_ptr<Lane> lane) {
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

// The file a writer is on: its copy while it is open, how the writing went so far, and the date
// the copy is to get.
struct Writers::Writing {
  std::unique_ptr<io::WriteFile> file;
  std::shared_ptr<FileCopy> copy;  // the file's, from its `begin`
  bool settled = false;            // settled before its end, when its rest was dropped
  std::expected<void, std::string> result;
  bool refused = false;  // the drive refuses every file, not just this one
  std::int64_t mtime_s = 0;
  std::uint32_t mtime_ns = 0;
};

void Writers::write_all(std::shared_ptr<Lane> lane, Slot* slot) {
  Writing w;
  while (auto m = slot->channel.receive()) {
    try {
      if (m->whole) {
        m->kind = Message::Kind::end;  // so that a failure on the way still settles the file
        begin(*lane, Message{Message::Kind::begin, nullptr, std::move(m->part), m->mtime_s, m->mtime_ns, m->file}, w);
        if (m->chunk) write(*lane, Message{Message::Kind::chunk, m->chunk, {}, 0, 0, nullptr}, w);
        end(*lane, Message{Message::Kind::end, nullptr, {}, 0, 0, m->file}, w);
      } else if (m->kind == Message::Kind::begin) {
        begin(*lane, *m, w);
      } else if (m->kind == Message::Kind::chunk) {
        write(*lane, *m, w);
      } else {
        end(*lane, *m, w);
      }
    } catch (const std::exception& e) {
      // Out of memory (or any other failure of this thread): the file fails here, the run goes on.
      w.file.reset();
      if (w.result) w.result = std::unexpected(std::string(kOutOfMemory));
      if (m->kind == Message::Kind::end) {
        if (!w.settled) m->file->settle(lane->d, std::move(w.result), false);
        w.result = {};
        w.settled = false;
      }
    }
  }
}

void Writers::begin(Lane& lane, const Message& m, Writing& w) {
  w.file.reset();
  w.copy = m.file;
  w.settled = false;
  w.result = {};
  w.refused = false;
  w.mtime_s = m.mtime_s;
  w.mtime_ns = m.mtime_ns;
  auto made = lane.io->create_new(m.part);  // exclusive: never replaces (5)
  if (made) {
    w.file = std::move(*made);
  } else {
    w.result = std::unexpected(fmt::format("couldn't create the file: {}", made.error().text));
    w.refused = refuses_all(made.error());
  }
}

void Writers::write(Lane& lane, const Message& m, Writing& w) {
  if (w.settled) return;
  // The rest of a file whose card read failed, or that the run's stop cut short, isn't written,
  // and the file is settled at once: its end may never come (a stop leaves a full channel unfed).
  if (w.copy && (w.copy->abandoned.load() || w.copy->card_failed.load())) {
    w.file.reset();
    if (w.result) w.result = std::unexpected(std::string(kStoppedMidFile));
    w.copy->settle(lane.d, w.result, w.refused);
    w.settled = true;
    return;
  }
  if (!w.result) return;
  lane.start_writing();
  auto written = w.file->write_all(m.chunk->bytes());
  lane.end_writing(written ? m.chunk->size : 0);
  if (!written) {
    w.result = std::unexpected(fmt::format("write failed: {}", written.error().text));
    w.refused = refuses_all(written.error());
  }
}

// The copy dated and handed to its sync, then settled as written: its sync settles on its own.
void Writers::end(Lane& lane, const Message& m, Writing& w) {
  if (w.file) {
    const auto start = Clock::now();
    if (w.result && m.file->abandoned.load()) w.result = std::unexpected(std::string(kStoppedMidFile));
    if (w.result && !m.file->card_failed.load()) {
      if (auto set = w.file->set_mtime(w.mtime_s, w.mtime_ns); !set) {
        w.result = std::unexpected(fmt::format("couldn't set the date: {}", set.error().text));
      } else if (lane.drive_sync && lane.has_syncers.load() && m.file->joins_drive_sync) {
        // Made durable with the rest of the batch by the drive's sync; its data is on its way to
        // the drive meanwhile.
        w.file->start_writeback();
        m.file->expect_sync(lane.d);
        try {
          std::lock_guard guard(lane.lock);
          lane.waiting_for_drive.push_back(m.file);
        } catch (const std::exception&) {
          m.file->settle_sync(lane.d, std::unexpected(std::string(kOutOfMemory)));
        }
      } else if (lane.has_syncers.load() && lane.slow_syncs.load()) {
        // Synced by one of the destination's syncers; the batch waits for it before any copy is
        // read back.
        m.file->expect_sync(lane.d);
        try {
          lane.syncs.send(PendingSync{std::move(w.file), m.file});
        } catch (const std::exception&) {
          m.file->settle_sync(lane.d, std::unexpected(std::string(kOutOfMemory)));
        }
      } else {
        // A drive that syncs at once (or memory) is synced here: handing the file on would cost
        // more than the sync.
        const auto syncing = Clock::now();
        auto synced = w.file->sync();
        lane.slow_syncs.store(nanos_since(syncing) > kSlowSync);
        if (!synced) w.result = std::unexpected(fmt::format("couldn't flush to the drive: {}", synced.error().text));
      }
    }
    lane.count(0, nanos_since(start));
    w.file.reset();
  }
  if (!w.settled) m.file->settle(lane.d, std::move(w.result), w.refused);
  w.result = {};
  w.settled = false;
  w.copy.reset();
}

}  // namespace quenwick_offload::engine
