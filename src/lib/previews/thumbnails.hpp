// Small JPEG thumbnails handed back inline as Base64, for the page to embed (the shoot report)
// or to read (the QR code of a camera-clock photo) without reading files itself.
//
// Nothing is written anywhere: each picture is decoded straight from its file (a JPEG at the
// smallest scale that covers the size) and only JPEG bytes are ever answered. A RAW, a clip or
// anything the image tool doesn't read gives null at its position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quenwick_base/files.hpp"

namespace quenwick_lib::previews {

inline constexpr int kThumbnailQuality = 70;

// The longest side `px` asks for: at least 64, at most 2,400.
std::uint32_t thumbnail_side(std::uint32_t px);

// One entry per path, in order: the thumbnail's JPEG as standard Base64, or nothing. The
// paths must have passed `abs_paths`.
std::vector<std::optional<std::string>> thumbnails(quenwick_base::Files& files, const std::vector<std::string>& paths, std::uint32_t px);

}  // namespace quenwick_lib::previews
