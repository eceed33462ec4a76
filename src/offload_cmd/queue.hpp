// The offload queue: the cards waiting to be offloaded one after the other, per records folder,
// kept in memory (the truth while the process lives) and mirrored in "queue.json". The runner
// (`queue_run`) takes the waiting entries in order, prepares and runs each one, and goes on
// until none waits or the queue is paused. A damaged "queue.json" is kept aside, never emptied.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "offload_cmd/history.hpp"
#include "offload_cmd/records.hpp"

namespace quenwick_lib::offload_cmd {

namespace fs = std::filesystem;

enum class QState : std::uint8_t { waiting, running, done, stopped, failed };

struct QueueItem {
  std::string key;
  std::string label;
  std::optional<StartArgs> start;
  std::optional<std::string> resume;
  std::uint64_t bytes = 0;
  bool whole_volume = false;
};
QW_RECORD(QueueItem, key, label, start, resume, bytes, whole_volume)
QW_DEFAULTED(QueueItem, bytes, whole_volume)

struct QueueEntry {
  QueueItem item;
  QState state = QState::waiting;
  std::optional<std::string> offload_id;
  std::optional<std::string> error;
};
QW_RECORD(QueueEntry, item, state, offload_id, error)

struct QueueState {
  std::vector<QueueEntry> entries;
  bool running = false;
  bool pause_after = false;
};
QW_RECORD(QueueState, entries, running, pause_after)

inline constexpr std::string_view kQueueInterrupted = "Quenwick stopped before this offload finished. It can be resumed.";

// The most entries a queue holds, finished ones included: far more cards than a day brings,
// few enough that the queue and every event that carries it stay small.
inline constexpr std::size_t kMaxQueueEntries = 1000;

QueueState queue_get(const fs::path& folder);
// Appends the items whose keys the queue doesn't hold yet (each key once). Adds nothing, with
// a text, when the queue would then hold more than kMaxQueueEntries entries.
std::expected<QueueState, std::string> queue_add(const fs::path& folder, const std::vector<QueueItem>& items);
QueueState queue_move(const fs::path& folder, const std::string& key, int direction);
QueueState queue_remove(const fs::path& folder, const std::string& key);
QueueState queue_pause_after(const fs::path& folder, bool on);
QueueState queue_clear_finished(const fs::path& folder);
// Forgets the cached queues, as a new process would (tests).
void forget_queues();

struct QueueCallbacks {
  std::function<void(const std::string& id, const engine::Progress&)> on_progress;
  std::function<void(const Finished&)> on_done;
  std::function<void(const QueueState&)> on_queue;
};

// Works through the folder's queue on this thread; returns at once when another runner works
// on it. Whatever happens, it leaves "running" and "pauseAfter" false and no entry running.
void queue_run(const fs::path& folder, const std::string& version, const QueueCallbacks& callbacks);

// The offload and queue threads the commands start: counted, so that whoever ends the program
// (or a test) can wait until none of them still reaches the application.
void offload_thread_started();
void offload_thread_ended();
void wait_for_offload_threads();

// Makes the card's empty folders (those holding only the computer's clutter count as empty)
// under the destination, where they are missing. Failures are passed over.
void recreate_empty_folders(const fs::path& card, const fs::path& dest);

}  // namespace quenwick_lib::offload_cmd

template <>
struct quenwick_json::Codec<quenwick_lib::offload_cmd::QState> {
  static Decoded<quenwick_lib::offload_cmd::QState> read(const Json& v);
  static Json write(quenwick_lib::offload_cmd::QState v);
};
