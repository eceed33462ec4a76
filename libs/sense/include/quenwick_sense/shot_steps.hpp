// The steps of the shot analysis between the tool runs, as plain functions over sampled times,
// histograms and prints: where the cuts lie, which samples the picture model looks at, how
// the looks group into shots, where each shot starts and ends, and what the tools' texts say.
// None of them runs a tool or opens a file; footage.cpp calls them in the order of the
// analysis.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_base/result.hpp"
#include "quenwick_sense/motion.hpp"
#include "quenwick_sense/picture.hpp"
#include "quenwick_sense/vision.hpp"

namespace quenwick_sense::footage {

// A keyword of a shot and its score; written as a JSON array of the two.
struct Label {
  std::string keyword;
  float score = 0;
  bool operator==(const Label&) const = default;
};

// One shot of a clip, in seconds.
struct Shot {
  double start = 0;
  double end = 0;
  double rep = 0;             // the time of the representative sample
  std::string motion;         // a label of motion.hpp, or empty
  std::int64_t quality = 0;   // of the representative's picture; 0 when it didn't decode
  std::vector<Label> labels;  // at most kMostLabels
  bool operator==(const Shot&) const = default;
};

inline constexpr std::size_t kMostLabels = 6;

// The times ffmpeg's showinfo filter logged, in their order: for each line holding
// "Parsed_showinfo" and "pts_time:", the word after the first "pts_time:" (white space before
// it skipped) as a decimal; lines whose word isn't one are skipped.
std::vector<double> keyframes(std::string_view log);

// The times of the regular sampling of a clip of `d` seconds: n = ceil(d / 5) kept within 3 to
// 60, time i = (i + 0.5) x d / n rounded to two decimals (halves away from zero), all 0 when d
// isn't a finite number above 0.
std::vector<double> regular_times(double d);

using Histogram = std::array<float, 64>;

// The colour histogram of every third pixel (the first, the fourth, …, in raster order): bin
// (R / 64) x 16 + (G / 64) x 4 + B / 64, each bin the share of the pixels counted.
Histogram histogram(const picture::Image& image);

// Half the sum of the bins' absolute differences: 0 for the same colours, 1 for none shared.
float distance(const Histogram& a, const Histogram& b);

// One flag a sample: flag i set means a cut between samples i and i + 1. A cut needs both
// histograms, a distance above 0.45, and at least 0.8 seconds since the last cut (or 0).
std::vector<bool> cuts(std::span<const double> times, std::span<const std::optional<Histogram>> histograms);

// First and last sample of a stretch between cuts.
struct Segment {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const Segment&) const = default;
};

// The segments the cut flags make, covering every sample in order.
std::vector<Segment> segments(const std::vector<bool>& cuts);

// A sample for the picture model to look at, and in which segment.
struct Look {
  std::size_t segment = 0;
  std::size_t sample = 0;
  bool operator==(const Look&) const = default;
};

// The samples to embed: each segment gets max(floor(span / step), 1) targets spread evenly
// over it, step 5 seconds, or more when the clip's segments would ask for more than 48 looks;
// each target takes the nearest sample of its segment (the earlier on a tie). A target is
// skipped when its sample is the last look's, when max(segments, 48) looks are taken, or when
// its picture is absent (`present` false).
std::vector<Look> plan_looks(std::span<const double> times, std::span<const Segment> segments,
                             const std::vector<bool>& present);

// The dot product over the shorter of the two lists.
float dot(std::span<const float> a, std::span<const float> b);

// The looks in groups of look indices: a look joins the previous look's group when both lie in
// one segment and their prints (the shorter one not empty) have a dot product of 0.8 or more.
std::vector<std::vector<std::size_t>> group_looks(std::span<const Look> looks, std::span<const vision::Print> prints);

// The groups merged in order: a group joins the last merged one when the mean prints of both
// exist, aren't empty and have a dot product above 0.92, across cuts too.
std::vector<std::vector<std::size_t>> merge_groups(const std::vector<std::vector<std::size_t>>& groups,
                                                   std::span<const vision::Print> prints);

// The samples of one shot, in order, and the mean print of its looks (none without a model).
struct ShotGroup {
  std::vector<std::size_t> samples;
  std::optional<vision::Print> print;
  bool operator==(const ShotGroup&) const = default;
};

// The shot groups of the looks, grouped and merged, in order: each with its looks' samples
// and their mean print.
std::vector<ShotGroup> groups_of_looks(std::span<const Look> looks, std::span<const vision::Print> prints);

// One shot group per segment, holding all its samples: the shots when there is no model.
std::vector<ShotGroup> groups_of_segments(std::span<const Segment> segments);

// Where a shot lies and its representative.
struct Span {
  double start = 0;
  double end = 0;
  double mid = 0;
  std::size_t rep = 0;  // sample index
  bool operator==(const Span&) const = default;
};

// Each shot from the midpoint between its neighbours' nearest samples (0 for the first, d for
// the last), never ending before it starts and never starting before 0; its representative
// the sample of the group nearest its middle, the earlier one in the group on a tie.
std::vector<Span> spans(std::span<const ShotGroup> groups, std::span<const double> times, double d);

// A shot this long or longer has its motion measured, and counts in the clip's shake.
inline constexpr double kMeasuredShot = 1.2;
// Only the first shots are measured; later ones count in the shake with a jitter of 0.
inline constexpr std::size_t kMeasuredShots = 30;

// What the shots ask of the tools and the model, given by the analysis.
struct ShotMakers {
  std::function<std::int64_t(std::size_t sample)> quality;  // of a sample's picture, 0 when absent
  std::function<Motion(double start)> motion;               // of the excerpt from `start`
  std::function<std::vector<Label>(const vision::Print&)> labels;  // empty: no labels
};

struct ShotList {
  std::vector<Shot> shots;
  float shake = 0;  // the mean jitter of the measured shots (see kMeasuredShot); 0 without any
};

// The shots of the groups, in order: span, quality of the representative, motion of the long
// shots (the excerpt from max(mid - 0.6, start, 0)), labels of the groups with a print, cut
// to kMostLabels. Fails with "stopped" when `stop` is raised before a shot.
quenwick_base::Result<ShotList> make_shots(std::span<const ShotGroup> groups, std::span<const double> times, double d,
                                           const ShotMakers& makers, const std::atomic<bool>& stop);

// The frame rate of ffprobe's r_frame_rate text ("30000/1001", "25", "0/0"): numerator over
// denominator, a denominator that isn't a number above 1 counting as 1; 0 for text that isn't
// a number.
double frame_rate(std::string_view text);

// Whether ffmpeg's volumedetect log reports a max_volume of -0.1 dB or more.
bool clipped(std::string_view log);

}  // namespace quenwick_sense::footage
