// bench_clipscan: scan_videos against the plain way a user would read the same clips, in one
// run, over 200 clips of 2 s made by ffmpeg, 100 with a position in their metadata and 100
// without:
//   the 100 with a position   scan_videos  vs  a shell loop of `ffprobe -show_streams
//                                              -show_format` and `exiftool -j` for each clip
//   the 100 without one       scan_videos  vs  the same loop plus `exiftool -ee -j` for each
//                                              clip (the scan looks into their streams too)
// and the memory a scan adds (the process's peak resident size over the call, less what it held
// before) for 20 clips and for all 200, whose ratio shows whether it grows with the clips.
//
//   bench_clipscan [--dir FOLDER]
//
// FOLDER (default: a new folder in the temporary folder) gets the clips. Not a test: nothing
// here fails on a figure.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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

constexpr int kClips = 100;  // of each kind

// `copies` clips named clip-NNN.mov in `folder`, copies of one 2-second ffmpeg clip.
bool make_clips(const fs::path& folder, int copies, std::vector<std::string> metadata) {
  fs::create_directories(folder);
  const fs::path first = folder / "clip-000.mov";
  std::vector<std::string> args{"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2", "-f",
                                "lavfi", "-i", "sine=d=2", "-c:v", "mpeg4", "-shortest"};
  args.insert(args.end(), metadata.begin(), metadata.end());
  args.push_back(first.string());
  if (!run("/usr/bin/ffmpeg", args)) return false;
  for (int i = 1; i < copies; ++i) fs::copy_file(first, folder / fmt::format("clip-{:03}.mov", i), fs::copy_options::overwrite_existing);
  return true;
}

// The plain way, as a user would type it: one loop over the folder's clips.
double shell_loop(const fs::path& folder, bool embedded) {
  const std::string body = fmt::format(
      "for f in '{}'/*.mov; do ffprobe -v error -show_streams -show_format \"$f\" >/dev/null; exiftool -j \"$f\" >/dev/null;{} done",
      folder.string(), embedded ? " exiftool -ee -j \"$f\" >/dev/null;" : "");
  return shell_ms(body);
}

struct Scan {
  double ms = 0;
  std::size_t records = 0;
  std::size_t placed = 0;       // records with a position
  std::uint64_t added = 0;      // bytes of peak resident size the scan added
};

Scan scan(App& app, const std::vector<fs::path>& targets) {
  Json list = Json::array();
  for (const auto& t : targets) list.push_back(t.string());
  const quenwick_bench::PeakMemory memory;
  auto t = Clock::now();
  auto r = call(app, "scan_videos", Json{{"targets", list}});
  Scan s;
  s.ms = ms_since(t);
  s.added = memory.added();
  if (!r || !r->is_array()) {
    std::fprintf(stderr, "scan_videos failed: %s\n", r ? r->dump().c_str() : r.error().c_str());
    std::exit(1);
  }
  s.records = r->size();
  for (const auto& c : *r) s.placed += c["lat"].is_number() ? 1 : 0;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  testing::TempHome home;
  fs::path dir = home.root() / "clips";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--dir") dir = argv[++i];
  const fs::path placed = dir / "with-position", unplaced = dir / "without-position", few = dir / "few";
  std::printf("Making %d clips of 2 s in %s...\n", 2 * kClips, dir.c_str());
  if (!make_clips(placed, kClips, {"-metadata", "location=+51.5007-000.1246/"}) || !make_clips(unplaced, kClips, {}) ||
      !make_clips(few, 20, {}))
    return 1;

  testing::AppWith app{register_clip_commands};
  const Scan with = scan(app, {placed});
  const double loop_with = shell_loop(placed, false);
  const Scan without = scan(app, {unplaced});
  const double loop_without = shell_loop(unplaced, true);
  const Scan small = scan(app, {few});
  const Scan all = scan(app, {placed, unplaced});

  std::printf("\n%zu clips with a position (%zu placed):\n", with.records, with.placed);
  std::printf("  scan_videos                         %8.0f ms\n", with.ms);
  std::printf("  ffprobe + exiftool -j loop          %8.0f ms\n", loop_with);
  std::printf("  scan_videos is %.2fx the loop's speed (target: at least 2x)\n", loop_with / with.ms);
  std::printf("\n%zu clips without a position (%zu placed):\n", without.records, without.placed);
  std::printf("  scan_videos                         %8.0f ms\n", without.ms);
  std::printf("  ffprobe + exiftool -j + -ee loop    %8.0f ms\n", loop_without);
  std::printf("  scan_videos takes %.2fx the loop's time (target: at most 1.1x)\n", without.ms / loop_without);
  std::printf("\nMemory a scan adds: %.1f MB for %zu clips, %.1f MB for %zu clips: %.2fx for %.0fx the clips\n",
              small.added / 1e6, small.records, all.added / 1e6, all.records,
              small.added ? static_cast<double>(all.added) / small.added : 0.0,
              small.records ? static_cast<double>(all.records) / small.records : 0.0);
  return 0;
}
