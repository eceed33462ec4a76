// What a person reads of an offload's raw state: whether the card may be formatted
// (`Outcome::safe_to_format`, declared with the records), the alerts that travel with every
// progress report, the throughput counters of a run and its speeds, and the progress bar's work
// figure.
//
// `Stats` and `Credit` are shared by every thread of a run and only ever grow by atomic addition;
// a reading taken while threads run is a momentary snapshot. Nothing here blocks or locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_offload/records.hpp"

namespace quenwick_offload::engine {

// Least bytes measured before a speed figure is given: 64 MiB.
inline constexpr std::uint64_t kMinMeasuredBytes = 67'108'864;

// "" for 1, "s" otherwise.
std::string_view plural(std::uint64_t n);
// The text without any full stops at its end ("gone..." → "gone").
std::string without_trailing_stops(std::string_view text);

// Bytes and time of one kind of transfer.
struct Throughput {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> nanos{0};
  void add(std::uint64_t b, std::uint64_t ns) {
    bytes.fetch_add(b, std::memory_order_relaxed);
    nanos.fetch_add(ns, std::memory_order_relaxed);
  }
};

// MB/s (1,000,000 bytes) rounded to one decimal, halves away from zero; absent below 64 MiB or
// with no time counted.
std::optional<double> mb_per_s(std::uint64_t bytes, std::uint64_t nanos);

// The throughput counters of one run.
struct Stats {
  explicit Stats(std::size_t dests) : write(dests), read_back(dests) {}
  Stats(const Stats&) = delete;
  Stats& operator=(const Stats&) = delete;

  std::vector<Throughput> write;      // per destination: bytes written to its copies
  std::vector<Throughput> read_back;  // per destination: bytes read back from it
  std::atomic<std::uint64_t> card_bytes{0};
  std::atomic<std::uint64_t> card_nanos{0};

  // The figures of the counters; `overlapped` is false (the run sets it).
  Speeds speeds() const;
};

// The byte counters behind the progress bar's work figure.
struct Credit {
  // `already_done`: the total size of the files complete when the run began.
  Credit(std::size_t dests, std::uint64_t already_done) : stats(dests), copied(already_done), verified(already_done) {}

  Stats stats;
  std::atomic<std::uint64_t> copied;    // grows by every chunk read from the card
  std::atomic<std::uint64_t> verified;  // grows as copies are read back

  // A copy of the progress with `work_done` reckoned from the counters: the copied and verified
  // shares, each at most total_bytes, never past work_total; work_total once done_bytes reaches
  // total_bytes.
  Progress apply(const Progress& progress) const;
};

// The alerts of a running offload: one per stopped destination, in index order, then the card
// alert when the card has gone. `stopped` has one entry per destination of the plan.
std::vector<std::string> alerts_of(const Plan& plan, std::span<const std::optional<std::string>> stopped, bool card_gone);

}  // namespace quenwick_offload::engine
