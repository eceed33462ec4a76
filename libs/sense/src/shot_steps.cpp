/*
 * Turns sampled moments of a clip into a list of shots. Sample times come from a log or at regular
 * steps; a jump between neighbouring colour histograms marks a cut, and cuts split the samples
 * into segments. These become groups either directly or by way of looks, chosen samples whose
 * prints are compared and joined when alike. spans() gives each group its stretch of the clip, and
 * make_shots has the caller's functions measure it. Segments, looks and shot groups hold indexes
 * into `times`, while the groups inside group_looks and merge_groups hold indexes into the looks
 * and their prints.
 */
#include "quenwick_sense/shot_steps.hpp"

#include <algorithm>
#include <cmath>

#include "quenwick_base/ascii.hpp"

namespace quenwick_sense::footage {
namespace {

using quenwick_base::decimal_of;
using quenwick_base::kAsciiSpace;
using quenwick_base::trim;

// On the scale of distance(), where 0 means equal histograms and 1 means no colours in common.
constexpr float kCutDistance = 0.45f;
constexpr double kLeastBetweenCuts = 0.8;
constexpr double kLookEvery = 5.0;      // seconds between looks in a segment
constexpr std::size_t kLooks = 48;      // about this many looks a clip
constexpr float kSameGroup = 0.8f;      // a look joins its neighbour's group at this dot product
constexpr float kSameShot = 0.92f;      // groups merge above this dot product of their means

// Calls `line` for each line of the text, without its line break (LF or CR LF).
template <class F>
void for_each_line(std::string_view text, F&& line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    if (one.ends_with('\r')) one.remove_suffix(1);
    line(one);
    // Needed for a last line without a break: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The sample of [first, last] whose time is nearest the target; the earlier one on a tie.
std::size_t nearest(std::span<const double> times, std::size_t first, std::size_t last, double target) {
  std::size_t best = first;
  for (std::size_t i = first + 1; i <= last; ++i)
    if (std::fabs(times[i] - target) < std::fabs(times[best] - target)) best = i;
  return best;
}

std::optional<vision::Print> mean_of(const std::vector<std::size_t>& looks, std::span<const vision::Print> prints) {
  std::vector<vision::Print> chosen;
  chosen.reserve(looks.size());
  for (std::size_t look : looks) chosen.push_back(prints[look]);
  return vision::mean_print(chosen);
}

}  // namespace

// Reads the times that ffmpeg's showinfo filter logs, in log order. Lines from elsewhere and times
// that don't parse are passed over.
std::vector<double> keyframes(std::string_view log) {
  std::vector<double> times;
  for_each_line(log, [&](std::string_view line) {
    constexpr std::string_view kTime = "pts_time:";
    const std::size_t at = line.find(kTime);
    if (at == std::string_view::npos || line.find("Parsed_showinfo") == std::string_view::npos) return;
    std::string_view word = line.substr(at + kTime.size());
    // The value may be padded with blanks. If nothing else follows, the search gives npos, and the
    // min turns that into an empty word.
    word.remove_prefix(std::min(word.find_first_not_of(kAsciiSpace), word.size()));
    word = word.substr(0, word.find_first_of(kAsciiSpace));
    if (const auto time = decimal_of(word)) times.push_back(*time);
  });
  return times;
}

// One time for every 5 seconds, at least 3 and at most 60, each in the middle of an equal part of
// the clip. For 12 seconds that is three parts of 4, so 2, 6 and 10.
std::vector<double> regular_times(double d) {
  const double wanted = std::ceil(d / 5.0);
  // The negated comparison also sends a NaN to 3, and large values are caught before the cast,
  // which would be undefined for them.
  const std::size_t n = !(wanted >= 3) ? 3 : wanted > 60 ? 60 : static_cast<std::size_t>(wanted);
  const double length = std::isfinite(d) && d > 0 ? d : 0.0;
  std::vector<double> times;
  for (std::size_t i = 0; i < n; ++i)
    times.push_back(std::round((static_cast<double>(i) + 0.5) * length / static_cast<double>(n) * 100.0) / 100.0);
  return times;
}

Histogram histogram(const picture::Image& image) {
  Histogram bins{};
  const std::size_t pixels = image.rgb.size() / 3;
  std::size_t counted = 0;
  // Looks at every third pixel only, so the sum is divided by `counted` and not by `pixels`: ten
  // pixels give four counted.
  for (std::size_t i = 0; i < pixels; i += 3, ++counted) {
    const std::uint8_t* p = image.rgb.data() + i * 3;
    // Each channel falls into one of four levels, which makes 64 bins: (200, 100, 30) goes to 3 x
    // 16 + 1 x 4 + 0 = 52.
    ++bins[(p[0] / 64) * 16 + (p[1] / 64) * 4 + p[2] / 64];
  }
  const float divisor = counted ? static_cast<float>(counted) : 1.0f;
  for (float& bin : bins) bin /= divisor;
  return bins;
}

// Half the summed differences, because a pixel that changes bins is counted twice, once where it
// leaves and once where it arrives.
float distance(const Histogram& a, const Histogram& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return sum / 2;
}

// A true flag at i means that sample i is the last before a cut. Needs a histogram entry for each
// time; where either neighbour has none, no cut is set between them.
std::vector<bool> cuts(std::span<const double> times, std::span<const std::optional<Histogram>> histograms) {
  std::vector<bool> flags(times.size(), false);
  double last_cut = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (!histograms[i - 1] || !histograms[i]) continue;
    // The gap is measured from the last accepted cut, or from 0 at first, so a change within the
    // first 0.8 seconds isn't a cut. After a cut at 2.0 a change at 2.5 is ignored and one at 3.0
    // counts.
    if (distance(*histograms[i - 1], *histograms[i]) > kCutDistance && times[i] - last_cut >= kLeastBetweenCuts) {
      flags[i - 1] = true;
      last_cut = times[i];
    }
  }
  return flags;
}

// The segments cover all samples without gaps: flags 0, 1, 0, 0 give {0, 1} and {2, 3}. The last
// sample closes its segment whether or not it is flagged.
std::vector<Segment> segments(const std::vector<bool>& cuts) {
  std::vector<Segment> out;
  std::size_t first = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    if (i + 1 == cuts.size() || cuts[i]) {
      out.push_back({first, i});
      first = i + 1;
    }
  }
  return out;
}

std::vector<Look> plan_looks(std::span<const double> times, std::span<const Segment> segments,
                             const std::vector<bool>& present) {
  // A count of whole steps, never below 1 (a span that isn't a number counts as 0).
  auto steps = [](double span, double step) {
    const double whole = std::floor(span / step);
    return whole >= 1 ? static_cast<std::size_t>(std::min(whole, 1e9)) : std::size_t{1};
  };
  std::size_t budget = 0;
  for (const Segment& s : segments) budget += steps(times[s.last] - times[s.first], kLookEvery);
  // Over budget, the step grows in proportion. One segment of 600 seconds would take 120 looks, so
  // the step becomes 120 x 5 / 48 = 12.5 and 48 looks remain.
  const double step = budget <= kLooks ? kLookEvery : static_cast<double>(budget) * kLookEvery / kLooks;
  // Each segment plans at least one look, so with more than 48 segments their number is the limit.
  const std::size_t most = std::max(segments.size(), kLooks);

  std::vector<Look> looks;
  for (std::size_t number = 0; number < segments.size(); ++number) {
    const Segment& s = segments[number];
    const double span = times[s.last] - times[s.first];
    const std::size_t k = steps(span, step);
    for (std::size_t j = 0; j < k; ++j) {
      const double target = times[s.first] + (static_cast<double>(j) + 0.5) * span / static_cast<double>(k);
      const std::size_t sample = nearest(times, s.first, s.last, target);
      // Where samples are sparse, two targets can have the same nearest one. With ascending times
      // the repeats come in a row, so comparing with the last look is enough.
      if ((!looks.empty() && looks.back().sample == sample) || looks.size() >= most || !present[sample]) continue;
      looks.push_back({number, sample});
    }
  }
  return looks;
}

float dot(std::span<const float> a, std::span<const float> b) {
  float sum = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += a[i] * b[i];
  return sum;
}

// Each look is compared with the one just before it, not with the whole group, so a slow change
// can stay in one group. A new segment or an empty print starts a new group, and so does the first
// look, which is why groups.back() is there when needed.
std::vector<std::vector<std::size_t>> group_looks(std::span<const Look> looks, std::span<const vision::Print> prints) {
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < looks.size(); ++i) {
    const bool joins = i > 0 && looks[i].segment == looks[i - 1].segment &&
                       std::min(prints[i].size(), prints[i - 1].size()) > 0 && dot(prints[i], prints[i - 1]) >= kSameGroup;
    if (joins) groups.back().push_back(i);
    else groups.push_back({i});
  }
  return groups;
}

// Joins neighbouring groups only, even across a cut, so two like groups with a different one
// between them stay apart. The mean of the growing group is taken afresh for each comparison.
std::vector<std::vector<std::size_t>> merge_groups(const std::vector<std::vector<std::size_t>>& groups,
                                                   std::span<const vision::Print> prints) {
  std::vector<std::vector<std::size_t>> merged;
  for (const std::vector<std::size_t>& group : groups) {
    if (!merged.empty()) {
      const auto last = mean_of(merged.back(), prints);
      const auto next = mean_of(group, prints);
      if (last && next && !last->empty() && !next->empty() && dot(*last, *next) > kSameShot) {
        merged.back().insert(merged.back().end(), group.begin(), group.end());
        continue;
      }
    }
    merged.push_back(group);
  }
  return merged;
}

std::vector<ShotGroup> groups_of_looks(std::span<const Look> looks, std::span<const vision::Print> prints) {
  std::vector<ShotGroup> out;
  for (const std::vector<std::size_t>& group : merge_groups(group_looks(looks, prints), prints)) {
    ShotGroup shot;
    // Here the indexes into the looks become indexes into `times`.
    for (std::size_t look : group) shot.samples.push_back(looks[look].sample);
    shot.print = mean_of(group, prints);
    out.push_back(std::move(shot));
  }
  return out;
}

// These groups carry no print, so make_shots gives their shots no labels.
std::vector<ShotGroup> groups_of_segments(std::span<const Segment> segments) {
  std::vector<ShotGroup> out;
  for (const Segment& s : segments) {
    ShotGroup shot;
    for (std::size_t i = s.first; i <= s.last; ++i) shot.samples.push_back(i);
    out.push_back(std::move(shot));
  }
  return out;
}

// Needs at least one sample in each group. Neighbours meet halfway between their nearest samples,
// the first span starts at 0 and the last ends at d. With samples at 1, 3 and 5, 8 and d = 10 the
// spans are 0 to 4 and 4 to 10; the second has its middle at 7, so the sample at 8 represents it.
std::vector<Span> spans(std::span<const ShotGroup> groups, std::span<const double> times, double d) {
  auto lo = [&](std::size_t k) { return *std::min_element(groups[k].samples.begin(), groups[k].samples.end()); };
  auto hi = [&](std::size_t k) { return *std::max_element(groups[k].samples.begin(), groups[k].samples.end()); };
  std::vector<Span> out;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    Span s;
    s.start = k == 0 ? 0.0 : (times[hi(k - 1)] + times[lo(k)]) / 2;
    s.end = k + 1 == groups.size() ? d : (times[hi(k)] + times[lo(k + 1)]) / 2;
    // If d lies before the last boundary, the last span gets no length instead of a negative one.
    s.end = std::max(s.end, s.start);
    s.start = std::max(s.start, 0.0);
    s.mid = (s.start + s.end) / 2;
    s.rep = groups[k].samples.front();
    for (std::size_t sample : groups[k].samples)
      if (std::fabs(times[sample] - s.mid) < std::fabs(times[s.rep] - s.mid)) s.rep = sample;
    out.push_back(s);
  }
  return out;
}

quenwick_base::Result<ShotList> make_shots(std::span<const ShotGroup> groups, std::span<const double> times, double d,
                                           const ShotMakers& makers, const std::atomic<bool>& stop) {
  ShotList list;
  std::vector<float> jitters;
  const std::vector<Span> where = spans(groups, times, d);
  for (std::size_t k = 0; k < where.size(); ++k) {
    // Checked before the work on each shot; a stop drops the shots already made and comes back as
    // an error.
    if (stop.load(std::memory_order_relaxed)) return std::unexpected("stopped");
    const Span& s = where[k];
    Shot shot{s.start, s.end, times[s.rep], {}, makers.quality(s.rep), {}};
    if (s.end - s.start >= kMeasuredShot) {
      Motion motion;
      // Begins half of kMeasuredShot before the middle. The shot is at least that long, so this
      // doesn't fall before its start except by rounding, which the max takes care of.
      if (k < kMeasuredShots) motion = makers.motion(std::max({s.mid - kMeasuredShot / 2, s.start, 0.0}));
      shot.motion = std::move(motion.label);
      jitters.push_back(motion.jitter);
    }
    if (groups[k].print && makers.labels) {
      shot.labels = makers.labels(*groups[k].print);
      if (shot.labels.size() > kMostLabels) shot.labels.resize(kMostLabels);
    }
    list.shots.push_back(std::move(shot));
  }
  if (!jitters.empty()) {
    float sum = 0;
    for (float j : jitters) sum += j;
    list.shake = sum / static_cast<float>(jitters.size());
  }
  return list;
}

// Takes a plain number or a fraction: "30000/1001" gives about 29.97. Unreadable text gives 0, and
// a denominator that is unreadable or not above 1 counts as 1, so "0/0" gives 0 without a division
// by zero.
double frame_rate(std::string_view text) {
  text = trim(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return decimal_of(text).value_or(0.0);
  const double numerator = decimal_of(text.substr(0, slash)).value_or(0.0);
  const std::optional<double> denominator = decimal_of(text.substr(slash + 1));
  return numerator / (denominator && *denominator > 1 ? *denominator : 1.0);
}

// Looks for a peak of -0.1 dB or more after "max_volume:", so "-0.1 dB" counts and "-3.2 dB"
// doesn't. One such line settles it: the rest are skipped, so that a quieter one can't reset the
// answer.
bool clipped(std::string_view log) {
  bool loud = false;
  for_each_line(log, [&](std::string_view line) {
    constexpr std::string_view kVolume = "max_volume:";
    const std::size_t at = line.find(kVolume);
    if (loud || at == std::string_view::npos) return;
    const std::string_view rest = trim(line.substr(at + kVolume.size()));
    const std::optional<double> db = decimal_of(trim(rest.substr(0, rest.find("dB"))));
    loud = db && *db >= -0.1;
  });
  return loud;
}

}  // namespace quenwick_sense::footage
