/*
 * Decides what the run copies next and keeps its counts. `take_batch` moves work out of `queue` at
 * `cursor`, which only advances here, so work appended later is served after what already waits.
 * `count_done` and `count_copied` keep one flag per row beside the totals, and `should_overlap`
 * weighs the measured card speed against the destinations'.
 */
#include "quenwick_offload/run_state.hpp"

#include <algorithm>

namespace quenwick_offload::engine {

// The enum may hold any byte, so a value above 1, such as 7, becomes `never`.
OverlapMode effective(OverlapMode mode) {
  switch (static_cast<std::uint8_t>(mode)) {
    case 0: return OverlapMode::automatic;
    case 1: return OverlapMode::always;
    default: return OverlapMode::never;
  }
}

// A repeated call for a row adds nothing. A first call also marks the row copied, which
// `count_copied` skips if it was counted before.
void RunState::count_done(Progress& progress, std::size_t row, std::uint64_t size) {
  if (done_rows.size() <= row) done_rows.resize(row + 1, false);
  if (done_rows[row]) return;
  done_rows[row] = true;
  progress.done_files += 1;
  progress.done_bytes += size;
  count_copied(progress, row);
}

void RunState::count_copied(Progress& progress, std::size_t row) {
  if (copied_rows.size() <= row) copied_rows.resize(row + 1, false);
  if (copied_rows[row]) return;
  copied_rows[row] = true;
  progress.copied_files = progress.copied_files.value_or(0) + 1;
}

bool RunState::all_stopped() const {
  return std::all_of(stopped.begin(), stopped.end(), [](const auto& s) { return s.has_value(); });
}

std::vector<Work> RunState::take_batch(const Limits& limits, std::span<const std::uint64_t> file_sizes) {
  std::vector<Work> batch;
  std::uint64_t bytes = 0;
  auto size_of = [&](const Work& w) { return w.row < file_sizes.size() ? file_sizes[w.row] : 0; };
  while (cursor < queue.size() && batch.size() < limits.batch_files) {
    const std::uint64_t next = size_of(queue[cursor]);
    // The first file is taken whatever its size; otherwise one larger than `batch_bytes` would
    // block the queue forever.
    if (!batch.empty() && bytes + next > limits.batch_bytes) break;
    bytes += next;
    batch.push_back(std::move(queue[cursor]));
    ++cursor;
  }
  return batch;
}

bool should_overlap(const Limits& limits, const Stats& stats, bool full_verify, std::size_t batch) {
  switch (effective(limits.overlap)) {
    case OverlapMode::always: return true;
    case OverlapMode::never: return false;
    case OverlapMode::automatic: break;
  }
  if (batch <= 1 || full_verify) return false;
  const std::uint64_t card_bytes = stats.card_bytes.load(), card_nanos = stats.card_nanos.load();
  if (card_bytes < kMinMeasuredBytes || card_nanos == 0) return false;
  const auto card = mb_per_s(card_bytes, card_nanos);
  if (!card) return false;
  std::optional<double> slowest;
  auto consider = [&](const Throughput& t) {
    if (auto f = mb_per_s(t.bytes.load(), t.nanos.load())) slowest = slowest ? std::min(*slowest, *f) : *f;
  };
  for (const auto& t : stats.write) consider(t);
  for (const auto& t : stats.read_back) consider(t);
  // With no destination speed known this is false. A card at 100 MB/s needs the slowest one at
  // 150.
  return slowest && *slowest >= *card * 1.5;
}

}  // namespace quenwick_offload::engine
