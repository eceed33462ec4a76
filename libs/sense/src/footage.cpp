#include "quenwick_sense/footage.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "quenwick_base/ascii.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_sense/frames.hpp"
#include "quenwick_sense/quality.hpp"
#include "quenwick_sense/tools.hpp"
#include "quenwick_sense/upright.hpp"

namespace quenwick_sense::footage {
namespace {

namespace fs = std::filesystem;

// The ffprobe program, set once for the life of the process.
struct Ffprobe {
  std::once_flag once;
  fs::path path;
};
Ffprobe& ffprobe_slot() {
  static Ffprobe slot;
  return slot;
}
// Readers see the path only after the once-call that wrote it has completed.
std::atomic<const fs::path*> ffprobe_set{nullptr};

const fs::path* ffprobe() { return ffprobe_set.load(std::memory_order_acquire); }

// Whole seconds of a limit that grows with the clip's length.
std::uint64_t limit(double seconds) { return static_cast<std::uint64_t>(std::max(seconds, 0.0)); }

bool stopped(const std::atomic<bool>& stop) { return stop.load(std::memory_order_relaxed); }

// The samples of the analysis: times and their frame files.
struct Samples {
  std::vector<double> times;
  std::vector<fs::path> files;
};

// 1. The clip's length: the caller's, else ffprobe's, else 0. A length that isn't a finite
// number is none: it would bound no tool run and end the last shot at infinity.
double length_of(const fs::path& clip, double duration) {
  if (duration > 0 && std::isfinite(duration)) return duration;
  if (const fs::path* probe = ffprobe()) return tools::probe_duration(*probe, clip).value_or(0.0);
  return 0;
}

// 2. The key frames, at least max(d / 240, 0.5) seconds apart, only key frames decoded.
Samples key_samples(const fs::path& ffmpeg, const fs::path& clip, double d, const fs::path& work) {
  const fs::path folder = work / "k";
  std::error_code ec;
  fs::create_directories(folder, ec);
  const double spacing = std::max(d / 240, 0.5);
  const auto output = tools::output_within(
      {ffmpeg,
       {"-hide_banner", "-nostats", "-loglevel", "info", "-y", "-skip_frame", "nokey", "-i", clip.string(), "-an", "-sn",
        "-dn", "-vf",
        fmt::format("select='isnan(prev_selected_t)+gte(t-prev_selected_t\\,{:.3f})',scale=448:-2,showinfo", spacing),
        "-fps_mode", "vfr", "-q:v", "4", (folder / "k%05d.jpg").string()}},
      limit(std::min(2 * d + 60, 1800.0)));
  Samples samples;
  if (!output) return samples;
  const std::vector<double> times = keyframes(quenwick_base::lossy_utf8(output->err));
  for (std::size_t i = 0; i < times.size(); ++i) {
    fs::path file = folder / fmt::format("k{:05}.jpg", i + 1);
    if (!fs::exists(file, ec)) continue;
    samples.times.push_back(times[i]);
    samples.files.push_back(std::move(file));
  }
  return samples;
}

// 3. Frames spread evenly over the clip, when the key frames gave fewer than two.
Samples regular_samples(const fs::path& ffmpeg, const fs::path& clip, double d, const fs::path& work) {
  Samples samples;
  for (frames::Frame& frame : frames::extract(ffmpeg, clip, regular_times(d), work / "e")) {
    samples.times.push_back(frame.time);
    samples.files.push_back(std::move(frame.file));
  }
  return samples;
}

// 8. The shot groups the picture model sees: looks planned over the segments, each sample's
// picture embedded by the first pack, then grouped and merged.
quenwick_base::Result<std::vector<ShotGroup>> model_groups(const vision::Looker& looker, const Samples& samples,
                                                           const std::vector<std::optional<picture::Image>>& pictures,
                                                           const std::vector<Segment>& parts, const std::atomic<bool>& stop) {
  std::vector<bool> present;
  for (const auto& picture : pictures) present.push_back(picture.has_value());
  const std::vector<Look> looks = plan_looks(samples.times, parts, present);
  std::vector<vision::Print> prints;
  for (const Look& look : looks) {
    if (stopped(stop)) return std::unexpected("stopped");
    auto print = looker.look_at(*pictures[look.sample]);
    if (!print) return std::unexpected(print.error());
    prints.push_back(std::move(*print));
  }
  return groups_of_looks(looks, prints);
}

// 11. The first video stream's frame rate; 0 without ffprobe or an answer.
double frame_rate_of(const fs::path& clip) {
  const fs::path* probe = ffprobe();
  if (!probe) return 0;
  const auto output = tools::output_within({*probe,
                                            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate",
                                             "-of", "default=noprint_wrappers=1:nokey=1", clip.string()}},
                                           30);
  return output ? frame_rate(quenwick_base::lossy_utf8(output->out)) : 0.0;
}

// 12. Whether the loudest sound sample reaches -0.1 dB; false for a clip without sound.
bool sound_clipped(const fs::path& ffmpeg, const fs::path& clip, double d) {
  const auto output = tools::output_within({ffmpeg,
                                            {"-hide_banner", "-nostats", "-loglevel", "info", "-i", clip.string(), "-vn",
                                             "-sn", "-af", "volumedetect", "-f", "null", "-"}},
                                           limit(std::min(d + 60, 900.0)));
  return output && clipped(quenwick_base::lossy_utf8(output->err));
}

}  // namespace

void set_ffprobe(const fs::path& ffprobe) {
  Ffprobe& slot = ffprobe_slot();
  std::call_once(slot.once, [&] {
    slot.path = ffprobe;
    ffprobe_set.store(&slot.path, std::memory_order_release);
  });
}

quenwick_base::Result<ClipShots> analyse_clip(const fs::path& ffmpeg, const fs::path& clip, const vision::Looker* looker,
                                              double duration, const concepts::Tagger* tagger, const fs::path& work,
                                              const std::atomic<bool>& stop) {
  std::error_code ec;
  fs::remove_all(work, ec);
  auto shots = analyse(ffmpeg, clip, looker, duration, tagger, work, stop);
  fs::remove_all(work, ec);
  return shots;
}

quenwick_base::Result<ClipShots> analyse(const fs::path& ffmpeg, const fs::path& clip, const vision::Looker* looker,
                                         double duration, const concepts::Tagger* tagger, const fs::path& work,
                                         const std::atomic<bool>& stop) {
  double d = length_of(clip, duration);
  Samples samples = key_samples(ffmpeg, clip, d, work);
  if (samples.times.size() < 2) samples = regular_samples(ffmpeg, clip, d, work);
  if (samples.times.empty()) return std::unexpected("no frames could be read from the clip");
  if (stopped(stop)) return std::unexpected("stopped");
  if (d <= 0) d = samples.times.back() + 1.0;

  // 5-7. Each sample's picture and histogram, the cuts between them and the segments.
  std::vector<std::optional<picture::Image>> pictures;
  std::vector<std::optional<Histogram>> histograms;
  for (const fs::path& file : samples.files) {
    auto picture = vision::open_upright(file);
    pictures.push_back(picture ? std::optional(std::move(*picture)) : std::nullopt);
    histograms.push_back(pictures.back() ? std::optional(histogram(*pictures.back())) : std::nullopt);
  }
  const std::vector<Segment> parts = segments(cuts(samples.times, histograms));

  // 8-9. The shot groups: the model's when there is one and it saw anything, else the segments.
  std::vector<ShotGroup> groups;
  if (looker) {
    auto seen = model_groups(*looker, samples, pictures, parts, stop);
    if (!seen) return std::unexpected(seen.error());
    groups = std::move(*seen);
  }
  if (groups.empty()) groups = groups_of_segments(parts);

  // 10. The shots.
  ShotMakers makers;
  makers.quality = [&](std::size_t sample) { return pictures[sample] ? vision::quality_of(*pictures[sample]).score : 0; };
  makers.motion = [&](double start) { return camera_motion(ffmpeg, clip, start); };
  if (looker && tagger)
    makers.labels = [&](const vision::Print& print) {
      std::vector<Label> labels;
      for (concepts::Scored& scored : tagger->keywords(print)) labels.push_back({std::move(scored.keyword), scored.score});
      return labels;
    };
  auto list = make_shots(groups, samples.times, d, makers, stop);
  if (!list) return std::unexpected(list.error());

  // 11-13. The facts of the whole clip.
  ClipShots result;
  result.duration = d;
  result.fps = frame_rate_of(clip);
  result.high_frame_rate = result.fps >= 90;
  result.clipped = sound_clipped(ffmpeg, clip, d);
  result.shake = list->shake;
  result.shots = std::move(list->shots);
  return result;
}

}  // namespace quenwick_sense::footage
