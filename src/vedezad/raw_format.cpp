/*
 * Names a clip's raw format from texts, where the order of the tests is their precedence, and
 * recognises later segments of a spanned RED clip from the file name alone.
 */
#include "vedezad/raw_format.hpp"

#include "quenwick_base/ascii.hpp"
#include "vedezad/frame_sequence.hpp"

namespace quenwick_lib::vedezad {

std::optional<std::string> raw_format(std::string_view ext_text, std::string_view codec_text, std::string_view make_text) {
  const std::string ext = quenwick_base::ascii_lower(ext_text);
  const std::string codec = quenwick_base::ascii_lower(codec_text);
  if (ext == "r3d") return "RED R3D";
  if (ext == "nev") return "Nikon N-RAW";
  if (ext == "crm") return "Canon Cinema RAW Light";
  if (ext == "braw") return "Blackmagic RAW";
  if (codec == "prores_raw") return "ProRes RAW";
  // The make counts only here; an .mxf whose codec has any other name falls through to no format.
  if (ext == "mxf" && (codec.empty() || codec == "unknown" || codec == "none")) {
    const std::string make = quenwick_base::ascii_lower(make_text);
    if (make.find("arri") != std::string::npos) return "ARRIRAW";
    if (make.find("sony") != std::string::npos) return "Sony X-OCN";
    return "Camera raw";
  }
  return std::nullopt;
}

bool is_follow_on_segment(const std::filesystem::path& path) {
  if (ext_of(path) != "r3d") return false;
  const std::string stem = path.stem().string();
  // Leaves at least one character before the four cut off below, so a bare _002 is no segment.
  if (stem.size() <= 4) return false;
  const std::string_view tail = std::string_view(stem).substr(stem.size() - 4);
  if (tail[0] != '_') return false;
  for (char c : tail.substr(1))
    if (c < '0' || c > '9') return false;
  // The tail still has its underscore; _000 counts as a later segment too.
  return tail != "_001";
}

}  // namespace quenwick_lib::vedezad
