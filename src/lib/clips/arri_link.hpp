// The program's side of ARRI's art-cmd, which the user installs: which art-cmd to run, its
// metadata export laid onto a clip record, and chosen frames rendered to JPEG pictures.
//
// What must stay true:
//  - art-cmd is only run from the system's program folders or from the path the user set in the
//    settings file "tools.json" (key "artCmd"): never a program found under the user's folders.
//  - Every run writes into a private folder of its own (mode 0700, made new for the run), removed
//    with all in it before the call returns; a run past `kRawToolLimit` is stopped and failed.
//  - Nothing here fails aloud: a missing tool, a failed run or an unreadable export leaves the
//    record as it was, or a frame out of the list.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/clips/clip_record.hpp"
#include "platform/process.hpp"
#include "quenwick_base/files.hpp"

namespace quenwick_lib {

// The output path of the picture at position k (0, 1, …) of a clip's chosen frames, or the
// message that ends the extraction.
using FrameNamer = std::function<std::expected<std::filesystem::path, std::string>(std::size_t k)>;

// art-cmd run with `args`, stopped after `kRawToolLimit`; nothing when it couldn't start.
std::optional<platform::ProcessResult> run_art_cmd(const std::filesystem::path& art_cmd, std::vector<std::string> args);

// The art-cmd to run: "artCmd" of the settings file "tools.json" when it names a regular file
// by its full path, else the first of `arri::art_cmd_places()` that holds "art-cmd".
std::optional<std::filesystem::path> art_cmd();

// art-cmd's "export" of the clip's metadata (one frame's worth), read with `arri::read_meta`:
// the make "ARRI", then model, serial, reel, time code, capture time, rate (snapped), size,
// frame count and duration, each only where the record has none yet. Never the zone.
void fill_from_arri(const std::filesystem::path& art_cmd, ClipInfo& clip);

// The frames `vedezad::pick_frames` chooses of `total` (the first frame when the total is
// unknown, 0), each rendered by art-cmd's "process" as a Rec.709 TIFF of at most `max_px`
// (64 to 4096) wide, with the clip's embedded look and, when that run fails, without it; then
// made a JPEG of quality 80 at the namer's path. The paths written, in frame order; a frame that
// fails is left out, and a namer's failure ends the list there.
std::vector<std::string> arri_frames(quenwick_base::Files& files, const std::filesystem::path& art_cmd,
                                     const std::filesystem::path& clip, std::uint64_t total, std::uint64_t wanted,
                                     std::uint32_t max_px, const FrameNamer& namer);

}  // namespace quenwick_lib
