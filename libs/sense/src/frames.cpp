#include "quenwick_sense/frames.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "quenwick_sense/tools.hpp"

namespace quenwick_sense::frames {
namespace {

namespace fs = std::filesystem;

constexpr int kLongSide = 768;

// Keeps the long side at most kLongSide pixels and the other side in proportion, even.
std::string scale_filter() {
  return fmt::format("scale='if(gt(iw,ih),min({0},iw),-2)':'if(gt(iw,ih),-2,min({0},ih))'", kLongSide);
}

std::string time_text(double seconds) { return fmt::format("{:.2f}", seconds); }

fs::path frame_file(const fs::path& folder, std::size_t position) { return folder / fmt::format("f{:02}.jpg", position); }

bool made(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const std::uintmax_t size = fs::file_size(file, ec);
  return !ec && size > kLeastFrameBytes;
}

}  // namespace

std::uint64_t run_limit(double latest) {
  const double seconds = std::min(120.0 + 2.0 * std::max(latest, 0.0), 1800.0);
  return std::isfinite(seconds) ? static_cast<std::uint64_t>(seconds) : 1800;
}

std::vector<Frame> extract(const fs::path& ffmpeg, const fs::path& clip, std::span<const double> times,
                           const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string scale = scale_filter();
  const std::string input = clip.string();

  // The batch pass: each input seeks to its own time before it decodes, so one run serves up
  // to kBatch times without decoding what lies between them.
  for (std::size_t first = 0; first < times.size(); first += kBatch) {
    const std::size_t count = std::min(kBatch, times.size() - first);
    tools::Command run{ffmpeg, {"-hide_banner", "-loglevel", "error", "-y"}};
    for (std::size_t k = 0; k < count; ++k) run.args.insert(run.args.end(), {"-ss", time_text(times[first + k]), "-i", input});
    for (std::size_t k = 0; k < count; ++k)
      run.args.insert(run.args.end(), {"-map", fmt::format("{}:v:0", k), "-frames:v", "1", "-vf", scale, "-q:v", "5",
                                       frame_file(folder, first + k).string()});
    const double latest = *std::max_element(times.begin() + first, times.begin() + first + count);
    (void)tools::output_within(std::move(run), run_limit(latest));
  }

  // The check pass: a time without its file gets one run of its own.
  std::vector<Frame> frames;
  for (std::size_t position = 0; position < times.size(); ++position) {
    const fs::path file = frame_file(folder, position);
    if (!made(file)) {
      (void)tools::output_within({ffmpeg,
                                  {"-hide_banner", "-loglevel", "error", "-y", "-ss", time_text(times[position]), "-i", input,
                                   "-frames:v", "1", "-vf", scale, "-q:v", "5", file.string()}},
                                 run_limit(times[position]));
      if (!made(file)) continue;
    }
    frames.push_back({times[position], file});
  }
  return frames;
}

}  // namespace quenwick_sense::frames
