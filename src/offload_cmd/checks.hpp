// The checks before an offload: what a card (or folder) is and whether it was offloaded here
// before (`check_card`), and what stands against each chosen destination (`check_dests`). They
// write nothing but the destination check's short-lived probe file, and never fail once their
// input has been checked: every finding is a text for the user.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "offload_cmd/records.hpp"
#include "offload_cmd/volumes.hpp"

namespace quenwick_lib::offload_cmd {

namespace fs = std::filesystem;

// The earlier offload of the same card that tells most, and how the card relates to it.
struct Previous {
  HistoryRow row;
  card::Relation relation;  // never "different"
};
QW_RECORD(Previous, row, relation)

struct CardCheck {
  std::string path;
  bool whole_volume = false;
  card::CardIdentity identity;
  std::optional<Previous> previous;
  bool busy = false;
  std::uint64_t links = 0;
  std::uint64_t biggest = 0;
  std::uint64_t empty_files = 0;
  std::optional<std::string> link_note;
};
QW_RECORD(CardCheck, path, whole_volume, identity, previous, busy, links, biggest, empty_files, link_note)

// The check and the card's listing (for preparation, which then needn't list the card again).
std::expected<std::pair<CardCheck, std::vector<io::Entry>>, std::string> check_card(VolumeSource& source,
                                                                                      const fs::path& records,
                                                                                      const fs::path& path);

struct DestCheck {
  std::string path;
  io::VolumeInfo volume;
  std::optional<std::uint64_t> free;
  std::uint64_t existing_files = 0;
  std::optional<std::uint64_t> same_drive_as;
  std::vector<std::string> problems;
  std::vector<std::string> notes;
  std::optional<std::string> drive_name;
  bool on_source_drive = false;
};
QW_RECORD(DestCheck, path, volume, free, existing_files, same_drive_as, problems, notes, drive_name, on_source_drive)

// One check per destination, in order. `source` may be empty (no card chosen yet).
std::vector<DestCheck> check_dests(VolumeSource& source, const fs::path& card, const std::vector<fs::path>& dests,
                                   std::uint64_t bytes, std::uint64_t biggest);

// "/" or anything under /System/Volumes.
bool is_startup_volume(const fs::path& path);

// The problem of a destination in a folder of removable media whose drive isn't mounted there.
std::optional<std::string> drive_missing(VolumeSource& source, const fs::path& dest, const io::VolumeInfo& volume);

}  // namespace quenwick_lib::offload_cmd
