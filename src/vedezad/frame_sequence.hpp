// Folders that hold the numbered frames of one raw clip: ARRIRAW frames, or CinemaDNG
// frames (DNG files whose first directory carries the TimeCodes or FrameRate tag). Such a
// folder is one clip, not a folder of stills. Only lists the folder and reads the first
// frame's TIFF header; writes nothing and keeps no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenwick_lib::vedezad {

struct FrameSequence {
  std::vector<std::filesystem::path> frames;  // sorted by path
  std::string format;                         // "ARRIRAW" or "CinemaDNG"
};

// The extension of the path's last component, ASCII letters lower-cased; empty when there
// is none (README, .hidden).
std::string ext_of(const std::filesystem::path& path);

// The folder's entries in listing order: empty for a folder that can't be listed, and cut short
// at an entry that can't be read.
std::vector<std::filesystem::path> listing(const std::filesystem::path& folder);

// The folder's frames, looking only at its regular files (links to files count) whose names
// don't begin with ".": any .ari/.arx files make an ARRIRAW sequence; else two or more .dng
// files make a CinemaDNG sequence when the first by path passes `is_cinema_dng`. Nothing for
// anything else, or a folder that can't be listed.
std::optional<FrameSequence> frame_sequence(const std::filesystem::path& folder);

// A little- or big-endian TIFF whose first directory (at most 1000 entries read) holds tag
// 51043 (TimeCodes) or 51044 (FrameRate). Any failed read fails the test.
bool is_cinema_dng(const std::filesystem::path& file);

}  // namespace quenwick_lib::vedezad
