/*
 * Keeps one queue per records folder in memory behind a single lock and saves it after each step.
 * The queue functions work through with_queue, which returns a copy, so callbacks and the copying
 * of cards run with the lock free and entries can be added, moved or removed meanwhile. queue_run
 * claims the queue by setting running, run_passes takes one waiting entry at a time and writes its
 * outcome back by key, and queue_run clears the flags at the end.
 */
#include "offload_cmd/queue.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <set>

#include <fmt/format.h>
#include <mutex>

#include "offload_cmd/run.hpp"
#include "offload_cmd/store.hpp"
#include "quenwick_offload/card.hpp"

using quenwick_json::Decoded;
using quenwick_json::DecodeError;
using quenwick_json::Json;

// Names match exactly, case included. A new state needs its name here, in the error text and in
// write, or a saved queue can't be loaded again.
Decoded<quenwick_lib::offload_cmd::QState> quenwick_json::Codec<quenwick_lib::offload_cmd::QState>::read(const Json& v) {
  using quenwick_lib::offload_cmd::QState;
  if (!v.is_string()) return std::unexpected(DecodeError{{}, invalid_type(v, "a string")});
  const auto& t = v.get_ref<const std::string&>();
  if (t == "waiting") return QState::waiting;
  if (t == "running") return QState::running;
  if (t == "done") return QState::done;
  if (t == "stopped") return QState::stopped;
  if (t == "failed") return QState::failed;
  return std::unexpected(DecodeError{
      {}, "unknown variant `" + t + "`, expected one of `waiting`, `running`, `done`, `stopped`, `failed`"});
}

Json quenwick_json::Codec<quenwick_lib::offload_cmd::QState>::write(quenwick_lib::offload_cmd::QState v) {
  using quenwick_lib::offload_cmd::QState;
  switch (v) {
    case QState::waiting: return "waiting";
    case QState::running: return "running";
    case QState::done: return "done";
    case QState::stopped: return "stopped";
    case QState::failed: return "failed";
  }
  return "failed";
}

namespace quenwick_lib::offload_cmd {

namespace {

struct Cached {
  QueueState state;
  bool can_save = true;  // false when a damaged file could not be kept aside
};

struct Queues {
  std::mutex lock;
  std::map<fs::path, Cached> by_folder;
};

Queues& Q() {
  static Queues q;
  return q;
}

fs::path file_of(const fs::path& folder) { return folder / "queue.json"; }

// The folder's queue, loaded and recovered at the first access; the lock must be held.
Cached& access(const fs::path& folder) {
  // Folders are compared as written, so callers must spell one folder the same way each time or it
  // gets two queues.
  auto it = Q().by_folder.find(folder);
  if (it != Q().by_folder.end()) return it->second;
  Cached c;
  auto found = read_json_for_save<QueueState>(file_of(folder));
  if (!found) {
    // The queue then starts empty and lives in memory only, so the damaged file isn't written
    // over.
    c.can_save = false;
  } else if (*found) {
    c.state = std::move(**found);
  }
  // A running flag found at the first load is left from a process that ended mid-queue. Its
  // running entry becomes stopped, keeping an error it already has; waiting ones stay waiting, and
  // the queue is idle until queue_run is called again.
  if (c.state.running) {
    c.state.running = false;
    c.state.pause_after = false;
    for (auto& e : c.state.entries) {
      if (e.state != QState::running) continue;
      e.state = QState::stopped;
      if (!e.error) e.error = std::string(kQueueInterrupted);
    }
  }
  return Q().by_folder.emplace(folder, std::move(c)).first->second;
}

// One step under the queue lock: change, save (failures passed over), copy.
template <class F>
QueueState with_queue(const fs::path& folder, F&& change) {
  // The lock isn't recursive, so change must not call another queue function. Saving under the
  // lock keeps the file in the order of the changes.
  std::lock_guard g(Q().lock);
  Cached& c = access(folder);
  change(c.state);
  if (c.can_save) (void)write_json(file_of(folder), c.state);
  return c.state;
}

// The pointer is good only inside the current with_queue step, since entries can move between
// steps. Null when the key is gone.
QueueEntry* entry_of(QueueState& q, const std::string& key) {
  for (auto& e : q.entries)
    if (e.item.key == key) return &e;
  return nullptr;
}

QState state_of(Status s) {
  switch (s) {
    case Status::done: return QState::done;
    case Status::failed: return QState::failed;
    default: return QState::stopped;
  }
}

}  // namespace

// An empty change still loads, recovers and saves, so the first read also writes the recovered
// state to disk.
QueueState queue_get(const fs::path& folder) {
  return with_queue(folder, [](QueueState&) {});
}

std::expected<QueueState, std::string> queue_add(const fs::path& folder, const std::vector<QueueItem>& items) {
  std::optional<std::string> refused;
  QueueState state = with_queue(folder, [&](QueueState& q) {
    // Keys looked up in an ordered set, never searched: an add stays n log n however long the
    // queue (the keys come from the page, so no hash of them is used).
    std::set<std::string_view> keys;
    // The views point into the strings of q.entries and items, so keys must not be used once the
    // push_back calls below may have moved the entries.
    for (const auto& e : q.entries) keys.insert(e.item.key);
    std::vector<const QueueItem*> fresh;
    for (const auto& item : items)
      if (keys.insert(item.key).second) fresh.push_back(&item);
    // Only new keys count: with 999 entries, one known and one new key give 1000 and pass, while
    // two new ones give 1001 and neither is added.
    if (q.entries.size() + fresh.size() > kMaxQueueEntries) {
      refused = fmt::format("The queue holds at most {} cards, finished ones included; clear the finished ones or wait "
                            "for some to be copied before adding more.",
                            kMaxQueueEntries);
      return;
    }
    for (const QueueItem* item : fresh) q.entries.push_back(QueueEntry{*item, QState::waiting, std::nullopt, std::nullopt});
  });
  if (refused) return std::unexpected(*refused);
  return state;
}

QueueState queue_move(const fs::path& folder, const std::string& key, int direction) {
  return with_queue(folder, [&](QueueState& q) {
    // Moves step over entries that aren't waiting: with waiting entries at 0 and 3, moving the
    // latter up swaps 0 and 3 and leaves 1 and 2 in place. A key that isn't waiting, or is already
    // at that end, changes nothing.
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < q.entries.size(); ++i)
      if (q.entries[i].state == QState::waiting) waiting.push_back(i);
    for (std::size_t w = 0; w < waiting.size(); ++w) {
      if (q.entries[waiting[w]].item.key != key) continue;
      if (direction < 0 && w > 0) std::swap(q.entries[waiting[w]], q.entries[waiting[w - 1]]);
      if (direction > 0 && w + 1 < waiting.size()) std::swap(q.entries[waiting[w]], q.entries[waiting[w + 1]]);
      return;
    }
  });
}

QueueState queue_remove(const fs::path& folder, const std::string& key) {
  return with_queue(folder, [&](QueueState& q) {
    // A running entry stays, since run_passes still has to write its outcome into it.
    std::erase_if(q.entries, [&](const QueueEntry& e) { return e.item.key == key && e.state != QState::running; });
  });
}

QueueState queue_pause_after(const fs::path& folder, bool on) {
  // A pause holds only for the run in progress. On an idle queue it stays false, or the next run
  // would end before its first card.
  return with_queue(folder, [&](QueueState& q) { q.pause_after = on && q.running; });
}

QueueState queue_clear_finished(const fs::path& folder) {
  return with_queue(folder, [](QueueState& q) {
    std::erase_if(q.entries, [](const QueueEntry& e) {
      return e.state == QState::done || e.state == QState::stopped || e.state == QState::failed;
    });
  });
}

namespace {
struct Threads {
  std::mutex lock;
  std::condition_variable ended;
  int live = 0;
};
Threads& T() {
  static Threads t;
  return t;
}
}  // namespace

void offload_thread_started() {
  std::lock_guard g(T().lock);
  ++T().live;
}

void offload_thread_ended() {
  std::lock_guard g(T().lock);
  if (--T().live == 0) T().ended.notify_all();
}

void wait_for_offload_threads() {
  std::unique_lock g(T().lock);
  T().ended.wait(g, [] { return T().live == 0; });
}

void forget_queues() {
  std::lock_guard g(Q().lock);
  Q().by_folder.clear();
}

// Walks the card with a stack of relative paths. Subfolders count as content, so only the
// innermost empty ones are made: for an empty A/B, A is passed over and create_directories makes
// both. Links count as content and aren't entered.
void recreate_empty_folders(const fs::path& card, const fs::path& dest) {
  std::vector<fs::path> stack{fs::path()};
  while (!stack.empty()) {
    fs::path rel = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(rel.empty() ? card : card / rel, ec);
    if (ec) continue;
    bool counts = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path child = rel.empty() ? it->path().filename() : rel / it->path().filename();
      std::string text = io::display(child);
      std::replace(text.begin(), text.end(), '\\', '/');
      if (card::is_os_junk(text)) continue;
      counts = true;
      std::error_code kind_ec;
      if (it->symlink_status(kind_ec).type() == fs::file_type::directory) stack.push_back(child);
    }
    if (rel.empty() || counts) continue;
    std::error_code exists_ec;
    // symlink_status sees the entry itself, so even a dangling link there is left alone.
    if (fs::symlink_status(dest / rel, exists_ec).type() != fs::file_type::not_found) continue;
    std::error_code make_ec;
    fs::create_directories(dest / rel, make_ec);
  }
}

namespace {

void emit_queue(const fs::path& folder, const QueueCallbacks& cb) {
  auto q = queue_get(folder);
  if (cb.on_queue) cb.on_queue(q);
}

// The passes of a runner that has set "running".
void run_passes(const fs::path& folder, const std::string& version, const QueueCallbacks& cb) {
  for (;;) {
    std::optional<QueueItem> taken;
    (void)with_queue(folder, [&](QueueState& q) {
      // Checked before an entry is taken, so a pause lets the current card finish first.
      if (q.pause_after) return;
      for (auto& e : q.entries) {
        if (e.state != QState::waiting) continue;
        e.state = QState::running;
        e.error.reset();
        taken = e.item;
        return;
      }
    });
    emit_queue(folder, cb);
    if (!taken) return;

    std::expected<engine::Plan, std::string> plan = std::unexpected(std::string("Nothing to copy in this row."));
    if (taken->resume) {
      plan = prepare_resume(folder, *taken->resume);
    } else if (taken->start) {
      auto prepared = prepare(folder, *taken->start, version);
      if (prepared) plan = std::move(prepared->second);
      else plan = std::unexpected(prepared.error());
    }
    if (!plan) {
      (void)with_queue(folder, [&](QueueState& q) {
        if (auto* e = entry_of(q, taken->key)) {
          e->state = QState::failed;
          e->error = plan.error();
        }
      });
      // A card that can't be prepared fails alone, and the next pass goes on with the following
      // one.
      continue;
    }
    (void)with_queue(folder, [&](QueueState& q) {
      // Stored and emitted before the run, so listeners know the id that on_progress will carry.
      if (auto* e = entry_of(q, taken->key)) e->offload_id = plan->id;
    });
    emit_queue(folder, cb);

    const std::string id = plan->id;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Finished finished = run(folder, *plan, stop, [&](const engine::Progress& p) {
      if (cb.on_progress) cb.on_progress(id, p);
    });
    if (finished.row.status == Status::done)
      for (const auto& d : plan->dests) recreate_empty_folders(plan->source, d);
    (void)with_queue(folder, [&](QueueState& q) {
      if (auto* e = entry_of(q, taken->key)) {
        e->state = state_of(finished.row.status);
        e->error = finished.row.error;
      }
      // Cancelling one card pauses the whole queue: the next pass sees the flag and leaves the
      // rest waiting.
      if (finished.outcome && finished.outcome->cancelled) q.pause_after = true;
    });
    if (cb.on_done) cb.on_done(finished);
  }
}

}  // namespace

void queue_run(const fs::path& folder, const std::string& version, const QueueCallbacks& cb) {
  bool was_running = false;
  (void)with_queue(folder, [&](QueueState& q) {
    // Reading and setting the flag in one locked step lets just one of two simultaneous callers go
    // on.
    was_running = q.running;
    q.running = true;
  });
  if (was_running) return;
  std::optional<std::string> failure;
  try {
    run_passes(folder, version, cb);
  } catch (const std::exception& e) {
    failure = fmt::format("The queue stopped: {}", e.what());
  } catch (...) {
    failure = std::string("The queue stopped.");
  }
  // Every way out leaves the queue idle: a runner that ended never keeps it "running".
  try {
    (void)with_queue(folder, [&](QueueState& q) {
      q.running = false;
      q.pause_after = false;
      for (auto& e : q.entries) {
        if (e.state != QState::running) continue;
        e.state = QState::failed;
        // An entry is still running here when run_passes threw, for example out of a callback; it
        // gets the text of that failure.
        e.error = failure.value_or(std::string(kQueueInterrupted));
      }
    });
    emit_queue(folder, cb);
  } catch (...) {
  }
}

}  // namespace quenwick_lib::offload_cmd
