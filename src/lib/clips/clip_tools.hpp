// The outside programs that read clips the program can't read itself, found once per call: the
// RAW clip helper (R3D, N-RAW, Blackmagic RAW), ARRI's art-cmd (ARRIRAW), and ffmpeg and ffprobe.
// Any of them may be missing; each caller closes the routes that need what is missing. Callers
// take them as a value, so tests hand in scripted stand-ins.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quenwick_lib {

struct ClipTools {
  std::optional<std::filesystem::path> vedezad;  // the RAW clip helper
  std::optional<std::filesystem::path> art_cmd;  // ARRI's art-cmd
  std::optional<std::filesystem::path> ffprobe;  // tells an MXF of unnamed codec (camera raw) from others
  // ffmpeg, or `media_tool`'s text of why there is none.
  std::expected<std::filesystem::path, std::string> ffmpeg = std::unexpected(std::string("ffmpeg wasn't looked for."));
};

// What this computer has: `vedezad_tool`, `art_cmd`, and `media_tool`'s ffprobe and ffmpeg.
ClipTools clip_tools();

}  // namespace quenwick_lib
