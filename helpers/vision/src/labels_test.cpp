/*
 * Tests the labels command through the whole command line, along with parseMin and round3 on their
 * own. The fixture writes a real JPEG into a temporary folder and passes its fake engines by
 * reference, so a test sets the labels or a failure beforehand, runs a command line, then compares
 * status and both output streams and can read how often the classifier was asked.
 */
#include "labels.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run_in_process.hpp"

namespace quenwick_vision {
namespace {

namespace fs = std::filesystem;
using testing::runInProcess;

// Answers the labels it was given, in their order, and counts its pictures.
class ListedLabels final : public Classifier {
 public:
  std::vector<Observation> labels;
  std::string failure;
  int pictures = 0;
  std::expected<std::vector<Observation>, std::string> classify(const Picture&) override {
    ++pictures;
    // An empty failure text means success, so a test that sets only labels gets them back.
    if (!failure.empty()) return std::unexpected(failure);
    return labels;
  }
};

class NoFaces final : public FaceDetector {
 public:
  std::expected<std::vector<FaceBox>, std::string> detect(const Picture&) override { return std::vector<FaceBox>{}; }
};

class Labels : public ::testing::Test {
 protected:
  testing::Ran classify(std::vector<std::string> rest) {
    // runInProcess puts the program name in front of this, so the word lands in args[1], where run
    // looks for it.
    rest.insert(rest.begin(), "classify");
    return runInProcess(rest, {labels_, faces_});
  }
  quenwick_base::testing::TempDir dir_{"vision-labels"};
  // Must stay below dir_: members are initialised in declaration order, and this one writes into
  // that folder.
  fs::path picture_ = testing::write_jpeg(dir_ / "frame.jpg", testing::flat(16, 12));
  ListedLabels labels_;
  NoFaces faces_;
};

TEST(ParseMin, OnlyAWholeNumberCountsElseThreeTenths) {
  const std::pair<std::optional<std::string_view>, float> cases[] = {
      {std::nullopt, 0.3f}, {"", 0.3f}, {"abc", 0.3f}, {" 0.5", 0.3f}, {"0.5x", 0.3f}, {"0.5 ", 0.3f},
      {"0", 0.0f},          {"0.5", 0.5f}, {"1e-1", 0.1f}, {"1", 1.0f},
  };
  for (const auto& [text, min] : cases) EXPECT_EQ(parseMin(text), min) << (text ? std::string(*text) : "(none)");
}

TEST(Round3, HalvesGoAwayFromZero) {
  // A double whose thousandfold is exactly 12.5.
  double half = 0.0125;
  while (half * 1000 < 12.5) half = std::nextafter(half, 1.0);
  while (half * 1000 > 12.5) half = std::nextafter(half, 0.0);
  // 12.5 must be hit exactly, or the checks below would not test a tie. Away from zero it becomes
  // 13, hence 0.013; rounding to even would give 0.012.
  ASSERT_EQ(half * 1000, 12.5);
  EXPECT_EQ(round3(half), 0.013);
  EXPECT_EQ(round3(-half), -0.013);
  EXPECT_EQ(round3(0.9994), 0.999);
  EXPECT_EQ(round3(0.0004), 0.0);
}

TEST_F(Labels, KeptAtOrAboveTheMinimumHighestFirstTiesInTheClassifiersOrder) {
  // With no minimum given, 0.3 applies: sky at 0.29 falls out, while outdoor is the same float as
  // the default and stays.
  labels_.labels = {{"grass", 0.5f}, {"golden_retriever", 0.875f}, {"dog", 0.5f}, {"sky", 0.29f}, {"outdoor", 0.3f}};
  auto ran = classify({picture_.string()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            R"({"labels":[{"confidence":0.875,"label":"golden retriever"},{"confidence":0.5,"label":"grass"},)"
            R"({"confidence":0.5,"label":"dog"},{"confidence":0.3,"label":"outdoor"}]})"
            "\n");
  EXPECT_EQ(ran.err, "");

  // Above every confidence: nothing, and still a success.
  ran = classify({picture_.string(), "0.9"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "{\"labels\":[]}\n");
}

TEST_F(Labels, ZeroKeepsEveryLabelUpToTwentyFive) {
  // Confidence rises with the index, the reverse of the expected order. Of 30 labels the top 25
  // are 29 down to 5.
  for (int i = 0; i < 30; ++i) labels_.labels.push_back({"label_" + std::to_string(i), 0.01f * static_cast<float>(i)});
  auto ran = classify({picture_.string(), "0"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  auto labels = nlohmann::json::parse(ran.out)["labels"];
  ASSERT_EQ(labels.size(), 25u);
  EXPECT_EQ(labels.front()["label"], "label 29");
  EXPECT_EQ(labels.back()["label"], "label 5");
  // The float nearest 0.29 differs from the double 0.29 once widened; this equality holds because
  // round3 works on the double.
  EXPECT_EQ(labels.front()["confidence"], 0.29);
}

TEST_F(Labels, UnreadablePicturesAndFailedClassifiersSayWhyOnStandardError) {
  testing::write_jpeg(dir_ / "empty.jpg", testing::flat(0, 0));
  quenwick_base::testing::write_file(dir_ / "notes.jpg", "not a picture");
  for (const std::string& path : std::vector<std::string>{"missing.jpg", (dir_ / "notes.jpg").string(), (dir_ / "empty.jpg").string(), dir_.path().string()}) {
    auto ran = classify({path});
    EXPECT_EQ(ran.status, 2) << path;
    EXPECT_EQ(ran.err, "cannot read image: " + path + "\n");
    EXPECT_EQ(ran.out, "");
  }
  // All four paths failed while loading, before the classifier was asked.
  EXPECT_EQ(labels_.pictures, 0);

  labels_.failure = "the request failed";
  auto ran = classify({picture_.string()});
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.err, "Vision: the request failed\n");

  NoLabeller none;
  ran = runInProcess({"classify", picture_.string()}, {none, faces_});
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.err,
            "Vision: this computer has no built-in picture labeller. On-device keywords need the on-device picture "
            "model; Gemini can tag meanwhile.\n");
}

}  // namespace
}  // namespace quenwick_vision
