/*
 * Clamps the requested side once, then answers each path from a map filled when that path first
 * appears, so the output keeps the input's order and length.
 */
#include "lib/previews/thumbnails.hpp"

#include <algorithm>
#include <map>

#include "lib/file_commands.hpp"
#include "lib/previews/img.hpp"

namespace quenwick_lib::previews {

std::uint32_t thumbnail_side(std::uint32_t px) { return std::min<std::uint32_t>(std::max<std::uint32_t>(px, 64), 2400); }

std::vector<std::optional<std::string>> thumbnails(quenwick_base::Files& files, const std::vector<std::string>& paths, std::uint32_t px) {
  const std::uint32_t side = thumbnail_side(px);
  std::map<std::string, std::optional<std::string>> made;  // a path given twice is read once
  std::vector<std::optional<std::string>> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    // A failed read leaves the empty optional in the map, so an unreadable path given twice isn't
    // tried again either.
    auto [it, fresh] = made.try_emplace(path);
    if (fresh) {
      if (auto jpeg = img::jpeg_of(files, path, side, kThumbnailQuality)) it->second = base64(*jpeg);
    }
    out.push_back(it->second);
  }
  return out;
}

}  // namespace quenwick_lib::previews
