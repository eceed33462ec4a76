// The read-back beside the copy: large copies read again while the rest of their batch is still
// being copied, one reader thread per destination, each copy only once its own sync has returned.
#include <algorithm>
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>
#include <tuple>

#include "batch.hpp"

namespace quenwick_offload::engine {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct EarlyReadBack::Lane {
  std::size_t d = 0;
  std::deque<std::tuple<std::size_t, io::Path, Synced>> copies;  // under `lock_`
  std::vector<PageBuffer> buffers;
  std::thread thread;
};

EarlyReadBack::EarlyReadBack(io::Io& io, const Plan& plan, const Limits& limits, const std::atomic<bool>& stop,
                             Credit& credit, std::size_t readers)
    : io_(io), plan_(plan), limits_(limits), stop_(stop), credit_(credit), readers_(std::max<std::size_t>(readers, 1)) {
  lanes_.reserve(plan.dests.size());  // a lane, once its thread runs, is never moved or dropped
}

EarlyReadBack::~EarlyReadBack() {
  abandoned_.store(true);
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

bool EarlyReadBack::add(std::size_t job, std::size_t d, io::Path path, Synced synced) {
  std::unique_lock guard(lock_);
  auto at = std::find_if(lanes_.begin(), lanes_.end(), [&](const auto& lane) { return lane->d == d; });
  Lane* lane = at == lanes_.end() ? nullptr : at->get();
  try {
    if (!lane) {
      if (lanes_.size() == lanes_.capacity()) return false;
      lane = lanes_.emplace_back(std::make_unique<Lane>()).get();
      lane->d = d;
      try {
        lane->thread = std::thread(&EarlyReadBack::read_lane, this, std::ref(*lane));
      } catch (const std::system_error&) {
        lanes_.pop_back();
        return false;
      }
    }
    lane->copies.emplace_back(job, std::move(path), std::move(synced));
  } catch (const std::exception&) {
    return false;  // no memory: read back with the rest of the batch
  }
  guard.unlock();
  wake_.notify_all();
  return true;
}

std::vector<ReadBackResult> EarlyReadBack::finish() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& lane : lanes_) {
    if (lane->thread.joinable()) lane->thread.join();
  }
  std::lock_guard guard(lock_);
  return std::move(results_);
}

void EarlyReadBack::read_lane(Lane& lane) {
  for (;;) {
    std::unique_lock guard(lock_);
    wake_.wait(guard, [&] { return closing_ || !lane.copies.empty(); });
    if (lane.copies.empty()) {
      guard.unlock();
      lane.buffers.clear();  // given back before the batch's decisions
      return;
    }
    auto [job, path, synced] = std::move(lane.copies.front());
    lane.copies.pop_front();
    guard.unlock();

    ReadBackResult r{job, lane.d, std::unexpected(std::string(kStoppedBeforeReadBack))};
    try {
      // Only a copy whose own sync has returned is read: its bytes are on the drive by then.
      std::optional<bool> on_medium;
      while (!(on_medium = synced()) && !abandoned_.load()) {
      }
      if (on_medium == false) {
        // The copy fails with its sync's error at the batch's end and is never decided on this.
        r.outcome = std::unexpected(std::string("its sync failed, so it wasn't read back"));
      } else if (on_medium && !stop_.load() && !abandoned_.load()) {
        while (lane.buffers.size() < kEarlyReadBackBuffers) {
          lane.buffers.emplace_back(limits_.chunk_bytes).use_large_pages();
        }
        std::atomic<std::uint64_t> bytes{0};
        const auto reading = Clock::now();
        r.outcome = hash_large_file(io_, path, plan_.algorithm, lane.buffers, bytes, stop_);
        credit_.stats.read_back[lane.d].add(
            bytes.load(), static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - reading).count()));
        credit_.verified.fetch_add(bytes.load() / readers_, std::memory_order_relaxed);
      }
    } catch (const std::exception&) {
      r.outcome = std::unexpected(std::string(kOutOfMemoryReading));
    }
    std::lock_guard done(lock_);
    results_.push_back(std::move(r));
  }
}

}  // namespace quenwick_offload::engine
