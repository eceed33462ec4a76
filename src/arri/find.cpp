/*
 * Finds the tool in two stages: an exact look in the given places, then a depth-limited search
 * under those root entries whose names pass the candidate test. That test applies to the roots'
 * direct entries only; below them every folder is entered.
 */
#include "arri/find.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "quenwick_base/ascii.hpp"
#include "quenwick_base/utf8.hpp"
#include "vedezad/frame_sequence.hpp"

namespace quenwick_lib::arri {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kCandidateDepth = 4;

// With an error code, a missing or unreadable path counts as no file instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_candidate(std::string_view name) {
  // "Arri-Tool" gives "Arri" and matches; "ARRIRAW" is a single piece and doesn't.
  for (std::size_t i = 0; i < name.size();) {
    std::size_t j = i;
    while (j < name.size() && alnum(name[j])) ++j;
    const std::string_view piece = name.substr(i, j - i);
    if (piece == "ARRI" || piece == "Arri") return true;
    i = j + 1;
  }
  const std::string lower = quenwick_base::ascii_lower(name);
  return lower.find("art-cmd") != std::string::npos || lower.find("art_cmd") != std::string::npos;
}

std::optional<fs::path> search(const fs::path& path, unsigned depth) {
  if (is_file(path)) {
    if (path.filename() == "art-cmd") return path;
    return std::nullopt;
  }
  // Comes after the file check, so a file passes even at depth 0. The limit also ends loops made
  // by links.
  if (depth == 0) return std::nullopt;
  auto entries = vedezad::listing(path);
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries)
    if (is_file(e) && e.filename() == "art-cmd") return e;
  // Depth first: a match deep in an earlier sub-folder wins over a shallower one in a later
  // sub-folder.
  for (const auto& e : entries)
    if (is_folder(e))
      if (auto found = search(e, depth - 1)) return found;
  return std::nullopt;
}

std::optional<fs::path> find_art_cmd(const std::vector<fs::path>& places, const std::vector<fs::path>& roots) {
  for (const auto& place : places)
    if (is_file(place / "art-cmd")) return place / "art-cmd";
  for (const auto& root : roots)
    for (const auto& entry : vedezad::listing(root))
      if (is_candidate(quenwick_base::lossy_utf8(entry.filename().string())))
        if (auto found = search(entry, kCandidateDepth)) return found;
  return std::nullopt;
}

}  // namespace quenwick_lib::arri
