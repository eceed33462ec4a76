// The card statuses that phones and the crew read: for each card offloaded here lately, whether
// its copies are only made, verified, or safe to format. A card never reads safe to format
// unless the offload was judged safe, its outcome is at hand, the card didn't change during the
// copy and any warnings were read; and it never claims more separate copies than there are
// separate confirmed drives with a verified copy and an ASC MHL record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "offload_cmd/records.hpp"

namespace quenwick_lib::offload_cmd {

struct CardStatus {
  std::string label;
  std::string state;  // "offloaded", "verified" or "safeToFormat"
  std::string time;   // the row's finished time
  std::string roll;
  std::uint64_t copies = 0;
  std::uint64_t files = 0;
  std::optional<std::string> volume_serial;
  std::optional<CardEvidence> evidence;

  // The JSON object its users place in documents of their own: keys ordered by name, absent
  // values left out, the evidence's members directly in the object.
  quenwick_json::Json to_json() const;
};

// The statuses of whole-volume offloads that are done and verified everywhere and finished
// within the last `days` days, latest first, at most `max`. Never fails.
std::vector<CardStatus> card_statuses(const std::filesystem::path& records, std::uint64_t days, std::uint64_t max);
// The same with the current time in seconds since 1970 given.
std::vector<CardStatus> card_statuses_at(const std::filesystem::path& records, std::uint64_t days, std::uint64_t max,
                                         std::int64_t now_s);

// The number of separate confirmed drives holding a copy of every file, with an ASC MHL record,
// not on a network volume. Two volumes of one physical disk count once.
std::uint64_t separate_verified_copies(const engine::Outcome& outcome);

}  // namespace quenwick_lib::offload_cmd
