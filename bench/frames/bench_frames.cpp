// bench_frames: extract_frames against the plain ways a user would take the same pictures, in
// one run, over a 10-minute 1080p H.264 clip of 25 Mb/s made by ffmpeg (a key frame every second,
// as cameras record), 30 frames at 2048 px:
//   extract_frames  vs  the same per-frame ffmpeg commands (seek, one frame, scale) from a
//                       shell loop (target: at most 1.1x its time)
//   extract_frames  vs  one `ffmpeg -vf fps=30/600,scale=…` run that decodes the whole clip
//                       (target: at least 3x its speed)
//
//   bench_frames [--dir FOLDER]
//
// FOLDER (default: a new folder in the temporary folder) gets the clip and the pictures. Not a
// test: nothing here fails on a figure.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../bench_support.hpp"
#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"

namespace fs = std::filesystem;
using namespace quenwick_lib;
using quenwick_bench::call;
using quenwick_bench::Clock;
using quenwick_bench::ms_since;
using quenwick_bench::run;
using quenwick_bench::shell_ms;

namespace {

constexpr double kSeconds = 600;
constexpr int kFrames = 30;
constexpr int kMaxPx = 2048;

double shell_loop(const fs::path& clip, const fs::path& out) {
  std::string body;
  for (int k = 0; k < kFrames; ++k)
    body += fmt::format("ffmpeg -v error -y -ss {:.3f} -i '{}' -frames:v 1 -vf \"scale='min(iw,{})':-2\" -q:v 3 -update 1 '{}/loop_f{}.jpg'\n",
                        (k + 0.5) * kSeconds / kFrames, clip.string(), kMaxPx, out.string(), k + 1);
  return shell_ms(body);
}

double single_run(const fs::path& clip, const fs::path& out) {
  auto t = Clock::now();
  if (!run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", clip.string(), "-vf",
                               fmt::format("fps={}/{},scale='min(iw,{})':-2", kFrames, kSeconds, kMaxPx), "-q:v", "3",
                               (out / "single_%02d.jpg").string()}))
    std::exit(1);
  return ms_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  testing::TempHome home;
  fs::path dir = home.root() / "frames";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--dir") dir = argv[++i];
  const fs::path clip = dir / "A001C001.mov", out = dir / "pictures";
  fs::create_directories(out);
  std::printf("Making a %.0f-second 1080p clip in %s...\n", kSeconds, dir.c_str());
  if (!run("/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", fmt::format("testsrc2=s=1920x1080:r=25:d={}", kSeconds),
                               "-c:v", "libx264", "-preset", "veryfast", "-b:v", "25M", "-g", "25", "-pix_fmt", "yuv420p", clip.string()}))
    return 1;

  // Read once, so that no way pays for the clip's first read from the disk.
  if (!run("/bin/sh", {"-c", fmt::format("cat '{}' > /dev/null", clip.string())})) return 1;
  testing::AppWith app{register_clip_commands};
  auto t = Clock::now();
  auto made = call(app, "extract_frames",
                   Json{{"clip", clip.string()}, {"outDir", out.string()}, {"durationSec", kSeconds}, {"count", kFrames},
                        {"maxPx", kMaxPx}, {"boost", false}});
  const double ours = ms_since(t);
  if (!made || !made->is_array() || made->size() != kFrames) {
    std::fprintf(stderr, "extract_frames failed: %s\n", made ? made->dump().c_str() : made.error().c_str());
    return 1;
  }
  const double loop = shell_loop(clip, out);
  const double single = single_run(clip, out);

  std::printf("\n%d frames at %d px of a %.0f-minute 1080p clip (%u cores):\n", kFrames, kMaxPx, kSeconds / 60,
              std::thread::hardware_concurrency());
  std::printf("  extract_frames                      %8.0f ms\n", ours);
  std::printf("  the same ffmpeg commands in a loop  %8.0f ms\n", loop);
  std::printf("  one ffmpeg run over the whole clip  %8.0f ms\n", single);
  std::printf("  extract_frames takes %.2fx the loop's time (target: at most 1.1x)\n", ours / loop);
  std::printf("  extract_frames is %.2fx the single run's speed (target: at least 3x)\n", single / ours);
  return 0;
}
