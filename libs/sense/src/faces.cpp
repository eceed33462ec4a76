/*
 * Finds the faces in a picture with one model and makes a print of a face with a second. find()
 * scales the picture into the detector's square, runs the detector, decodes its outputs into
 * candidates in the square's pixels, drops the overlapping ones and turns the rest into fractions
 * of the picture. print() takes such a face back to pixels, fits its landmarks to a fixed
 * template, samples a straightened crop and runs the print model on it. open() gives a finder only
 * when both models load with the names they need. Each model has its own lock, so a find and a
 * print don't wait for each other.
 */
#include "quenwick_sense/faces.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

namespace quenwick_sense::faces {
namespace {

namespace fs = std::filesystem;
using quenwick_base::Result;

// Held against the square root of cls x obj, so the product has to reach about 0.49.
constexpr float kLeastScore = 0.7f;
// Intersection over union; a box that just reaches it is dropped too.
constexpr float kMostOverlap = 0.3f;
constexpr float kNarrowest = 20.0f;  // picture pixels
constexpr std::size_t kBoxNumbers = 4, kLandmarkNumbers = 10;

// The five points of a straightened 112 x 112 face, in the landmarks' order, and their mean.
constexpr std::array<Point, 5> kTemplate = {
    {{38.2946f, 51.6963f}, {73.5318f, 51.5014f}, {56.0252f, 71.7366f}, {41.5493f, 92.3655f}, {70.7299f, 92.2041f}}};
constexpr double kTemplateX = 56.02616, kTemplateY = 71.90078;

// find() picks these by position, four to a stride, so the order must follow both kStrides and the
// fields of StrideOutputs.
constexpr std::string_view kOutputs[] = {"cls_8",  "obj_8",  "bbox_8",  "kps_8",  "cls_16", "obj_16",
                                         "bbox_16", "kps_16", "cls_32", "obj_32", "bbox_32", "kps_32"};
constexpr std::string_view kDetectorInputName = "input";
constexpr std::string_view kPrinterInputName = "data";
constexpr std::string_view kPrinterOutput = "fc1";

float area(const Box& b) { return b.w * b.h; }

// The shared area. Both sides are tested because two negative ones, from boxes apart in both
// directions, would multiply to a positive area.
float overlap(const Box& p, const Box& q) {
  const float w = std::min(p.x + p.w, q.x + q.w) - std::max(p.x, q.x);
  const float h = std::min(p.y + p.h, q.y + q.h) - std::max(p.y, q.y);
  return w > 0 && h > 0 ? w * h : 0;
}

std::string not_usable(std::string_view file, std::string_view what) {
  return fmt::format("The face model {} isn't a usable {}", file, what);
}

// A session of one of the two model files, with the input and outputs it must have.
Result<std::unique_ptr<vision::Session>> model_session(const fs::path& folder, std::string_view file,
                                                       std::string_view input, std::span<const std::string_view> outputs,
                                                       std::string_view what) {
  const fs::path path = folder / file;
  std::error_code ec;
  // With an error code a path that can't be examined counts as missing instead of throwing.
  if (!fs::is_regular_file(path, ec))
    return std::unexpected(fmt::format("The face model {} is missing from {}", file, folder.string()));
  auto made = vision::session(path, 1);
  if (!made) return made;
  // A model with the wrong names is refused on opening; the lengths of its outputs are only known
  // after a run, in candidates().
  if (!(*made)->has_input(input) ||
      !std::all_of(outputs.begin(), outputs.end(), [&](std::string_view o) { return (*made)->has_output(o); }))
    return std::unexpected(not_usable(file, what));
  return made;
}

}  // namespace

// One scale serves both axes, so faces_of() can undo it with a single division: 1280 x 720 becomes
// 640 x 360 at scale 0.5, and the rest of the square stays 0. The picture must not be empty, or
// the scale would divide by zero.
DetectorInput detector_input(const picture::Image& image) {
  const float scale = static_cast<float>(kDetectorSide) / static_cast<float>(std::max(image.width, image.height));
  // A sliver keeps at least one pixel: 1 x 4000 would be 0.16 across and round to 0.
  auto side = [&](std::uint32_t s) {
    const float rounded = std::round(static_cast<float>(s) * scale);
    return static_cast<std::uint32_t>(std::clamp(rounded, 1.0f, static_cast<float>(kDetectorSide)));
  };
  const picture::Image resized = picture::resize(image, side(image.width), side(image.height));
  constexpr std::size_t plane = static_cast<std::size_t>(kDetectorSide) * kDetectorSide;
  DetectorInput input{std::vector<float>(3 * plane, 0.0f), scale};
  for (std::uint32_t y = 0; y < resized.height; ++y) {
    const std::uint8_t* row = resized.at(0, y);
    // Rows are a full square's side apart, however narrow the resized picture is. The picture's
    // red, green, blue bytes go into separate planes, blue first, with their values left at 0 to
    // 255.
    float* blue = input.tensor.data() + static_cast<std::size_t>(y) * kDetectorSide;
    for (std::uint32_t x = 0; x < resized.width; ++x) {
      blue[x] = row[x * 3 + 2];
      blue[plane + x] = row[x * 3 + 1];
      blue[2 * plane + x] = row[x * 3];
    }
  }
  return input;
}

std::span<const std::string_view> detector_outputs() { return kOutputs; }

std::optional<std::vector<Candidate>> candidates(std::span<const StrideOutputs, 3> outputs) {
  std::vector<Candidate> found;
  for (std::size_t k = 0; k < kStrides.size(); ++k) {
    const StrideOutputs& out = outputs[k];
    const auto s = static_cast<float>(kStrides[k]);
    // Cells in a row of this stride's grid. At stride 8 that is 640 / 8 = 80, so anchor 245 is
    // column 5, row 3.
    const std::size_t grid = kDetectorSide / kStrides[k];
    const std::size_t anchors = std::min(out.cls.size(), out.obj.size());
    // Checked once here, so that no index below can pass an output's end.
    if (out.bbox.size() / kBoxNumbers < anchors || out.kps.size() / kLandmarkNumbers < anchors) return std::nullopt;
    for (std::size_t i = 0; i < anchors; ++i) {
      // The clamps keep the product within 0 to 1, so the root never gets a negative number.
      const float score = std::sqrt(std::clamp(out.cls[i], 0.0f, 1.0f) * std::clamp(out.obj[i], 0.0f, 1.0f));
      // Negated so that a NaN score is dropped as well.
      if (!(score >= kLeastScore)) continue;
      const auto c = static_cast<float>(i % grid), r = static_cast<float>(i / grid);
      const float* box = out.bbox.data() + kBoxNumbers * i;
      const float* kps = out.kps.data() + kLandmarkNumbers * i;
      // The centre is an offset in cells from the anchor's own cell: 0.5 in column 5 at stride 8
      // gives 5.5 x 8 = 44.
      const float cx = (box[0] + c) * s, cy = (box[1] + r) * s;
      // Sizes come as logarithms in units of the stride: 0 is one stride across, log 2 is two.
      const float w = std::exp(box[2]) * s, h = std::exp(box[3]) * s;
      Candidate candidate{score, {cx - w / 2, cy - h / 2, w, h}, {}};
      for (std::size_t m = 0; m < 5; ++m) candidate.landmarks[m] = {(kps[2 * m] + c) * s, (kps[2 * m + 1] + r) * s};
      found.push_back(candidate);
    }
  }
  return found;
}

// Best score first, so each candidate is compared only with kept ones that score at least as high.
// A dropped candidate covers nothing itself.
std::vector<Candidate> suppress(std::vector<Candidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<Candidate> kept;
  for (const Candidate& candidate : candidates) {
    const bool covered = std::any_of(kept.begin(), kept.end(), [&](const Candidate& k) {
      const float inter = overlap(k.box, candidate.box);
      const float uni = area(k.box) + area(candidate.box) - inter;
      // Two boxes without area have no union; the first test avoids 0 / 0 and both stay. Boxes
      // sharing 60 of a union of 140 give 0.43, and the later one goes.
      return uni > 0 && inter / uni >= kMostOverlap;
    });
    if (!covered) kept.push_back(candidate);
  }
  return kept;
}

std::vector<Face> faces_of(std::span<const Candidate> kept, float scale, std::uint32_t width, std::uint32_t height) {
  const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
  std::vector<Face> faces;
  for (const Candidate& c : kept) {
    // Measured in the picture, not the square: at scale 0.5 a box 10 wide in the square is 20 wide
    // here and just passes.
    if (c.box.w / scale < kNarrowest) continue;
    Face face;
    face.score = c.score;
    // Each number is held to its range by itself, so x + w can pass 1, and a box cut off at the
    // left keeps its full width.
    face.box = {std::clamp(c.box.x / scale / fw, 0.0f, 1.0f), std::clamp(c.box.y / scale / fh, 0.0f, 1.0f),
                std::min(c.box.w / scale / fw, 1.0f), std::min(c.box.h / scale / fh, 1.0f)};
    for (std::size_t m = 0; m < 5; ++m)
      face.landmarks[m] = {std::clamp(c.landmarks[m].x / scale / fw, 0.0f, 1.0f),
                           std::clamp(c.landmarks[m].y / scale / fh, 0.0f, 1.0f)};
    faces.push_back(face);
  }
  // Largest first. The sort is stable, so equal areas keep the order of scores that suppress()
  // gave them.
  std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return area(a.box) > area(b.box); });
  return faces;
}

// Least-squares fit of a turn, one scale and a shift that take the landmarks, in pixels, to the
// template: x' = a x - b y + ex, y' = b x + a y + ey.
Result<Similarity> straighten(std::span<const Point, 5> landmarks) {
  double mx = 0, my = 0;
  for (const Point& p : landmarks) mx += p.x, my += p.y;
  mx /= 5, my /= 5;
  double s = 0, along = 0, across = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    const double dx = landmarks[k].x - mx, dy = landmarks[k].y - my;
    const double tx = kTemplate[k].x - kTemplateX, ty = kTemplate[k].y - kTemplateY;
    // s is the landmarks' spread about their mean; along and across are their dot and cross
    // products with the template. For the template doubled and turned a quarter clockwise, along
    // is 0 and across is -s / 2, so a = 0 and b = -0.5.
    s += dx * dx + dy * dy;
    along += dx * tx + dy * ty;
    across += dx * ty - dy * tx;
  }
  Similarity t;
  // Landmarks that coincide would divide by zero; t then keeps its default, the identity.
  if (s >= 1e-9) {
    t.a = along / s;
    t.b = across / s;
    // The shift takes the landmarks' mean exactly onto the template's mean.
    t.ex = kTemplateX - t.a * mx + t.b * my;
    t.ey = kTemplateY - t.b * mx - t.a * my;
  }
  // This sum is the square of the scale, and aligned_crop() divides by it.
  if (t.a * t.a + t.b * t.b < 1e-9) return std::unexpected("a face too small to straighten");
  return t;
}

std::vector<float> aligned_crop(const picture::Image& image, const Similarity& t) {
  constexpr std::size_t plane = static_cast<std::size_t>(kPrintSide) * kPrintSide;
  std::vector<float> tensor(3 * plane, 0.0f);
  const double d = t.a * t.a + t.b * t.b;
  // Sampling stops short of the last column and row, because each blend also reads the pixel to
  // the right and the one below.
  const double last_x = static_cast<double>(image.width) - 1, last_y = static_cast<double>(image.height) - 1;
  for (std::uint32_t v = 0; v < kPrintSide; ++v)
    for (std::uint32_t u = 0; u < kPrintSide; ++u) {
      // The similarity run backwards, from crop pixel to picture, so that no crop pixel is
      // skipped. With a = 1, b = 0 and ex = -0.5, u = 10 reads x = 10.5, half of column 10 and
      // half of column 11.
      const double sx = (t.a * (u - t.ex) + t.b * (v - t.ey)) / d;
      const double sy = (t.a * (v - t.ey) - t.b * (u - t.ex)) / d;
      // Written so that a NaN fails too.
      if (!(sx >= 0 && sx < last_x && sy >= 0 && sy < last_y)) continue;
      const auto x0 = static_cast<std::uint32_t>(sx), y0 = static_cast<std::uint32_t>(sy);
      const double fx = sx - x0, fy = sy - y0;
      const std::uint8_t* p00 = image.at(x0, y0);
      const std::uint8_t* p10 = p00 + 3;
      const std::uint8_t* p01 = image.at(x0, y0 + 1);
      const std::uint8_t* p11 = p01 + 3;
      const std::size_t at = static_cast<std::size_t>(v) * kPrintSide + u;
      for (int c = 0; c < 3; ++c) {
        const double top = p00[c] * (1 - fx) + p10[c] * fx;
        const double bottom = p01[c] * (1 - fx) + p11[c] * fx;
        // 2 - c puts red, green, blue into the planes in reverse, blue first.
        tensor[(2 - c) * plane + at] = static_cast<float>(top * (1 - fy) + bottom * fy);
      }
    }
  return tensor;
}

Result<std::shared_ptr<const FaceFinder>> FaceFinder::open() {
  const std::optional<fs::path> folder = vision::models_dir();
  if (!folder) return std::unexpected("The face models aren't installed (download the on-device picture model in Settings)");
  if (auto rt = vision::runtime(); !rt) return std::unexpected(rt.error());
  auto detector = model_session(*folder, kDetectorFile, kDetectorInputName, kOutputs, "face detector");
  if (!detector) return std::unexpected(detector.error());
  auto printer = model_session(*folder, kPrinterFile, kPrinterInputName, {&kPrinterOutput, 1}, "face print model");
  if (!printer) return std::unexpected(printer.error());
  return std::make_shared<const FaceFinder>(std::move(*detector), std::move(*printer));
}

Result<std::vector<Face>> FaceFinder::find(const picture::Image& image) const {
  // An empty picture has no faces and is no error; leaving here also keeps a zero size from
  // detector_input().
  if (image.width == 0 || image.height == 0) return std::vector<Face>{};
  if (!image.holds_its_pixels()) return std::unexpected("the picture's pixels don't fill its size");
  const DetectorInput in = detector_input(image);
  const vision::Input input{kDetectorInputName, {1, 3, kDetectorSide, kDetectorSide}, std::span<const float>(in.tensor)};
  std::expected<std::vector<std::vector<float>>, vision::RunFailure> run;
  {
    // Held for the run alone; preparing the tensor and decoding the outputs need no lock.
    std::lock_guard lock(detector_lock_);
    run = detector_->run({&input, 1}, kOutputs);
  }
  if (!run) return std::unexpected(run.error().in_words("face"));
  std::array<StrideOutputs, 3> strides;
  for (std::size_t k = 0; k < strides.size(); ++k)
    strides[k] = {(*run)[4 * k], (*run)[4 * k + 1], (*run)[4 * k + 2], (*run)[4 * k + 3]};
  std::optional<std::vector<Candidate>> found = candidates(strides);
  if (!found) return std::unexpected(not_usable(kDetectorFile, "face detector"));
  return faces_of(suppress(std::move(*found)), in.scale, image.width, image.height);
}

Result<vision::Print> FaceFinder::print(const picture::Image& image, const Face& face) const {
  if (!image.holds_its_pixels()) return std::unexpected("the picture's pixels don't fill its size");
  std::array<Point, 5> points;
  // Back to pixels before the fit, since fractions of a picture that isn't square have different
  // units across and down and would distort the face's shape.
  for (std::size_t m = 0; m < 5; ++m)
    points[m] = {face.landmarks[m].x * static_cast<float>(image.width), face.landmarks[m].y * static_cast<float>(image.height)};
  auto similarity = straighten(points);
  if (!similarity) return std::unexpected(similarity.error());
  const std::vector<float> tensor = aligned_crop(image, *similarity);
  const vision::Input input{kPrinterInputName, {1, 3, kPrintSide, kPrintSide}, std::span<const float>(tensor)};
  std::expected<std::vector<std::vector<float>>, vision::RunFailure> run;
  {
    std::lock_guard lock(printer_lock_);
    run = printer_->run({&input, 1}, {&kPrinterOutput, 1});
  }
  if (!run) return std::unexpected(run.error().in_words("face print"));
  vision::Print print = std::move(run->front());
  vision::normalise(print);
  return print;
}

}  // namespace quenwick_sense::faces
