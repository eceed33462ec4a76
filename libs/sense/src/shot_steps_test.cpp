#include "quenwick_sense/shot_steps.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quenwick_sense::footage {
namespace {

using Prints = std::vector<vision::Print>;

TEST(ShotSteps, KeyFrameTimesFromTheShowinfoLog) {
  const std::string log =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/clips/A001.mov':\n"
      "[Parsed_showinfo_2 @ 0x55d0] n:   0 pts:      0 pts_time:0       duration:512 fmt:yuvj420p\n"
      "[Parsed_showinfo_2 @ 0x55d0] n:   1 pts:  12800 pts_time:1.5     duration:512\r\n"
      "[Parsed_showinfo_2 @ 0x55d0] n:   2 pts_time:   2.25\n"              // white space first, then the line's end
      "[Parsed_select_0 @ 0x55d0] pts_time:9\n"                             // another filter's line
      "[Parsed_showinfo_2 @ 0x55d0] n:   3 pts:N/A pts_time:N/A\n"           // no number
      "[Parsed_showinfo_2 @ 0x55d0] n:   4 pts_time:\n"                      // no word
      "[Parsed_showinfo_2 @ 0x55d0] n:   5 pts_time:3.5 x pts_time:4\n"      // the first one counts
      "[Parsed_showinfo_2 @ 0x55d0] n:   6 pts_time:-0.04 duration:512";     // without a final line end
  EXPECT_EQ(keyframes(log), (std::vector<double>{0, 1.5, 2.25, 3.5, -0.04}));
  EXPECT_EQ(keyframes(""), std::vector<double>{});
}

TEST(ShotSteps, RegularTimes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, std::vector<double>> cases[] = {
      {0, {0, 0, 0}},              // no length: three samples at the start
      {-5, {0, 0, 0}},
      {nan, {0, 0, 0}},
      {12, {2, 6, 10}},            // ceil(12 / 5) = 3
      {0.75, {0.13, 0.38, 0.63}},  // 0.125, 0.375 and 0.625 round away from zero
      {21, {2.1, 6.3, 10.5, 14.7, 18.9}},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(regular_times(d), want) << d;
  // At most 60 samples.
  const std::vector<double> long_clip = regular_times(3600);
  ASSERT_EQ(long_clip.size(), 60u);
  EXPECT_EQ(long_clip.front(), 30);
  EXPECT_EQ(long_clip.back(), 3570);
}

TEST(ShotSteps, HistogramsCountEveryThirdPixel) {
  // A 3 x 3 picture: pixels 0, 3 and 6 in raster order make its first column.
  picture::Image image{3, 3, {}};
  const std::uint8_t counted[3][3] = {{0, 0, 0}, {63, 64, 255}, {200, 128, 191}};
  for (int y = 0; y < 3; ++y) {
    image.rgb.insert(image.rgb.end(), counted[y], counted[y] + 3);
    for (int x = 1; x < 3; ++x) image.rgb.insert(image.rgb.end(), {255, 255, 255});  // never counted
  }
  Histogram want{};
  want[0] = 1.0f / 3;                 // black
  want[0 * 16 + 1 * 4 + 3] = 1.0f / 3;  // 63 stays in the first red bin, 64 opens the second green one
  want[3 * 16 + 2 * 4 + 2] = 1.0f / 3;
  EXPECT_EQ(histogram(image), want);

  // Two pixels: only the first counts. None: every bin 0.
  Histogram first{};
  first[63] = 1;
  EXPECT_EQ(histogram({2, 1, {255, 255, 255, 0, 0, 0}}), first);
  EXPECT_EQ(histogram({0, 0, {}}), Histogram{});
}

// A histogram of these bins and shares.
Histogram shares(std::initializer_list<std::pair<int, float>> bins) {
  Histogram h{};
  for (auto [bin, share] : bins) h[bin] = share;
  return h;
}

TEST(ShotSteps, CutsNeedADistanceAboveTheBarAndTimeSinceTheLastCut) {
  const Histogram red = shares({{48, 1}}), blue = shares({{3, 1}});
  // Exactly 0.45 apart is no cut; a little more is.
  const Histogram at_bar = shares({{48, 0.55f}, {3, 0.45f}}), past_bar = shares({{48, 0.54f}, {3, 0.46f}});
  ASSERT_EQ(distance(red, at_bar), 0.45f);
  EXPECT_EQ(distance(red, blue), 1.0f);
  EXPECT_EQ(distance(red, red), 0.0f);

  using Hs = std::vector<std::optional<Histogram>>;
  struct Case {
    const char* what;
    std::vector<double> times;
    Hs histograms;
    std::vector<bool> flags;
  };
  const Case cases[] = {
      {"at the bar", {0, 1, 2}, {red, at_bar, red}, {false, false, false}},
      {"past the bar", {0, 1, 2}, {red, past_bar, red}, {true, true, false}},
      // 0.5 s after the clip's start is too soon and 1.0 is not; 1.5 is too soon after that
      // cut, 1.8 exactly 0.8 after it is not, and 2.0 is too soon again.
      {"0.8 seconds apart", {0, 0.5, 1.0, 1.5, 1.8, 2.0}, {red, blue, red, blue, red, blue},
       {false, true, false, true, false, false}},
      {"a picture missing", {0, 1, 2, 3}, {red, std::nullopt, blue, blue}, {false, false, false, false}},
      {"one sample", {0}, {red}, {false}},
  };
  for (const Case& c : cases) EXPECT_EQ(cuts(c.times, c.histograms), c.flags) << c.what;
}

TEST(ShotSteps, SegmentsEndAtCutsAndTheLastSample) {
  EXPECT_EQ(segments(std::vector<bool>{false, true, false, true, false}),
            (std::vector<Segment>{{0, 1}, {2, 3}, {4, 4}}));
  EXPECT_EQ(segments(std::vector<bool>{false, false, false}), (std::vector<Segment>{{0, 2}}));
  EXPECT_EQ(segments(std::vector<bool>{true, true}), (std::vector<Segment>{{0, 0}, {1, 1}}));
  EXPECT_EQ(segments(std::vector<bool>{}), std::vector<Segment>{});
}

// Samples a second apart from 0 to `last`.
std::vector<double> seconds(int last) {
  std::vector<double> times;
  for (int t = 0; t <= last; ++t) times.push_back(t);
  return times;
}

TEST(ShotSteps, LooksArePlannedWithinTheBudget) {
  // 20 seconds: four targets 5 seconds apart, 2.5 lying between two samples (the earlier wins).
  std::vector<double> times = seconds(20);
  std::vector<bool> present(times.size(), true);
  std::vector<Segment> parts = {{0, 20}};
  EXPECT_EQ(plan_looks(times, parts, present), (std::vector<Look>{{0, 2}, {0, 7}, {0, 12}, {0, 17}}));
  // A sample without its picture is never looked at.
  present[7] = false;
  EXPECT_EQ(plan_looks(times, parts, present), (std::vector<Look>{{0, 2}, {0, 12}, {0, 17}}));

  // Two samples 20 seconds apart: the four targets take each sample twice, looked at once.
  EXPECT_EQ(plan_looks(std::vector<double>{0, 20}, std::vector<Segment>{{0, 1}}, std::vector<bool>{true, true}),
            (std::vector<Look>{{0, 0}, {0, 1}}));

  // 300 seconds would take 60 looks at 5 seconds: the step grows to 6.25 and gives 48.
  times = seconds(300);
  present.assign(times.size(), true);
  std::vector<Look> looks = plan_looks(times, std::vector<Segment>{{0, 300}}, present);
  ASSERT_EQ(looks.size(), 48u);
  EXPECT_EQ(looks.front().sample, 3u);  // 3.125
  EXPECT_EQ(looks.back().sample, 297u);  // 296.875

  // The same with ten one-sample segments behind it: every segment asks for a look at least,
  // 41 + 10 in all, and the looks stop at 48.
  for (int t = 301; t <= 310; ++t) times.push_back(t);
  present.assign(times.size(), true);
  parts = {{0, 300}};
  for (std::size_t s = 301; s <= 310; ++s) parts.push_back({s, s});
  looks = plan_looks(times, parts, present);
  ASSERT_EQ(looks.size(), 48u);
  EXPECT_EQ(looks[40].segment, 0u);
  EXPECT_EQ(looks[41], (Look{1, 301}));
  EXPECT_EQ(looks.back(), (Look{7, 307}));

  // More segments than 48: each gets its look.
  times = seconds(59);
  present.assign(times.size(), true);
  parts.clear();
  for (std::size_t s = 0; s < times.size(); ++s) parts.push_back({s, s});
  EXPECT_EQ(plan_looks(times, parts, present).size(), 60u);
}

TEST(ShotSteps, LooksGroupWithinASegmentAndGroupsMergeAcrossCuts) {
  // (0.8, 0.6) is exactly 0.8 from (1, 0) and joins it; (0, 1) is 0.6 from that.
  const Prints prints = {{1, 0}, {0.8f, 0.6f}, {0, 1}, {0, 1}, {}, {}};
  const std::vector<Look> looks = {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}};
  // Look 3 is like look 2 but lies in the next segment; looks without a print stand alone.
  EXPECT_EQ(group_looks(looks, prints), (std::vector<std::vector<std::size_t>>{{0, 1}, {2}, {3}, {4}, {5}}));

  // Mean prints exactly 0.92 apart stay apart; above it they merge, across a cut too.
  const float y = std::sqrt(1 - 0.92f * 0.92f);
  const Prints apart = {{1, 0}, {0.92f, y}};
  ASSERT_EQ(dot(*vision::mean_print(std::span(apart).first(1)), *vision::mean_print(std::span(apart).last(1))), 0.92f);
  const std::vector<std::vector<std::size_t>> two = {{0}, {1}};
  EXPECT_EQ(merge_groups(two, apart), two);
  const Prints close = {{1, 0}, {0.93f, std::sqrt(1 - 0.93f * 0.93f)}};
  EXPECT_EQ(merge_groups(two, close), (std::vector<std::vector<std::size_t>>{{0, 1}}));
  // A group whose print is empty merges with nothing.
  EXPECT_EQ(merge_groups(two, Prints{{1, 0}, {}}), two);

  // The shot groups: the samples of their looks and their mean print; segments 0 and 1 merged.
  const std::vector<Look> three = {{0, 2}, {0, 4}, {1, 9}};
  const Prints alike = {{1, 0}, {1, 0}, {0.99f, std::sqrt(1 - 0.99f * 0.99f)}};
  const std::vector<ShotGroup> groups = groups_of_looks(three, alike);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].samples, (std::vector<std::size_t>{2, 4, 9}));
  EXPECT_EQ(groups[0].print, vision::mean_print(alike));

  EXPECT_EQ(groups_of_segments(std::vector<Segment>{{0, 2}, {3, 3}}),
            (std::vector<ShotGroup>{{{0, 1, 2}, std::nullopt}, {{3}, std::nullopt}}));
}

TEST(ShotSteps, ShotsMeetHalfWayBetweenTheirSamples) {
  struct Case {
    const char* what;
    std::vector<double> times;
    std::vector<std::vector<std::size_t>> groups;
    double d;
    std::vector<Span> want;
  };
  const Case cases[] = {
      // mid 0.75 is nearest 1; mid 2.5 lies between 2 and 3: the earlier wins.
      {"three shots", {0, 1, 2, 3, 4}, {{0, 1}, {2, 3}, {4}}, 5,
       {{0, 1.5, 0.75, 1}, {1.5, 3.5, 2.5, 2}, {3.5, 5, 4.25, 4}}},
      // The group's order decides a tie, not the sample's number.
      {"tie in the group's order", {0, 1, 2}, {{2, 0}}, 2, {{0, 2, 1, 2}}},
      // Times out of order: a shot never ends before it starts.
      {"end before start", {0, 5, 1, 2}, {{0, 1}, {2}, {3}}, 4, {{0, 3, 1.5, 0}, {3, 3, 3, 2}, {1.5, 4, 2.75, 3}}},
      // Times before 0: the start is held at 0 once the end is known.
      {"before the clip", {-2, -1}, {{0}, {1}}, 1, {{0, 0, 0, 0}, {0, 1, 0.5, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<ShotGroup> groups;
    for (const auto& samples : c.groups) groups.push_back({samples, std::nullopt});
    EXPECT_EQ(spans(groups, c.times, c.d), c.want) << c.what;
  }
}

// Shot makers that note what they were asked.
struct Recorder {
  std::vector<double> excerpts;
  std::size_t labelled = 0;
  float jitter = 2;
  ShotMakers makers() {
    ShotMakers m;
    m.quality = [](std::size_t sample) { return static_cast<std::int64_t>(sample * 10); };
    m.motion = [this](double start) {
      excerpts.push_back(start);
      return Motion{"pan", jitter};
    };
    m.labels = [this](const vision::Print&) {
      ++labelled;
      std::vector<Label> ten;
      for (int i = 0; i < 10; ++i) ten.push_back({"k" + std::to_string(i), 1.0f - 0.05f * i});
      return ten;
    };
    return m;
  }
};

TEST(ShotSteps, ShotsOfAtLeastTheMeasuredLengthAreMeasured) {
  const std::atomic<bool> go{false};
  const std::vector<double> times = {0.5};
  const std::vector<ShotGroup> one = {{{0}, std::nullopt}};
  for (const auto& [d, measured] : {std::pair{1.2, true}, std::pair{1.19, false}}) {
    Recorder r;
    auto list = make_shots(one, times, d, r.makers(), go);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->shots.size(), 1u);
    const Shot& shot = list->shots[0];
    EXPECT_EQ(shot, (Shot{0, d, 0.5, measured ? "pan" : "", 0, {}})) << d;
    // The excerpt starts 0.6 before the middle, never before the shot.
    EXPECT_EQ(r.excerpts, measured ? std::vector<double>{0} : std::vector<double>{}) << d;
    EXPECT_EQ(list->shake, measured ? 2.0f : 0.0f) << d;
    EXPECT_EQ(r.labelled, 0u) << "a group without a print has no labels";
  }
}

TEST(ShotSteps, OnlyTheFirstThirtyShotsAreMeasured) {
  // 31 shots of 3 seconds, one sample each.
  std::vector<double> times;
  std::vector<ShotGroup> groups;
  for (std::size_t k = 0; k < 31; ++k) {
    times.push_back(3.0 * k);
    groups.push_back({{k}, vision::Print{1, 0}});
  }
  Recorder r;
  const std::atomic<bool> go{false};
  auto list = make_shots(groups, times, 91.5, r.makers(), go);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->shots.size(), 31u);
  ASSERT_EQ(r.excerpts.size(), 30u);
  EXPECT_DOUBLE_EQ(r.excerpts[0], 0.15);  // the first shot: 0 to 1.5
  EXPECT_DOUBLE_EQ(r.excerpts[1], 2.4);  // 1.5 to 4.5
  EXPECT_EQ(list->shots[29].motion, "pan");
  EXPECT_EQ(list->shots[30].motion, "");
  EXPECT_EQ(list->shots[30].end, 91.5);
  // The 31st shot counts in the shake with a jitter of 0.
  EXPECT_FLOAT_EQ(list->shake, 2.0f * 30 / 31);
  // Every group has a print: each gets the first six of the tagger's ten labels.
  EXPECT_EQ(r.labelled, 31u);
  for (const Shot& shot : list->shots) {
    ASSERT_EQ(shot.labels.size(), kMostLabels);
    EXPECT_EQ(shot.labels.front(), (Label{"k0", 1.0f}));
    EXPECT_EQ(shot.labels.back().keyword, "k5");
  }
  EXPECT_EQ(list->shots[7].quality, 70);
  EXPECT_EQ(list->shots[7].rep, 21);
}

TEST(ShotSteps, ARaisedStopFlagStopsTheShots) {
  Recorder r;
  const std::atomic<bool> stop{true};
  auto list = make_shots(std::vector<ShotGroup>{{{0}, std::nullopt}}, std::vector<double>{0}, 5, r.makers(), stop);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "stopped");
  EXPECT_TRUE(r.excerpts.empty());
}

TEST(ShotSteps, FrameRatesAsFfprobePrintsThem) {
  const std::pair<std::string_view, double> cases[] = {
      {"30000/1001\n", 30000.0 / 1001}, {"0/0", 0}, {"25", 25}, {"120000/1001", 120000.0 / 1001},
      {" 25/1 \n", 25}, {"24/0", 24}, {"24/1/2", 24},  // a denominator that isn't a number counts as 1
      {"N/A", 0}, {"x/2", 0}, {"", 0}, {"29.97", 29.97},
  };
  for (const auto& [text, want] : cases) EXPECT_DOUBLE_EQ(frame_rate(text), want) << text;
}

TEST(ShotSteps, ClippedSoundFromTheVolumeLog) {
  const std::pair<std::string_view, bool> cases[] = {
      {"[Parsed_volumedetect_0 @ 0x5] max_volume: -0.1 dB\n", true},
      {"[Parsed_volumedetect_0 @ 0x5] max_volume: -0.2 dB\n", false},
      {"[Parsed_volumedetect_0 @ 0x5] max_volume: 0.0 dB\n", true},
      {"[Parsed_volumedetect_0 @ 0x5] mean_volume: 0.0 dB\nmax_volume: -6.0 dB", false},
      {"max_volume: nan dB\nmax_volume: -0.05 dB\n", true},  // the first line that parses counts
      {"max_volume:-0.1dB", true},
      {"", false},
  };
  for (const auto& [log, want] : cases) EXPECT_EQ(clipped(log), want) << log;
}

}  // namespace
}  // namespace quenwick_sense::footage
