// Still pictures of a clip, spread over its length: the pictures that stand for a clip in
// reviewing, picking and keywording, and the small thumbnails of place groups. Each clip takes
// the route it needs: ffmpeg for ordinary clips, ProRes RAW and the proxies of raw clips; the RAW
// clip helper for R3D, N-RAW and Blackmagic RAW; art-cmd for ARRIRAW; the RAW decoder for
// CinemaDNG frames; a waveform for sound files.
//
// What must stay true:
//  1. The same clip always gives the same names ("{stem}_{EXT}_{folder tag}_f{k}.jpg", "SEQ" for
//     a frame folder), so the pictures of every clip of a job share one folder and a new
//     extraction replaces the old pictures.
//  2. Pictures the program makes itself appear whole or not at all: ffmpeg writes into a
//     private folder of the call's own and each picture is moved into place by the atomic writer,
//     never through a link planted at its name.
//  3. One frame that fails never fails the call; the call fails, with a text that says why,
//     only when no picture at all could be made.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clips/arri_link.hpp"
#include "lib/clips/clip_tools.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// The command's arguments.
struct FrameRequest {
  std::string clip;     // a clip file, or a folder of frames
  std::string out_dir;  // where the pictures go (made when missing)
  double duration_sec = 0;  // the clip's length; 0 when unknown
  std::uint32_t count = 0;  // pictures wanted: 0 is 1, at most 60
  std::uint32_t max_px = 0;  // longest side
  bool boost = false;        // brighten flat log footage
};
QW_RECORD(FrameRequest, clip, out_dir, duration_sec, count, max_px, boost)

// The most pictures one call makes.
inline constexpr std::uint32_t kMaxFrames = 60;

// The pictures of the clip, in frame order. `request`'s paths must have passed `abs_paths`.
// Errors, in the order they can arise: the system's text when `out_dir` can't be made; "{} isn't
// a clip" (a folder of no frame sequence); "Bad file name" (no stem); `media_tool`'s text for a
// missing ffmpeg; the system's text when ffmpeg can't start; "Couldn't draw the waveform of {}:
// {}"; "{} ({}): the raw decoder couldn't read it: {}"; `no_picture`; "Couldn't grab frames
// from {}". Blocking: run it on the blocking pool.
std::expected<std::vector<std::string>, std::string> extract_frames(const ClipTools& tools, quenwick_base::Files& files,
                                                                    const FrameRequest& request);

// The namer of `extract_frames` for a clip and a folder (1).
FrameNamer frame_namer(const std::filesystem::path& clip, const std::filesystem::path& out_dir);

// A thumbnail from the desktop's own previewer, the last resort for a raw clip. This computer
// has none that reads raw clips, so it answers false and runs nothing.
bool quicklook_frame(const std::filesystem::path& input, const std::filesystem::path& output, std::uint32_t max_px);

// "No picture for {file name} ({format}) yet: …", the text for a raw clip that gave no picture.
std::string no_picture(std::string_view format, const std::filesystem::path& clip);

}  // namespace quenwick_lib
