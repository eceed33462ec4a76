// Finding the cards inside a dropped folder: the folder itself when it is one card, else the
// folders a few levels down that have a camera's layout or directly hold media files. Never
// searches into the computer's clutter, dot folders, ASC MHL folders or report folders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::offload_cmd {

struct FoundCard {
  std::string path;
  std::string name;
};
QW_RECORD(FoundCard, path, name)

namespace find_cards {

inline constexpr int kDepth = 3;
inline constexpr std::size_t kMost = 200;

// Adds what the folder holds to `found`, depth first, folders in byte order of their names.
void walk(const std::filesystem::path& folder, int depth, std::vector<FoundCard>& found);

}  // namespace find_cards

}  // namespace quenwick_lib::offload_cmd
