// The shot analysis of a clip against the plain way, in one run; prints the ratios.
//
//   bench_shots [minutes, default 10]
//
// The clip is made by ffmpeg: `minutes` of 1920 x 1080 at 25 frames a second in H.264 with a key
// frame every 2 seconds (as cameras write it), a cut every 20 seconds (the picture's hue turned,
// its colours inverted by turns and its lower half tinted another colour) and AAC sound. The
// plain way is ffmpeg's own scene detection over the key frames and its loudness pass:
//   ffmpeg -skip_frame nokey -i clip -vf "select='gt(scene,0.4)',showinfo" -f null -
//   ffmpeg -i clip -af volumedetect -f null -
// Targets: `analyse_clip` without a model within 1.5 x of those two runs together and in at most
// 0.2 of the clip's own length; with the tiny models of the tests (the print is the picture's
// mean colour, so the model tells the shots apart; a word of the user's names the red ones), at
// most 0.25 of the length. A model of the real one's shape and cost
// (bench/sense-engine/make_bench_models.py) is timed too: its random weights see every frame
// alike, so it merges the clip into few shots, and its figure shows what the looks cost.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quenwick_base/files.hpp"
#include "quenwick_sense/concepts.hpp"
#include "quenwick_sense/footage.hpp"
#include "quenwick_sense/runtime.hpp"
#include "quenwick_sense/tools.hpp"
#include "quenwick_sense/vision.hpp"

namespace {

namespace fs = std::filesystem;
namespace footage = quenwick_sense::footage;
namespace tools = quenwick_sense::tools;
namespace vision = quenwick_sense::vision;
using Clock = std::chrono::steady_clock;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";
const fs::path kFfprobe = "/usr/bin/ffprobe";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int fail(const std::string& text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

// Runs ffmpeg with these arguments; false when it fails.
bool ffmpeg(std::vector<std::string> args) {
  const auto output = tools::output_within({kFfmpeg, std::move(args)}, 3 * 3600);
  if (output && output->status == 0) return true;
  fmt::print(stderr, "ffmpeg failed:\n{}\n", output ? output->err : std::string("(it didn't run)"));
  return false;
}

// The analysis's time, and what it found.
struct Timed {
  double seconds = 0;
  std::size_t shots = 0;
  std::size_t labelled = 0;
};

// The clip's lower half tinted one of six colours in turn, a new one every 20 seconds.
std::string tints(double length) {
  static const char* kColours[] = {"red", "lime", "blue", "yellow", "magenta", "cyan"};
  std::string filters;
  for (int k = 0; k * 20 < length; ++k)
    filters += fmt::format(",drawbox=x=0:y=ih/2:w=iw:h=ih/2:color={}@0.8:t=fill:enable='between(t,{},{})'",
                           kColours[k % 6], k * 20, k * 20 + 19.999);
  return filters;
}

// Opens the clip pack of `models` with its tagger for `words`.
struct Model {
  vision::Looker looker;
  quenwick_sense::concepts::Tagger tagger;
};
quenwick_base::Result<Model> open_model(const fs::path& models, const std::vector<std::string>& words) {
  ::setenv("QUENWICK_MODELS", models.c_str(), 1);
  auto looker = vision::Looker::open_with("clip-b32", 1, {});
  if (!looker) return std::unexpected(looker.error());
  auto tagger = quenwick_sense::concepts::Tagger::from_looker(*looker, words);
  if (!tagger) return std::unexpected(tagger.error());
  return Model{std::move(*looker), std::move(*tagger)};
}

// The tiny models of the tests in `models`: the picture model's print is the mean colour, the
// text model knows "red", along the red axis.
bool make_tiny_models(const fs::path& models) {
  const std::string tokenizer =
      R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"BPE","vocab":{"<unk>":0,"red":1},)"
      R"("merges":[],"ignore_merges":true,"unk_token":"<unk>"}})";
  const std::string list = fmt::format(
      R"([{{"file":"{0}/clip-vision.onnx","kind":"picture","output":"image_embeds","weights":[[1,0,0],[0,1,0],[0,0,1]]}},)"
      R"({{"file":"{0}/clip-text.onnx","kind":"text","output":"text_embeds","table":[[0,0,1],[1,0,0]]}}])",
      models.string());
  fs::create_directories(models);
  if (!quenwick_base::write_atomic(models / "clip-tokenizer.json", tokenizer) ||
      !quenwick_base::write_atomic(models / "models.json", list))
    return false;
  return std::system(("/usr/bin/python3 " QUENWICK_BENCH_TINY_MAKER " '" + (models / "models.json").string() + "'").c_str()) == 0;
}

quenwick_base::Result<Timed> analyse(const fs::path& clip, const vision::Looker* looker,
                                     const quenwick_sense::concepts::Tagger* tagger, const fs::path& work) {
  const std::atomic<bool> go{false};
  const auto start = Clock::now();
  auto shots = footage::analyse_clip(kFfmpeg, clip, looker, 0, tagger, work, go);
  const double took = seconds_since(start);
  if (!shots) return std::unexpected(shots.error());
  Timed timed{took, shots->shots.size(), 0};
  for (const footage::Shot& shot : shots->shots) timed.labelled += shot.labels.empty() ? 0 : 1;
  return timed;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const double length = minutes * 60.0;
  std::string pattern = (fs::temp_directory_path() / "quenwick-bench-shots-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{work};

  fmt::print("Making a {}-minute 1080p clip with a cut every 20 seconds...\n", minutes);
  const fs::path clip = work / "clip.mp4";
  if (!ffmpeg({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               fmt::format("testsrc2=size=1920x1080:rate=25:duration={},hue=H='floor(t/20)*2.1',"
                           "negate=enable='mod(floor(t/20),2)'{}",
                           length, tints(length)),
               "-f", "lavfi", "-i", fmt::format("sine=frequency=440:sample_rate=48000:duration={}", length), "-c:v",
               "libx264", "-preset", "veryfast", "-threads", "4", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
               clip.string()}))
    return 1;

  // The plain way: ffmpeg's scene detection over the key frames, then its loudness pass.
  auto start = Clock::now();
  if (!ffmpeg({"-hide_banner", "-nostats", "-skip_frame", "nokey", "-i", clip.string(), "-vf",
               "select='gt(scene,0.4)',showinfo", "-f", "null", "-"}))
    return 1;
  const double scenes = seconds_since(start);
  start = Clock::now();
  if (!ffmpeg({"-hide_banner", "-nostats", "-i", clip.string(), "-af", "volumedetect", "-f", "null", "-"})) return 1;
  const double loudness = seconds_since(start);
  const double plain = scenes + loudness;

  // Ours, the length probed as the analysis command gives it none.
  footage::set_ffprobe(kFfprobe);
  auto bare = analyse(clip, nullptr, nullptr, work / "shots");
  if (!bare) return fail(bare.error());

  fmt::print("Making the tiny models, and a picture model and a text model of the real ones' sizes...\n");
  const fs::path tiny = work / "tiny", real = work / "real";
  if (!make_tiny_models(tiny)) return fail("The tiny models couldn't be made");
  if (std::system(("/usr/bin/python3 " QUENWICK_BENCH_MODELS_MAKER " '" + real.string() + "'").c_str()) != 0)
    return fail("The models couldn't be made");
  vision::set_runtime_path(QUENWICK_BENCH_RUNTIME);
  auto small = open_model(tiny, {"red"});
  if (!small) return fail(small.error());
  auto seen = analyse(clip, &small->looker, &small->tagger, work / "shots");
  if (!seen) return fail(seen.error());
  auto full = open_model(real, {});
  if (!full) return fail(full.error());
  auto costly = analyse(clip, &full->looker, &full->tagger, work / "shots");
  if (!costly) return fail(costly.error());

  fmt::print("On {} cores, a clip of {} minutes:\n", std::thread::hardware_concurrency(), minutes);
  fmt::print("ffmpeg's scene detection {:.1f} s and loudness pass {:.1f} s: {:.1f} s together\n", scenes, loudness, plain);
  fmt::print("analyse_clip without a model {:.1f} s ({} shots): {:.2f}x of ffmpeg's passes (target at most 1.5x), "
             "{:.3f} of the clip's length (target at most 0.2)\n",
             bare->seconds, bare->shots, bare->seconds / plain, bare->seconds / length);
  fmt::print("analyse_clip with the tiny models {:.1f} s ({} shots, {} with keywords): {:.3f} of the clip's length "
             "(target at most 0.25)\n",
             seen->seconds, seen->shots, seen->labelled, seen->seconds / length);
  fmt::print("analyse_clip with a model of the real one's cost {:.1f} s ({} shots): {:.3f} of the clip's length\n",
             costly->seconds, costly->shots, costly->seconds / length);
  return 0;
}
