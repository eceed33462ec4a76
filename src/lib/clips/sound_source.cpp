#include "lib/clips/sound_source.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lib/clips/arri_link.hpp"
#include "lib/clips/clip_probe.hpp"
#include "lib/clips/vedezad_link.hpp"
#include "lib/paths.hpp"
#include "vedezad/frame_sequence.hpp"
#include "vedezad/proxy.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// The first file of `folder` by path whose extension passes `wanted`.
std::optional<fs::path> first_sound(const fs::path& folder, bool (*wanted)(const fs::path&)) {
  std::vector<fs::path> found;
  for (const auto& entry : vedezad::listing(folder))
    if (wanted(entry)) found.push_back(entry);
  if (found.empty()) return std::nullopt;
  return *std::min_element(found.begin(), found.end());
}

bool any_case_wav(const fs::path& p) { return vedezad::ext_of(p) == "wav"; }
bool lower_case_wav(const fs::path& p) { return p.extension() == ".wav"; }

// The RAW clip helper's "audio" into a WAV of a private folder: that folder, or nothing.
std::optional<SoundSource> helper_sound(const fs::path& helper, const fs::path& clip, double max_seconds) {
  auto dir = PrivateDir::make("rawsound");
  if (!dir) return std::nullopt;
  const fs::path wav = dir->path() / (temp_name("rawsound") + ".wav");
  auto answer = vedezad_run(helper, {"audio", clip.string(), wav.string(), fmt::format("{}", max_seconds)});
  std::error_code ec;
  if (!answer || !fs::is_regular_file(wav, ec)) return std::nullopt;
  return SoundSource{wav, dir->release()};
}

// art-cmd's export of the sound into a private folder: its first WAV and that folder, or nothing.
std::optional<SoundSource> arri_sound(const fs::path& art_cmd, const fs::path& clip) {
  auto dir = PrivateDir::make("arrisound");
  if (!dir) return std::nullopt;
  auto run = run_art_cmd(art_cmd, {"export", "--input", clip.string(), "--skip-metadata", "--skip-look", "--output",
                                   (dir->path() / "audio.wav").string()});
  if (!run || !run->succeeded()) return std::nullopt;
  auto wav = first_sound(dir->path(), lower_case_wav);
  if (!wav) return std::nullopt;
  return SoundSource{*wav, dir->release()};
}

}  // namespace

SoundSource sound_source(const ClipTools& tools, const fs::path& clip, double max_seconds) {
  const std::string ext = vedezad::ext_of(clip);
  std::error_code ec;
  const bool folder = fs::is_directory(clip, ec);
  bool arriraw = false;
  if (folder) {
    auto sequence = vedezad::frame_sequence(clip);
    arriraw = sequence && sequence->format == "ARRIRAW";
    if (!arriraw) {
      if (auto wav = first_sound(clip, any_case_wav)) return {*wav, std::nullopt};
      return {clip, std::nullopt};
    }
  }

  const bool helper_clip = ext == "braw" || ext == "r3d" || ext == "nev";
  if (helper_clip && tools.vedezad)
    if (auto sound = helper_sound(*tools.vedezad, clip, max_seconds)) return std::move(*sound);

  // An MXF whose codec ffprobe can't name holds camera raw (ARRIRAW, X-OCN) that ffmpeg can't read.
  const bool raw_mxf = ext == "mxf" && tools.ffprobe && video_codec(*tools.ffprobe, clip).empty();
  if ((arriraw || raw_mxf) && tools.art_cmd)
    if (auto sound = arri_sound(*tools.art_cmd, clip)) return std::move(*sound);

  if (helper_clip || ext == "crm" || raw_mxf)
    if (auto proxy = vedezad::find_proxy(clip)) return {*proxy, std::nullopt};
  return {clip, std::nullopt};
}

}  // namespace quenwick_lib
