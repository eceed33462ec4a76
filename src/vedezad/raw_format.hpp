// The names of camera-raw clip formats, and the later segments of spanned RED clips. Plain
// functions over texts and paths: nothing is read, written or kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenwick_lib::vedezad {

// The raw format of a clip from its extension (lower case, as `ext_of` gives it), the codec
// ffprobe names for its video stream (empty when none) and the camera make (empty when
// unknown), the first rule that fits:
//   r3d "RED R3D", nev "Nikon N-RAW", crm "Canon Cinema RAW Light", braw "Blackmagic RAW";
//   codec prores_raw (any extension) "ProRes RAW";
//   mxf with the codec "unknown", "none" or empty: "ARRIRAW" when the make holds "arri",
//   "Sony X-OCN" when it holds "sony", else "Camera raw";
//   anything else: none, an ordinary clip. Extension, codec and make compare in ASCII lower case.
std::optional<std::string> raw_format(std::string_view ext, std::string_view codec, std::string_view make);

// A later segment of a spanned RED clip (A001_C002_0101AB_002.R3D): extension r3d in any case,
// a stem longer than 4 characters ending in "_" and three digits other than "001". The scans
// list only the first segment.
bool is_follow_on_segment(const std::filesystem::path& path);

}  // namespace quenwick_lib::vedezad
