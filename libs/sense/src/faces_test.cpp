#include "quenwick_sense/faces.hpp"

#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::faces {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using nlohmann::json;
using picture::Image;
using testing::filled;
using testing::gradient;

constexpr std::size_t kPlane = 640 * 640;

// One stride's outputs with room for `anchors` anchors, all 0.
struct Stride {
  explicit Stride(std::size_t anchors) : cls(anchors), obj(anchors), bbox(4 * anchors), kps(10 * anchors) {}
  void set(std::size_t i, float c, float o, std::array<float, 4> box, std::array<float, 10> points = {}) {
    cls[i] = c, obj[i] = o;
    std::copy(box.begin(), box.end(), bbox.begin() + 4 * i);
    std::copy(points.begin(), points.end(), kps.begin() + 10 * i);
  }
  StrideOutputs view() const { return {cls, obj, bbox, kps}; }
  std::vector<float> cls, obj, bbox, kps;
};

std::optional<std::vector<Candidate>> decode(const Stride& s8, const Stride& s16, const Stride& s32) {
  const std::array<StrideOutputs, 3> outputs = {s8.view(), s16.view(), s32.view()};
  return candidates(outputs);
}

Candidate at(float score, Box box) { return {score, box, {}}; }

TEST(FaceDecoding, ScoresBoxesAndLandmarksOfTheAnchors) {
  Stride s8(6400), s16(1600), s32(400);
  s8.set(0, 1, 0.49f, {0, 0, 0, 0});                      // sqrt(0.49) = 0.7: kept
  s8.set(1, 1, 0.69f * 0.69f, {0, 0, 0, 0});              // 0.69: not
  s8.set(2, 1.5f, 0.49f, {0, 0, 0, 0});                   // cls held to 1: kept
  s8.set(3, -1, 1, {0, 0, 0, 0});                         // held to 0: not
  s8.set(80 * 3 + 5, 0.9f, 0.9f, {0.5f, 0.25f, 0, std::log(2.0f)},
         {0, 0, 1, 0, 0.5f, 0.5f, 0, 1, 1, 1});           // row 3, column 5
  s32.set(20 * 19 + 19, 1, 1, {0, 0, 1, 1});              // the last cell of stride 32
  const auto found = decode(s8, s16, s32);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 4u);
  EXPECT_FLOAT_EQ((*found)[0].score, 0.7f);
  EXPECT_EQ((*found)[0].box, (Box{-4, -4, 8, 8}));
  EXPECT_EQ((*found)[1].box, (Box{12, -4, 8, 8}));
  const Candidate& c = (*found)[2];
  EXPECT_FLOAT_EQ(c.score, 0.9f);
  // Centre ((0.5 + 5) x 8, (0.25 + 3) x 8) = (44, 26), 8 wide and 16 high.
  EXPECT_FLOAT_EQ(c.box.x, 40);
  EXPECT_FLOAT_EQ(c.box.y, 18);
  EXPECT_FLOAT_EQ(c.box.w, 8);
  EXPECT_FLOAT_EQ(c.box.h, 16);
  const std::array<Point, 5> landmarks = {{{40, 24}, {48, 24}, {44, 28}, {40, 32}, {48, 32}}};
  EXPECT_EQ(c.landmarks, landmarks);
  // Stride 32 comes last: centre (19 x 32, 19 x 32), e x 32 across.
  EXPECT_FLOAT_EQ((*found)[3].box.x + (*found)[3].box.w / 2, 608);
  EXPECT_FLOAT_EQ((*found)[3].box.w, std::exp(1.0f) * 32);
}

TEST(FaceDecoding, OutputsShortOfTheirAnchorsAreRefused) {
  const Stride full8(6400), full16(1600), full32(400);
  EXPECT_TRUE(decode(full8, full16, full32));
  // cls and obj of different lengths: the shorter one counts.
  Stride longer_obj(100);
  longer_obj.obj.resize(200, 1.0f);
  EXPECT_TRUE(decode(full8, longer_obj, full32));

  Stride short_bbox(1600), short_kps(400);
  short_bbox.bbox.resize(4 * 1600 - 1);
  short_kps.kps.resize(10 * 400 - 1);
  EXPECT_FALSE(decode(full8, short_bbox, full32));
  EXPECT_FALSE(decode(full8, full16, short_kps));
  Stride none(0);
  none.cls.resize(3);
  none.obj.resize(3);
  EXPECT_FALSE(decode(none, full16, full32));
}

TEST(FaceDecoding, SuppressionKeepsTheBestOfEachOverlap) {
  const std::vector<Candidate> kept = suppress({
      at(0.8f, {0, 0, 5, 6}),          // 30 / 100 over the box below: dropped
      at(0.9f, {0, 0, 10, 10}),
      at(0.8f, {0, 0, 5, 5.9f}),       // 29.5 / 100: stays
      at(0.8f, {50, 50, 0, 0}),        // no area, no union: stays
      at(0.8f, {50, 50, 0, 0}),
      at(0.95f, {100, 100, 10, 10}),   // apart
      at(0.75f, {104, 100, 10, 10}),   // 60 / 140 over the box above: dropped
  });
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0].box, (Box{100, 100, 10, 10}));
  EXPECT_EQ(kept[1].box, (Box{0, 0, 10, 10}));
  EXPECT_EQ(kept[2].box, (Box{0, 0, 5, 5.9f}));
  EXPECT_EQ(kept[3].box, (Box{50, 50, 0, 0}));
  EXPECT_EQ(kept[4].box, (Box{50, 50, 0, 0}));
}

TEST(FaceDecoding, FacesInFractionsOfThePicture) {
  // 1280 x 720 was found at scale 0.5: 10 wide in the square is 20 in the picture.
  std::vector<Candidate> kept = {at(0.8f, {0, 0, 9.5f, 9.5f}), at(0.9f, {100, 50, 10, 20}),
                                 at(0.7f, {600, 300, 80, 90}), at(0.75f, {-5, 700, 40, 10})};
  kept[1].landmarks = {{{110, 60}, {-3, 60}, {700, 400}, {105, 360}, {0, 0}}};
  const std::vector<Face> faces = faces_of(kept, 0.5f, 1280, 720);
  ASSERT_EQ(faces.size(), 3u);
  // Largest first: 80 x 90, then 40 x 10, then 10 x 20.
  const Face& edge = faces[0];
  EXPECT_FLOAT_EQ(edge.box.x, 1200.0f / 1280);
  EXPECT_FLOAT_EQ(edge.box.w, 160.0f / 1280);
  EXPECT_GT(edge.box.x + edge.box.w, 1.0f);
  EXPECT_FLOAT_EQ(edge.score, 0.7f);
  EXPECT_EQ(faces[1].box, (Box{0, 1, 80.0f / 1280, 20.0f / 720}));
  const Face& f = faces[2];
  EXPECT_EQ(f.box, (Box{200.0f / 1280, 100.0f / 720, 20.0f / 1280, 40.0f / 720}));
  EXPECT_EQ(f.landmarks[0], (Point{220.0f / 1280, 120.0f / 720}));
  EXPECT_EQ(f.landmarks[1], (Point{0, 120.0f / 720}));
  EXPECT_EQ(f.landmarks[2], (Point{1, 1}));
  EXPECT_EQ(f.landmarks[3], (Point{210.0f / 1280, 1}));

  // The 20-pixel rule at scale 1; a box past the right edge keeps x <= 1 and w <= 1.
  const std::vector<Face> wide = faces_of(std::vector<Candidate>{at(0.9f, {700, 10, 19, 30}), at(0.9f, {700, 10, 20, 30}),
                                                                 at(0.9f, {-100, 10, 900, 30})},
                                          1, 640, 640);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].box, (Box{0, 10.0f / 640, 1, 30.0f / 640}));
  EXPECT_EQ(wide[1].box, (Box{1, 10.0f / 640, 20.0f / 640, 30.0f / 640}));

  // Equal areas keep the order of the scores.
  const std::vector<Face> equal = faces_of(std::vector<Candidate>{at(0.9f, {0, 0, 30, 20}), at(0.8f, {100, 0, 20, 30})}, 1, 640, 640);
  ASSERT_EQ(equal.size(), 2u);
  EXPECT_EQ(equal[0].score, 0.9f);
}

TEST(FaceDecoding, ThePictureFillsTheTopLeftOfTheSquare) {
  const DetectorInput wide = detector_input(filled(1280, 720, 10, 20, 30));
  EXPECT_EQ(wide.scale, 0.5f);
  ASSERT_EQ(wide.tensor.size(), 3 * kPlane);
  for (std::size_t y : {0, 359, 360, 639})
    for (std::size_t x : {0, 639}) {
      const bool inside = y < 360;
      const std::size_t i = y * 640 + x;
      EXPECT_EQ(wide.tensor[i], inside ? 30 : 0) << x << "," << y;  // blue first
      EXPECT_EQ(wide.tensor[kPlane + i], inside ? 20 : 0) << x << "," << y;
      EXPECT_EQ(wide.tensor[2 * kPlane + i], inside ? 10 : 0) << x << "," << y;
    }
  // 1 x 4000: 0.16 pixels across, kept at 1.
  const DetectorInput sliver = detector_input(filled(1, 4000, 10, 20, 30));
  EXPECT_EQ(sliver.scale, 0.16f);
  EXPECT_EQ(sliver.tensor[639 * 640], 30);
  EXPECT_EQ(sliver.tensor[639 * 640 + 1], 0);
  EXPECT_EQ(sliver.tensor[1], 0);
}

TEST(FaceAlignment, TheSimilarityToTheTemplate) {
  const std::array<Point, 5> kTemplatePoints = {
      {{38.2946f, 51.6963f}, {73.5318f, 51.5014f}, {56.0252f, 71.7366f}, {41.5493f, 92.3655f}, {70.7299f, 92.2041f}}};
  auto on_template = straighten(kTemplatePoints);
  ASSERT_TRUE(on_template);
  EXPECT_NEAR(on_template->a, 1, 1e-6);
  EXPECT_NEAR(on_template->b, 0, 1e-6);
  EXPECT_NEAR(on_template->ex, 0, 1e-4);
  EXPECT_NEAR(on_template->ey, 0, 1e-4);

  // The template twice as large, turned a quarter clockwise (x, y) -> (-y, x) and moved: the
  // crop is half as large and turned back.
  std::array<Point, 5> turned;
  for (std::size_t k = 0; k < 5; ++k) turned[k] = {500 - 2 * kTemplatePoints[k].y, 300 + 2 * kTemplatePoints[k].x};
  auto back = straighten(turned);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->a, 0, 1e-6);
  EXPECT_NEAR(back->b, -0.5, 1e-6);
  for (std::size_t k = 0; k < 5; ++k) {
    const double x = turned[k].x, y = turned[k].y;
    EXPECT_NEAR(back->a * x - back->b * y + back->ex, kTemplatePoints[k].x, 1e-3);
    EXPECT_NEAR(back->b * x + back->a * y + back->ey, kTemplatePoints[k].y, 1e-3);
  }

  // Landmarks that coincide: the identity.
  const std::array<Point, 5> one_point = {{{40, 40}, {40, 40}, {40, 40}, {40, 40}, {40, 40}}};
  auto identity = straighten(one_point);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->a, 1);
  EXPECT_EQ(identity->b, 0);
  EXPECT_EQ(identity->ex, 0);
  EXPECT_EQ(identity->ey, 0);

  // Spread, but at right angles to the template in every way: no similarity fits.
  std::array<std::complex<double>, 5> t, u = {{{3, 1}, {-2, 4}, {1, -3}, {-1, -1}, {-1, -1}}};
  std::complex<double> tt = 0, tu = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    t[k] = {kTemplatePoints[k].x - 56.02616, kTemplatePoints[k].y - 71.90078};
    tt += std::conj(t[k]) * t[k];
    tu += std::conj(t[k]) * u[k];
  }
  std::array<Point, 5> across;
  for (std::size_t k = 0; k < 5; ++k) {
    const std::complex<double> d = u[k] - tu / tt * t[k];
    across[k] = {static_cast<float>(100 + 10 * d.real()), static_cast<float>(100 + 10 * d.imag())};
  }
  EXPECT_EQ(straighten(across).error(), "a face too small to straighten");
}

TEST(FaceAlignment, TheCropBlendsPixelsAndLeavesTheEdgesOut) {
  constexpr std::size_t plane = 112 * 112;
  // The identity crop is the picture's top-left 112 x 112, blue, green, red.
  const std::vector<float> crop = aligned_crop(gradient(200, 150), Similarity{});
  ASSERT_EQ(crop.size(), 3 * plane);
  for (std::size_t v : {0, 50, 111})
    for (std::size_t u : {0, 17, 111}) {
      EXPECT_EQ(crop[v * 112 + u], 77);
      EXPECT_EQ(crop[plane + v * 112 + u], v);
      EXPECT_EQ(crop[2 * plane + v * 112 + u], u);
    }
  // From a 112 x 112 picture the last row and column have no pixel beyond them to blend: 0.
  const std::vector<float> edge = aligned_crop(gradient(112, 112), Similarity{});
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(edge[c * plane + 111 * 112 + 5], 0);
    EXPECT_EQ(edge[c * plane + 5 * 112 + 111], 0);
    EXPECT_EQ(edge[c * plane + 110 * 112 + 110], c == 0 ? 77 : 110);
  }
  // Half a pixel to the right: the blend of two columns.
  const std::vector<float> moved = aligned_crop(gradient(200, 150), Similarity{1, 0, -0.5, 0});
  EXPECT_FLOAT_EQ(moved[2 * plane + 10], 10.5f);
  // Everything outside the picture: 0.
  const std::vector<float> outside = aligned_crop(gradient(200, 150), Similarity{1, 0, 500, 0});
  EXPECT_EQ(outside, std::vector<float>(3 * plane, 0.0f));
}

// The face models' folders: a detector whose constant outputs hold one face at the middle of
// the square, a print model that averages each plane.
class FaceFinderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir("sense");
    // At stride 32, column and row 10: centre (320, 320), 128 across; the landmarks are the
    // template's points moved by (264, 248), so that the crop lies well inside the face.
    const float template_points[] = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f, 71.7366f,
                                     41.5493f, 92.3655f, 70.7299f, 92.2041f};
    json kps = json::array();
    for (int k = 0; k < 10; ++k) kps.push_back((template_points[k] + (k % 2 ? 248 : 264)) / 32 - 10);
    const json face = {{"stride", 32}, {"index", 210}, {"cls", 0.81}, {"obj", 1}, {"bbox", {0, 0, std::log(4), std::log(4)}},
                       {"kps", kps}};
    const json faint = {{"stride", 8}, {"index", 5}, {"cls", 0.3}, {"obj", 1}, {"bbox", {0, 0, 2, 2}}, {"kps", kps}};
    auto detector = [&](std::string_view folder) {
      return json{{"file", (*root_ / folder / kDetectorFile).string()}, {"kind", "face-find"}, {"anchors", {face, faint}}};
    };
    auto printer = [&](std::string_view folder, std::string_view output = "fc1") {
      return json{{"file", (*root_ / folder / kPrinterFile).string()}, {"kind", "picture"}, {"input", "data"},
                  {"output", output}, {"weights", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
    };
    json models = {detector("good"), printer("good"), detector("no-printer"), detector("no-kps"), printer("no-kps"),
                   detector("short"), printer("short"), detector("no-fc1"), printer("no-fc1", "embedding")};
    models[3]["leave_out"] = {"kps_16"};
    models[5]["lengths"] = {{"bbox_16", 4 * 1600 - 4}};
    for (const char* folder : {"good", "no-printer", "no-kps", "short", "no-fc1", "empty"})
      fs::create_directories(*root_ / folder);
    testing::make_models(models);
    fs::create_directories(*root_ / "not-a-model");
    fs::copy_file(*root_ / "good" / kDetectorFile, *root_ / "not-a-model" / kDetectorFile);
    write_file(*root_ / "not-a-model" / kPrinterFile, "not a model");
    vision::set_runtime_path(testing::shipped_runtime());
  }
  static void TearDownTestSuite() { delete root_; }
  void SetUp() override { ::unsetenv("QUENWICK_MODELS"); }

  static fs::path use(std::string_view name) {
    ::setenv("QUENWICK_MODELS", (*root_ / name).c_str(), 1);
    return *root_ / name;
  }

  static TempDir* root_;
};
TempDir* FaceFinderTest::root_ = nullptr;

TEST_F(FaceFinderTest, FindsAndPrintsAFace) {
  use("good");
  auto finder = FaceFinder::open();
  ASSERT_TRUE(finder) << finder.error();
  const Image picture = filled(640, 640, 200, 100, 50);
  auto faces = (*finder)->find(picture);
  ASSERT_TRUE(faces) << faces.error();
  ASSERT_EQ(faces->size(), 1u);
  const Face& face = (*faces)[0];
  EXPECT_FLOAT_EQ(face.score, 0.9f);
  EXPECT_NEAR(face.box.x, 0.4f, 1e-5);
  EXPECT_NEAR(face.box.y, 0.4f, 1e-5);
  EXPECT_NEAR(face.box.w, 0.2f, 1e-5);
  EXPECT_NEAR(face.landmarks[2].x, (56.0252f + 264) / 640, 1e-5);
  EXPECT_NEAR(face.landmarks[2].y, (71.7366f + 248) / 640, 1e-5);

  // The crop is all face, so the print is the picture's colour as blue, green, red.
  auto print = (*finder)->print(picture, face);
  ASSERT_TRUE(print) << print.error();
  std::vector<float> want = {50, 100, 200};
  vision::normalise(want);
  ASSERT_EQ(print->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*print)[i], want[i], 1e-5) << i;

  // The same face in a picture twice the size: found at scale 0.5, at the same fractions.
  auto larger = (*finder)->find(filled(1280, 1280, 200, 100, 50));
  ASSERT_TRUE(larger);
  ASSERT_EQ(larger->size(), 1u);
  EXPECT_NEAR((*larger)[0].box.x, 0.4f, 1e-5);
  EXPECT_TRUE((*finder)->find(Image{0, 7, {}})->empty());

  Face degenerate = face;
  degenerate.landmarks = {{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}};
  EXPECT_TRUE((*finder)->print(picture, degenerate));  // the identity: the top-left corner
}

TEST_F(FaceFinderTest, ModelsThatAreMissingOrUnusableSayWhich) {
  vision::set_models_dir(*root_ / "nowhere");
  EXPECT_EQ(FaceFinder::open().error(),
            "The face models aren't installed (download the on-device picture model in Settings)");
  fs::path folder = use("empty");
  EXPECT_EQ(FaceFinder::open().error(), "The face model face-find.onnx is missing from " + folder.string());
  folder = use("no-printer");
  EXPECT_EQ(FaceFinder::open().error(), "The face model face-print.onnx is missing from " + folder.string());
  folder = use("not-a-model");
  const std::string not_model = FaceFinder::open().error();
  EXPECT_TRUE(not_model.starts_with("Couldn't load " + (folder / kPrinterFile).string() + ": ")) << not_model;
  use("no-kps");
  EXPECT_EQ(FaceFinder::open().error(), "The face model face-find.onnx isn't a usable face detector");
  use("no-fc1");
  EXPECT_EQ(FaceFinder::open().error(), "The face model face-print.onnx isn't a usable face print model");

  // Outputs that the model has, but short of their anchors, are found out when it runs.
  use("short");
  auto finder = FaceFinder::open();
  ASSERT_TRUE(finder) << finder.error();
  EXPECT_EQ((*finder)->find(filled(64, 64, 1, 2, 3)).error(),
            "The face model face-find.onnx isn't a usable face detector");
}

}  // namespace
}  // namespace quenwick_sense::faces
