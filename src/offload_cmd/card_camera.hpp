// Which camera (and which sound recorder) filled a card: the earliest clip, still and sound
// file of the card are read with ffprobe and one ExifTool run for make, model and serial. It
// never fails for a missing tool or an unreadable file, it then knows less; it writes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

struct CardCamera {
  std::string kind;  // "clip", "still" or "sound"
  std::string file;  // relative to the card, "/" between components
  std::string make;
  std::string model;
  std::string serial;
};
QW_RECORD(CardCamera, kind, file, make, model, serial)

// One chosen file of a kind.
struct KindFile {
  std::string kind;
  std::filesystem::path path;  // the card joined with `rel`
  std::string rel;             // as text
};

// For clip, still and sound in that order, the card's earliest file of the kind (by whole
// seconds, then relative path in byte order) that is a regular, non-empty file, not clutter
// of the computer, not a proxy or thumbnail, and whose name holds no line break (ExifTool's
// arguments can't carry one). A card that can't be listed gives nothing.
std::vector<KindFile> first_of_each_kind(const std::filesystem::path& root);

// The cameras of the card: at most one record per kind, only those something was learned of.
// `ffprobe` none: nothing is probed.
std::vector<CardCamera> card_cameras(const std::filesystem::path& root, const std::optional<std::filesystem::path>& ffprobe);

}  // namespace quenwick_lib
