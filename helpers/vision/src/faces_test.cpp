/*
 * Tests the `faces` command and the two functions behind its prints. Most command tests use a
 * detector that returns boxes set by the test, so the coordinates and the size limit are checked
 * without a real face; the others use the OpenCV cascade on a portrait and a blank picture. Those
 * tests run the whole command in process and look at its status and output, while `printCrop` and
 * `featurePrint` are also called directly.
 */
#include "faces.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "picture_files.hpp"
#include "quenwick_image/image.hpp"
#include "run_in_process.hpp"

namespace quenwick_vision {
namespace {

namespace fs = std::filesystem;
using testing::runInProcess;

// Gives the boxes it was handed and keeps the size of the picture it saw.
class ListedFaces final : public FaceDetector {
 public:
  std::vector<FaceBox> boxes;
  // Overwritten at each call, so a test can tell how the picture was decoded.
  std::uint32_t width = 0, height = 0;
  std::expected<std::vector<FaceBox>, std::string> detect(const Picture& picture) override {
    width = picture.width;
    height = picture.height;
    return boxes;
  }
};

class Faces : public ::testing::Test {
 protected:
  // Inside the fixture this hides the function of the same name, so the tests go through the
  // command's arguments and see what a user would see.
  testing::Ran faces(FaceDetector& detector, const fs::path& path) {
    return runInProcess({"faces", path.string()}, {labels_, detector});
  }
  static nlohmann::json list(const testing::Ran& ran) { return nlohmann::json::parse(ran.out)["faces"]; }
  // Euclidean distance; both prints must have the same length, as the loop runs over the first
  // one's.
  static double distance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
  }

  quenwick_base::testing::TempDir dir_{"vision-faces"};
  NoLabeller labels_;
  // Building this only stores the path. GoogleTest makes a new fixture for each test, so the
  // cascade is read just in those that run it.
  CascadeDetector cascade_{QUENWICK_FACE_CASCADE};
};

TEST(PrintCrop, WidenedByAFifthOnEverySideAndKeptInsideThePicture) {
  struct Case {
    const char* what;
    FaceBox box;  // bottom-left origin
    PixelRect crop;
  };
  // In the first case the left edge is 0.2503 - 0.05 = 0.2003, floored to 200, and the right edge
  // 0.5503, raised to 551, hence 351 pixels. The odd fractions keep edges off whole pixels so that
  // rounding outwards shows.
  const Case cases[] = {
      {"inside, outward to whole pixels", {0.2503, 0.4997, 0.25, 0.25}, {200, 200, 351, 351}},
      {"at the left and top edges", {0.01, 0.7403, 0.25, 0.25}, {0, 0, 350, 350}},
      {"at the right and bottom edges", {0.7497, 0.0, 0.2503, 0.2497}, {699, 700, 301, 300}},
      {"larger than the picture", {-0.5, -0.5, 2.0, 2.0}, {0, 0, 1000, 1000}},
  };
  for (const auto& c : cases) EXPECT_EQ(printCrop(c.box, 1.0 - c.box.y - c.box.h, 1000, 1000), c.crop) << c.what;
}

TEST_F(Faces, ACropUnderThirtyTwoPixelsEitherWayHasNoPrint) {
  ListedFaces whole;
  // Widening can't take it past the edges, so the picture's own size decides about the print.
  whole.boxes = {{0.0, 0.0, 1.0, 1.0}};  // the crop is the whole picture
  struct Case {
    std::uint32_t width, height;
    bool printed;
  };
  // 31 is tried once as the width and once as the height, because either one alone must be enough
  // to drop the print.
  for (const Case c : {Case{32, 32, true}, Case{31, 40, false}, Case{40, 31, false}, Case{33, 32, true}}) {
    const auto path = testing::write_jpeg(dir_ / "face.jpg", quenwick_image::testing::gradient(c.width, c.height));
    auto ran = faces(whole, path);
    ASSERT_EQ(ran.status, 0) << ran.err;
    auto face = list(ran).at(0);
    EXPECT_EQ(face.contains("print"), c.printed) << c.width << "x" << c.height;
    EXPECT_EQ(face["x"], 0.0);
    EXPECT_EQ(face["y"], 0.0);
    EXPECT_EQ(face["w"], 1.0);
  }
}

TEST_F(Faces, BoxesAreMeasuredFromTheTopOfTheStoredPixelsRounded) {
  ListedFaces listed;
  listed.boxes = {{0.12345, 0.6, 0.2, 0.3}, {0.5, 0.0625, 0.1, 0.1}};
  // Stored 60 x 40 and tagged to be shown turned a quarter: analysed as stored.
  const auto path = testing::write_jpeg(dir_ / "turned.jpg", quenwick_image::testing::gradient(60, 40),
                                        {testing::orientation_segment(6)});
  auto ran = faces(listed, path);
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Applying the orientation tag would have given 40 x 60.
  EXPECT_EQ(listed.width, 60u);
  EXPECT_EQ(listed.height, 40u);
  auto found = list(ran);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["x"], 0.123);
  EXPECT_EQ(found[0]["y"], 0.1);  // 1 - 0.6 - 0.3
  EXPECT_EQ(found[0]["w"], 0.2);
  EXPECT_EQ(found[0]["h"], 0.3);
  // 1 - 0.0625 - 0.1 is 0.8375, rounded to three decimals.
  EXPECT_EQ(found[1]["y"], 0.838);
  // Even widened, its crop is only 10 x 7 pixels, far under the limit of 32.
  EXPECT_FALSE(found[1].contains("print")) << "a 6 x 4 pixel face is too small to print";

  // A HEIC is read through the same image tool.
  const std::string heic = quenwick_image::testing::heic(quenwick_image::testing::gradient(64, 48));
  // The JPEG checks above have already run by now, so skipping gives up only the HEIC part.
  if (heic.empty()) GTEST_SKIP() << "this libheif can't write HEVC";
  quenwick_base::testing::write_file(dir_ / "phone.heic", heic);
  ran = faces(listed, dir_ / "phone.heic");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(listed.width, 64u);
  EXPECT_EQ(listed.height, 48u);
}

TEST_F(Faces, TheCascadeFindsThePortraitsFaceAndItsLikenessSurvivesRescaling) {
  // A missing portrait fails the test instead of skipping it, so the real detector can't go
  // untested unnoticed.
  if (testing::portrait().empty()) FAIL() << testing::kNoPortrait;
  auto ran = faces(cascade_, testing::portrait());
  ASSERT_EQ(ran.status, 0) << ran.err;
  auto found = list(ran);
  // Exactly one, so a false find elsewhere in the picture fails too.
  ASSERT_EQ(found.size(), 1u) << ran.out.substr(0, 400);
  // The astronaut's face lies right of the middle, in the upper half.
  EXPECT_GT(found[0]["x"].get<double>(), 0.3);
  EXPECT_LT(found[0]["y"].get<double>(), 0.4);
  const auto print = found[0]["print"].get<std::vector<double>>();
  // 6 x 6 cells with 59 counts each.
  ASSERT_EQ(print.size(), 2124u);
  double norm = 0;
  for (double v : print) norm += v * v;
  EXPECT_NEAR(norm, 1.0, 1e-9);

  // The same face at half the size, and dimmed, is still near.
  auto bytes = quenwick_base::testing::read_file(testing::portrait());
  auto picture = quenwick_image::decode(quenwick_image::Format::png, bytes);
  ASSERT_TRUE(picture) << picture.error();
  auto half = quenwick_image::resize_to_fit(*picture, picture->width / 2);
  // Dimming to 0.7 narrows the range of greys, which the equalising in `featurePrint` largely
  // spreads out again.
  for (auto& byte : half.rgb) byte = static_cast<std::uint8_t>(byte * 0.7);
  auto again = faces(cascade_, testing::write_jpeg(dir_ / "half.jpg", half));
  ASSERT_EQ(again.status, 0) << again.err;
  auto found_again = list(again);
  ASSERT_EQ(found_again.size(), 1u);
  // The limit lies between the usual distance of one face from its changed copy, about 0.45, and
  // that of two people, about 0.8.
  EXPECT_LT(distance(print, found_again[0]["print"].get<std::vector<double>>()), 0.6);
}

TEST_F(Faces, ABlankPictureHasNoFacesAndAMissingCascadeSaysWhatToInstall) {
  auto ran = faces(cascade_, testing::write_jpeg(dir_ / "blank.jpg", testing::flat(320, 240)));
  EXPECT_EQ(ran.status, 0) << ran.err;
  // No faces is a successful answer with an empty list, not a failure.
  EXPECT_EQ(ran.out, "{\"faces\":[]}\n");

  CascadeDetector missing(dir_ / "none.xml");
  // The blank picture from above can be read, so the cascade is the only thing that can fail.
  ran = faces(missing, dir_ / "blank.jpg");
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.err, "Vision: the face finder's data " + (dir_ / "none.xml").string() +
                         " couldn't be read. Install it: sudo apt install opencv-data\n");
  // The picture is loaded before `detect` is asked, so an absent file gives status 2 even though
  // this detector's cascade is missing as well.
  EXPECT_EQ(faces(missing, dir_ / "absent.jpg").status, 2);
}

TEST(FeaturePrint, UnitLengthForAnyCropAndNothingForNone) {
  // This crop is enlarged to 72 x 72 and the next one shrunk, so both ways of resizing are
  // covered.
  auto small = featurePrint(quenwick_image::testing::gradient(32, 40));
  auto large = featurePrint(quenwick_image::testing::gradient(300, 200));
  // Stops the test before an empty result would be dereferenced below.
  ASSERT_TRUE(small && large);
  for (const auto& print : std::vector<std::vector<double>>{*small, *large}) {
    ASSERT_EQ(print.size(), 2124u);
    double norm = 0;
    for (double v : print) norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-9);
  }
  EXPECT_FALSE(featurePrint(Picture{}));
}

}  // namespace
}  // namespace quenwick_vision
