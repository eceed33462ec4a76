// Finding card folders in a folder a user dropped or picked, such as a shooter's drive holding
// several cards: a few levels deep, never inside a card that was found, never into the records
// folders a destination carries, at most 200 results. Reads folder listings only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::offload_cmd {

struct FoundCard {
  std::string path;
  std::string name;  // the last component; empty when the path has none
};
QW_RECORD(FoundCard, path, name)

namespace find_cards {

inline constexpr int kDepth = 3;
inline constexpr std::size_t kMaxResults = 200;

// Adds the folder when it has a camera card layout or directly holds a media file; else, with
// depth left, searches its sub-folders in byte order of their names. Unreadable folders and
// entries add nothing.
void walk(const std::filesystem::path& folder, int depth, std::vector<FoundCard>& found);

}  // namespace find_cards

}  // namespace quenwick_lib::offload_cmd
