// Which file holds the sound of a clip when its speech is to be written out: the clip itself
// for what ffmpeg reads directly; a WAV beside the frames of a frame folder; for camera-raw
// clips, a sound file that the RAW clip helper or ARRI's art-cmd writes, else the clip's proxy.
// Never fails: at worst the clip is its own sound source. Whatever it makes lies in a private
// folder of its own (never loose in the shared temporary folder), handed to the caller.
// Blocking: runs outside tools, so callers run it on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>

#include "lib/clips/clip_tools.hpp"

namespace quenwick_lib {

struct SoundSource {
  std::filesystem::path source;                    // what ffmpeg reads the sound from
  std::optional<std::filesystem::path> temporary;  // made for the caller, who removes it (a folder)
};

// The sound source of `clip` (a file, or a folder of frames), in this order:
//  1. a folder that isn't an ARRIRAW sequence: its first WAV file by path (any case), else the
//     folder itself;
//  2. braw, r3d, nev (any case): the helper's "audio" of at most `max_seconds`;
//  3. an ARRIRAW folder, or an MXF whose video codec ffprobe can't name: art-cmd's export;
//  4. braw, r3d, nev, crm, and such an MXF: the clip's proxy (`vedezad::find_proxy`);
//  5. the clip itself.
// A route whose tool is missing or fails (or runs past `kRawToolLimit`) passes to the next and
// leaves nothing behind.
SoundSource sound_source(const ClipTools& tools, const std::filesystem::path& clip, double max_seconds);

}  // namespace quenwick_lib
