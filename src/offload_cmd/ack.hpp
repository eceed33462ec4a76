// Acknowledging an offload's warnings: the flag lives in the offload's history row, and the
// reports are written again because their verdict depends on it. Nothing is written for an id
// the history doesn't hold.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "offload_cmd/records.hpp"

namespace quenwick_lib::offload_cmd {

// Sets the row's `acknowledged` to `read`, saves it, rewrites the reports when the outcome is
// at hand and keeps their new paths in the row. "No such offload." for an unknown id; a save
// that fails gives its error; reports that can't be written leave `reports` as it was.
std::expected<HistoryRow, std::string> acknowledge(const std::filesystem::path& records, const std::string& id,
                                                   bool read);

}  // namespace quenwick_lib::offload_cmd
