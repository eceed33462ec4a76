// The speed store "speeds.json" in the records folder: the last measured speeds of each card and
// drive, by device key (a drive's volume id, "card:" and a card's serial or name). A damaged
// store reads as empty and is replaced by the next save: speeds are cheap to measure again.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "offload_cmd/records.hpp"

namespace quenwick_lib::offload_cmd {

std::map<std::string, DeviceSpeed> speeds_get(const std::filesystem::path& records);

// Merges measurements in order: name and time from the new record, each speed from the new
// record when it has one, else the stored one. Nothing at all for an empty list; failures are
// passed over (the old file stays).
void speeds_put(const std::filesystem::path& records, const std::vector<std::pair<std::string, DeviceSpeed>>& measured);

}  // namespace quenwick_lib::offload_cmd
