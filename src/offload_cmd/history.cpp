/*
 * Keeps the history rows in a JSON file and the unseen finished offloads in memory, and joins both
 * with the map of running offloads. Saves read, change and rewrite the whole file under the store
 * lock; reads take no lock here and correct stale "running" rows in their copy only. The unseen
 * list has its own lock and is lost when the program ends. The live views match running ids to
 * rows.
 */
#include "offload_cmd/history.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "offload_cmd/running.hpp"
#include "offload_cmd/store.hpp"

namespace quenwick_lib::offload_cmd {

namespace {

std::filesystem::path index_of(const std::filesystem::path& folder) { return folder / "index.json"; }

struct Unseen {
  std::mutex lock;
  std::deque<Finished> list;
};

Unseen& U() {
  static Unseen u;
  return u;
}

}  // namespace

std::vector<HistoryRow> history(const std::filesystem::path& folder) {
  auto read = [&] { return read_json<std::vector<HistoryRow>>(index_of(folder)).value_or(std::vector<HistoryRow>{}); };
  auto rows = read();
  // Taken after the rows: in the other order, a run that started in between could have a row but
  // no entry in this map, and would read as stopped.
  auto running_now = running::snapshot();
  // A run writes its last row before it leaves the running map. A row read as running whose run
  // has left since may have been read just before that last row: the rows are read once more, so
  // that a run that has just finished never shows as one that stopped.
  if (std::any_of(rows.begin(), rows.end(),
                  [&](const HistoryRow& r) { return r.status == Status::running && !running_now.contains(r.id); })) {
    rows = read();
  }
  for (auto& row : rows) {
    // Changes only the returned copy. An error already stored in the row says more than the
    // general text, so it stays.
    if (row.status == Status::running && !running_now.contains(row.id)) {
      row.status = Status::stopped;
      if (!row.error) row.error = std::string(kStoppedBeforeFinish);
    }
  }
  return rows;
}

namespace {

// The lock is held from the read to the write; otherwise two savers could start from the same rows
// and the later write would drop the earlier one's row.
quenwick_lib::Status store_row(const std::filesystem::path& folder, const HistoryRow& given, bool keep_ack) {
  std::lock_guard g(store_lock());
  HistoryRow row = given;
  const auto path = index_of(folder);
  auto found = read_json_for_save<std::vector<HistoryRow>>(path);
  // A failed read ends the save here, before anything is written over the file.
  if (!found) return std::unexpected(found.error());
  auto rows = std::move(*found).value_or(std::vector<HistoryRow>{});
  bool replaced = false;
  for (auto& r : rows) {
    if (r.id == row.id) {
      // Either side is enough: stored true and given false saves true. Without `keep_ack` the
      // given value replaces the stored one.
      if (keep_ack) row.acknowledged = row.acknowledged || r.acknowledged;
      r = row;
      replaced = true;
      break;
    }
  }
  if (!replaced) rows.push_back(row);
  return write_json(path, rows);
}

}  // namespace

quenwick_lib::Status put_row(const std::filesystem::path& folder, const HistoryRow& row) {
  return store_row(folder, row, false);
}

quenwick_lib::Status put_finished_row(const std::filesystem::path& folder, const HistoryRow& row) {
  return store_row(folder, row, true);
}

std::optional<engine::Outcome> outcome(const std::filesystem::path& folder, const std::string& id) {
  auto path = record_path(folder, id, ".outcome.json");
  if (!path) return std::nullopt;
  return read_json<engine::Outcome>(*path);
}

namespace unseen {

// Trims from the front after adding: with 20 held, the 21st pushes out the oldest. The same id may
// be in the list twice.
void push(Finished finished) {
  std::lock_guard g(U().lock);
  U().list.push_back(std::move(finished));
  while (U().list.size() > kKept) U().list.pop_front();
}

std::vector<Finished> snapshot() {
  std::lock_guard g(U().lock);
  return {U().list.begin(), U().list.end()};
}

}  // namespace unseen

void seen(const std::string& id) {
  std::lock_guard g(U().lock);
  std::erase_if(U().list, [&](const Finished& f) { return f.id == id; });
}

LiveState live_state(const std::filesystem::path& folder) {
  auto rows = history(folder);
  LiveState state;
  // A running offload without a history row is still reported, with `row` null; `live_rows` leaves
  // such a run out.
  for (auto& [id, live] : running::snapshot()) {
    RunningNow now{id, std::nullopt, live.progress, live.started_ms};
    for (const auto& r : rows) {
      if (r.id == id) {
        now.row = r;
        break;
      }
    }
    state.running.push_back(std::move(now));
  }
  state.finished = unseen::snapshot();
  return state;
}

std::vector<std::pair<HistoryRow, std::optional<engine::Progress>>> live_rows(const std::filesystem::path& folder) {
  auto running_now = running::snapshot();
  auto rows = history(folder);
  std::vector<std::pair<HistoryRow, std::optional<engine::Progress>>> out;
  for (const auto& [id, live] : running_now) {
    for (const auto& r : rows) {
      if (r.id == id) {
        out.emplace_back(r, live.progress);
        break;
      }
    }
  }
  return out;
}

}  // namespace quenwick_lib::offload_cmd
