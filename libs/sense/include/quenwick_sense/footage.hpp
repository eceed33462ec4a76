// Shot analysis of clips: one clip becomes its shots, each with its times, a representative
// frame, the camera's motion, a quality score and keywords of the picture model, and a few
// facts of the whole clip (length, frame rate, clipped sound, shake). Everything runs on this
// computer: ffmpeg and ffprobe decode and probe the clip under time limits (tools.hpp), the
// picture model, when given, looks at sampled frames.
//
// The analysis works only inside the folder it is given, which belongs to it alone; it never
// writes anywhere else and never interrupts a running tool: a raised stop flag is seen between
// the steps.
#pragma once

#include <atomic>
#include <filesystem>
#include <vector>

#include "quenwick_base/result.hpp"
#include "quenwick_json/json.hpp"
#include "quenwick_sense/concepts.hpp"
#include "quenwick_sense/shot_steps.hpp"
#include "quenwick_sense/vision.hpp"

namespace quenwick_json {
// A shot's keyword goes to the page as [keyword, score]; the page never sends one back.
template <>
struct Codec<quenwick_sense::footage::Label> {
  static Json write(const quenwick_sense::footage::Label& l) { return Json::array({l.keyword, l.score}); }
};
}  // namespace quenwick_json

namespace quenwick_sense::footage {

// The analysis of one clip.
struct ClipShots {
  double duration = 0;         // seconds, as the analysis used it
  double fps = 0;              // of the first video stream; 0 when it wasn't measured
  bool high_frame_rate = false;  // fps of 90 or more
  bool clipped = false;        // the loudest sample reaches -0.1 dB
  float shake = 0;             // see ShotList
  std::vector<Shot> shots;     // in time order
  bool operator==(const ClipShots&) const = default;
};
QW_RECORD(Shot, start, end, rep, motion, quality, labels)
QW_RECORD(ClipShots, duration, fps, high_frame_rate, clipped, shake, shots)

// Hands the analysis the ffprobe program: the first path given stays for the life of the
// process, later ones are ignored. Without one a clip's length is never probed and its frame
// rate is 0.
void set_ffprobe(const std::filesystem::path& ffprobe);

// The analysis of `clip`: `duration` its length when the caller knows it (0 or less when not);
// `looker` and `tagger` the picture model and its keywords, or none (the tagger is used only
// with a looker); `work` a folder of this analysis alone, removed with everything in it before
// and after (failures ignored). Fails with "no frames could be read from the clip", "stopped",
// or the picture model's text.
quenwick_base::Result<ClipShots> analyse_clip(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip,
                                              const vision::Looker* looker, double duration,
                                              const concepts::Tagger* tagger, const std::filesystem::path& work,
                                              const std::atomic<bool>& stop);

// The same without the removal: the frames stay in `work`'s sub-folders "k" (key frames) and
// "e" (the regular sampling, when it was needed).
quenwick_base::Result<ClipShots> analyse(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip,
                                         const vision::Looker* looker, double duration, const concepts::Tagger* tagger,
                                         const std::filesystem::path& work, const std::atomic<bool>& stop);

}  // namespace quenwick_sense::footage
