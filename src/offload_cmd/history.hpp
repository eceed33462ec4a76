// The offload history ("index.json" in the records folder, oldest row first), one offload's
// saved outcome, the finished offloads the page hasn't seen yet, and the live view of what runs
// now. Rows are never removed; a damaged history is kept aside, never overwritten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/paths.hpp"
#include "offload_cmd/records.hpp"

namespace quenwick_lib::offload_cmd {

// One finished offload: the payload of "offload-done" and an element of the unseen list.
struct Finished {
  std::string id;
  HistoryRow row;
  std::optional<engine::Outcome> outcome;  // null when the engine failed
};
QW_RECORD(Finished, id, row, outcome)

struct RunningNow {
  std::string id;
  std::optional<HistoryRow> row;
  std::optional<engine::Progress> progress;
  std::uint64_t started_ms = 0;
};
QW_RECORD(RunningNow, id, row, progress, started_ms)

struct LiveState {
  std::vector<RunningNow> running;
  std::vector<Finished> finished;
};
QW_RECORD(LiveState, running, finished)

// The text of a row left "running" by an earlier run of the program.
inline constexpr std::string_view kStoppedBeforeFinish =
    "Quenwick stopped before this offload finished (quit, crash or power cut). It can be resumed.";

// The rows of the folder's history, "running" rows that don't run in this process read as
// stopped. Never fails: a missing or damaged file gives no rows. Writes nothing.
std::vector<HistoryRow> history(const std::filesystem::path& folder);
// Replaces the row with the same id in its place, or appends it, and saves the history.
quenwick_lib::Status put_row(const std::filesystem::path& folder, const HistoryRow& row);
// `put_row` for the end of a run: the stored row's "acknowledged" is kept, read under the same
// lock as the save, so an acknowledgement given while the run ended is never lost.
quenwick_lib::Status put_finished_row(const std::filesystem::path& folder, const HistoryRow& row);
// "<id>.outcome.json"; nothing for a missing or damaged file or an id that names no record.
std::optional<engine::Outcome> outcome(const std::filesystem::path& folder, const std::string& id);

namespace unseen {
inline constexpr std::size_t kKept = 20;
// Appends a finished offload, dropping the oldest beyond 20.
void push(Finished finished);
std::vector<Finished> snapshot();
}  // namespace unseen

// Drops every unseen record with that id.
void seen(const std::string& id);

LiveState live_state(const std::filesystem::path& folder);
std::vector<std::pair<HistoryRow, std::optional<engine::Progress>>> live_rows(const std::filesystem::path& folder);

}  // namespace quenwick_lib::offload_cmd
