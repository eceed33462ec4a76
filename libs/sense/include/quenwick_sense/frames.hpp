// Single frames of a clip at given times, as JPEG files, for the shot analysis: ffmpeg seeks
// each time on its own input and writes one frame for it, at most 768 pixels on the long side.
//
// Never fails: a time whose frame wasn't made is left out. Every ffmpeg run is bounded (see
// the limits below), so a decode that hangs costs one run's limit, never the analysis. The
// files stay in the folder, kept or not; removing it is the caller's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace quenwick_sense::frames {

// One frame made: the time asked for and its file.
struct Frame {
  double time = 0;
  std::filesystem::path file;
  bool operator==(const Frame&) const = default;
};

// The times go to ffmpeg in runs of at most this many inputs.
inline constexpr std::size_t kBatch = 20;
// A frame file of this size or smaller counts as not made.
inline constexpr std::uintmax_t kLeastFrameBytes = 200;

// The limit of one ffmpeg run whose latest time is `latest` seconds: min(120 + 2 x latest,
// 1800) seconds, so that a clip ffmpeg can only read from its start still gets its frames.
std::uint64_t run_limit(double latest);

// The frames of `clip` at `times`, in their order, written as "f{position:02}.jpg" in `folder`
// (created with its parents): one ffmpeg run per batch of times, each time with its own "-ss"
// before its "-i", then one run of its own for each time whose file is missing or too small.
std::vector<Frame> extract(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip,
                           std::span<const double> times, const std::filesystem::path& folder);

}  // namespace quenwick_sense::frames
