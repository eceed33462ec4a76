/*
 * Keeps a process-wide map of offloads and its mutex in one function-local static, reached through
 * R(). An id enters by insert, reserve or claim and leaves by remove. The stop flag is an atomic
 * behind a shared pointer, so snapshot's copies, and a run holding the pointer, see what cancel
 * sets later.
 */
#include "offload_cmd/running.hpp"

#include <chrono>
#include <mutex>

namespace quenwick_lib::offload_cmd {

namespace {

struct RunningMap {
  std::mutex lock;
  std::map<std::string, Live> map;
};

RunningMap& R() {
  static RunningMap r;
  return r;
}

}  // namespace

namespace running {

bool insert(const std::string& id, Live live) {
  std::lock_guard g(R().lock);
  return R().map.emplace(id, std::move(live)).second;
}

Reserved reserve(const std::string& id, Live live) {
  std::lock_guard g(R().lock);
  if (R().map.contains(id)) return Reserved::id_taken;
  // Empty fingerprints don't clash: two offloads without a history row can both be reserved.
  if (!live.fingerprint.empty()) {
    for (const auto& [other, entry] : R().map)
      if (entry.fingerprint == live.fingerprint) return Reserved::card_busy;
  }
  R().map.emplace(id, std::move(live));
  return Reserved::ok;
}

void claim(const std::string& id, Live live) {
  std::lock_guard g(R().lock);
  auto& slot = R().map[id];
  // The old flag must be read before the slot is overwritten. cancel takes the same lock, so its
  // stop lands either before this, and is carried over, or after it, on the new flag.
  if (slot.stop && slot.stop->load() && live.stop) live.stop->store(true);
  slot = std::move(live);
}

void remove(const std::string& id) {
  std::lock_guard g(R().lock);
  R().map.erase(id);
}

void set_progress(const std::string& id, const quenwick_offload::engine::Progress& progress) {
  std::lock_guard g(R().lock);
  // Progress for an id already removed is dropped; operator[] here would bring the entry back.
  if (auto it = R().map.find(id); it != R().map.end()) it->second.progress = progress;
}

std::map<std::string, Live> snapshot() {
  std::lock_guard g(R().lock);
  return R().map;
}

}  // namespace running

bool cancel(const std::string& id) {
  std::lock_guard g(R().lock);
  auto it = R().map.find(id);
  if (it == R().map.end()) return false;
  it->second.stop->store(true);
  return true;
}

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace quenwick_lib::offload_cmd
