// The engine's tuning numbers (`Limits`), its unit of work (`Work`) and the working state of one
// run (`RunState`), with the two decisions made from them alone: which work forms the next batch,
// and whether a batch's read-back may run while the next batch is copied.
//
// None of this is written to a file or crosses the command bridge; what must survive an
// interruption goes into the journal. `RunState` belongs to the thread that called the run: the
// writer and read-back threads never see it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenwick_offload/outcome.hpp"

namespace quenwick_offload::engine {

// Whether a batch's read-back may run while the next batch is copied. One byte: 0 automatic
// (decided from the measured speeds), 1 always, every other value never.
enum class OverlapMode : std::uint8_t { automatic = 0, always = 1, never = 2 };

// The mode a byte stands for: any value but 0 and 1 is `never`.
OverlapMode effective(OverlapMode mode);

struct Limits {
  std::size_t batch_files = 512;                  // most work items in one batch
  std::uint64_t batch_bytes = 2'147'483'648ULL;   // byte budget of a batch beyond its first file
  std::size_t chunk_bytes = 8'388'608;            // one read from the card or from a copy
  std::uint64_t space_margin = 67'108'864;        // free space kept beyond what is still to copy
  std::uint32_t max_tries = 2;                    // attempts per file and destination
  std::uint32_t fail_limit = 3;                   // failures in a row that stop a destination
  OverlapMode overlap = OverlapMode::automatic;
  // A destination's writer that takes no chunk for this long has hung (a dead network mount, a
  // drive stuck in the kernel): it is given up and its destination stops.
  std::chrono::milliseconds stall_limit{60'000};
};

// One file still to do.
struct Work {
  std::vector<std::size_t> dests;  // destinations that still need it, in index order; empty when
                                   // only the second card read of full verification is missing
  std::size_t row = 0;             // index of the file in the run's file list
  std::uint32_t tries = 1;         // 1 for the first try
  bool operator==(const Work&) const = default;
};

using DestRel = std::pair<std::size_t, std::string>;  // (destination index, card-relative path)

// When each copy was verified (its MHL hash date), by destination and file row. A run has only a
// few distinct times (one per batch), each held once: a card of many files keeps four bytes per
// copy here, not a map node with two texts.
class VerifiedTimes {
 public:
  explicit VerifiedTimes(std::size_t dests = 0) : index_(dests) {}
  void set(std::size_t d, std::size_t row, std::string_view time) {
    if (d >= index_.size()) index_.resize(d + 1);
    auto& rows = index_[d];
    if (rows.size() <= row) rows.resize(row + 1, 0);
    if (times_.empty() || times_[last_] != time) {
      auto [it, fresh] = lookup_.try_emplace(std::string(time), static_cast<std::uint32_t>(times_.size()));
      if (fresh) times_.emplace_back(time);
      last_ = it->second;
    }
    rows[row] = last_ + 1;
  }
  std::optional<std::string_view> get(std::size_t d, std::size_t row) const {
    if (d >= index_.size() || row >= index_[d].size() || index_[d][row] == 0) return std::nullopt;
    return std::string_view(times_[index_[d][row] - 1]);
  }
  bool contains(std::size_t d, std::size_t row) const { return get(d, row).has_value(); }

 private:
  std::vector<std::vector<std::uint32_t>> index_;  // per destination, by row: 1 + the time's index, 0 for none
  std::deque<std::string> times_;  // never moved, so the views `get` gives stay good
  std::map<std::string, std::uint32_t, std::less<>> lookup_;
  std::uint32_t last_ = 0;
};

struct RunState {
  explicit RunState(std::size_t dests)
      : stopped(dests), fail_streak(dests, 0), cached(dests, 0), no_bypass(dests, false), mended(dests),
        verified_at(dests), dest_device(dests) {}

  std::vector<std::optional<std::string>> stopped;  // why each destination stopped; absent while it runs
  std::vector<std::uint32_t> fail_streak;           // failures in a row per destination
  std::vector<std::uint64_t> cached;                // verified read-backs that did not bypass the cache
  std::vector<bool> no_bypass;                      // the volume reads through the cache whatever it says (FUSE)
  std::set<DestRel> read_back_failed;               // copies whose read-back differed from the card or failed
  std::vector<std::vector<std::string>> mended;     // per destination: such files verified when copied again
  std::vector<std::string> reread_differed;         // files whose second card read (full verify) differed
  VerifiedTimes verified_at;                        // when each copy was verified (its MHL hash date)
  std::set<DestRel> in_mhl;                         // copies listed in an earlier MHL generation
  std::vector<Work> queue;                          // work still to do, retries appended at the end
  std::size_t cursor = 0;                           // next item of `queue`; only moves forward
  std::vector<bool> done_rows;                      // files the progress counts as done, each once
  std::vector<bool> copied_rows;                    // files the progress counts as copied, each once
  bool cancelled = false;                           // the stop flag was seen
  bool card_gone = false;                           // the card stopped answering
  bool overlapped = false;                          // a read-back ran while the next batch was copied

  // The device number of each destination folder (and of the card) when the run checked them:
  // a different number later means the drive was unmounted under a folder that stayed behind.
  std::vector<std::optional<std::uint64_t>> dest_device;
  std::optional<std::uint64_t> card_device;

  bool all_stopped() const;
  // Counts the file as done in the progress, once however many of its tries end: a file retried
  // on two destinations never counts twice, and done never passes the total.
  void count_done(Progress& progress, std::size_t row, std::uint64_t size);
  // Counts the file as copied, once: a file done counts as copied too.
  void count_copied(Progress& progress, std::size_t row);
  bool queue_done() const { return cursor >= queue.size(); }

  // Moves the next batch out of the queue from `cursor`: at most `limits.batch_files` items, and
  // beyond the first item no more than `limits.batch_bytes` bytes in all (`file_sizes` by row),
  // so a single file larger than the budget still forms a batch of one.
  std::vector<Work> take_batch(const Limits& limits, std::span<const std::uint64_t> file_sizes);
};

// Whether the read-back of batch number `batch` (1 for the run's first) overlaps the copy of the
// next one. Automatic mode: never the first batch, never under full verification; otherwise only
// when the card has been read for at least 64 MiB, some destination speed is known and the
// slowest known destination speed (writes and read-backs) is at least 1.5 times the card's.
bool should_overlap(const Limits& limits, const Stats& stats, bool full_verify, std::size_t batch);

}  // namespace quenwick_offload::engine
