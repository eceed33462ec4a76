/*
 * Loads the whole store, lays new measurements over it and writes it back; a store that can't be
 * read counts as an empty map.
 */
#include "offload_cmd/speeds.hpp"

#include <mutex>

#include "offload_cmd/store.hpp"

namespace quenwick_lib::offload_cmd {

std::map<std::string, DeviceSpeed> speeds_get(const std::filesystem::path& records) {
  return read_json<std::map<std::string, DeviceSpeed>>(records / "speeds.json").value_or(std::map<std::string, DeviceSpeed>{});
}

void speeds_put(const std::filesystem::path& records, const std::vector<std::pair<std::string, DeviceSpeed>>& measured) {
  if (measured.empty()) return;
  // Held from the read to the write, so two saves can't each start from the same old map and lose
  // one's entries. speeds_get takes no lock itself, which matters as std::mutex isn't recursive.
  std::lock_guard g(store_lock());
  auto map = speeds_get(records);
  for (const auto& [key, fresh] : measured) {
    DeviceSpeed merged = map.contains(key) ? map[key] : DeviceSpeed{};
    merged.name = fresh.name;
    merged.at = fresh.at;
    if (fresh.read_mb_s) merged.read_mb_s = fresh.read_mb_s;
    if (fresh.write_mb_s) merged.write_mb_s = fresh.write_mb_s;
    if (fresh.read_back_mb_s) merged.read_back_mb_s = fresh.read_back_mb_s;
    map[key] = std::move(merged);
  }
  (void)write_json(records / "speeds.json", map);
}

}  // namespace quenwick_lib::offload_cmd
