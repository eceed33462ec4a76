/*
 * Answers with the faces of one picture as JSON, each with a texture print when its crop is large
 * enough. The detector is started before the picture is decoded, so the cascade loads on its own
 * thread meanwhile and `detect` waits for it. Each box then passes through `printCrop` for its
 * pixels, `cut` for a copy of them and `featurePrint` for the numbers. Detectors measure y from
 * the bottom edge and the answer from the top, so the conversion happens once for each box before
 * anything else uses it.
 */
#include "faces.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace quenwick_vision {

namespace fs = std::filesystem;

namespace {

constexpr int kPrintSide = 72;
constexpr int kGrid = 6;
// 12 pixels; the print side must stay a multiple of the grid for the cells to cover it exactly.
constexpr int kCell = kPrintSide / kGrid;
constexpr int kPatterns = 59;  // the 58 uniform patterns of 8 bits, and one for all others

// Each 8-bit pattern's bin: the uniform ones (at most two changes between 0 and 1 going round)
// in order of value, every other pattern in the last bin.
const std::array<std::uint8_t, 256>& pattern_bins() {
  static const std::array<std::uint8_t, 256> bins = [] {
    std::array<std::uint8_t, 256> out{};
    std::uint8_t next = 0;
    for (int code = 0; code < 256; ++code) {
      // The pattern rotated by one bit; the XOR below then has a 1 wherever two neighbouring bits
      // differ, the last and first included. 00000011 turns to 00000110, which differs in two
      // places, so it is uniform.
      const int turned = ((code << 1) | (code >> 7)) & 0xFF;
      const int changes = __builtin_popcount(static_cast<unsigned>(code ^ turned));
      out[code] = changes <= 2 ? next++ : kPatterns - 1;
    }
    return out;
  }();
  return bins;
}

cv::Mat grey_of(const Picture& picture) {
  // The picture's own bytes, read where they are.
  cv::Mat rgb(static_cast<int>(picture.height), static_cast<int>(picture.width), CV_8UC3,
              const_cast<std::uint8_t*>(picture.rgb.data()));
  // The grey picture has a buffer of its own, so it may be changed in place and may outlive the
  // colour bytes.
  cv::Mat grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

// The rectangle must lie inside the picture, as those of `printCrop` do; nothing is checked here.
Picture cut(const Picture& picture, const PixelRect& r) {
  Picture out;
  out.width = r.width;
  out.height = r.height;
  out.rgb.resize(static_cast<std::size_t>(r.width) * r.height * 3);
  for (std::uint32_t row = 0; row < r.height; ++row) {
    const std::uint8_t* from = picture.rgb.data() + ((static_cast<std::size_t>(r.top) + row) * picture.width + r.left) * 3;
    std::copy_n(from, static_cast<std::size_t>(r.width) * 3, out.rgb.data() + static_cast<std::size_t>(row) * r.width * 3);
  }
  return out;
}

}  // namespace

struct CascadeDetector::Loaded {
  cv::CascadeClassifier cascade;
  bool ok = false;
};

CascadeDetector::CascadeDetector(fs::path cascade) : cascade_(std::move(cascade)) {}
// The future comes from `std::async`, so dropping its last reference waits for a load that is
// still running.
CascadeDetector::~CascadeDetector() = default;

void CascadeDetector::prepare() {
  if (loading_.valid()) return;
  // Reading the cascade costs about as much as decoding a preview: the two run side by side.
  loading_ = std::async(std::launch::async, [file = cascade_] {
               auto loaded = std::make_shared<Loaded>();
               try {
                 loaded->ok = loaded->cascade.load(file.string());
               } catch (const cv::Exception&) {
                 loaded->ok = false;
               }
               return loaded;
             }).share();
}

std::expected<std::vector<FaceBox>, std::string> CascadeDetector::detect(const Picture& picture) {
  // Does nothing when the caller has already prepared; otherwise the load starts here and the next
  // line waits for it.
  prepare();
  const std::shared_ptr<Loaded>& loaded = loading_.get();
  if (!loaded->ok)
    return std::unexpected("the face finder's data " + cascade_.string() +
                           " couldn't be read. Install it: sudo apt install opencv-data");
  std::vector<cv::Rect> found;
  try {
    cv::Mat grey = grey_of(picture);
    cv::equalizeHist(grey, grey);
    // Faces under a thirty-second of the shorter side are too small to tell people apart, and
    // looking for them costs most of the time on a large picture.
    const int smallest = std::max(24, static_cast<int>(std::min(picture.width, picture.height) / 32));
    // The smallest face is 62 pixels on a 3000 x 2000 picture, and 24 on a 640 x 480 one, where a
    // thirty-second would be 15. The search grows its window by a tenth at a time and wants 3
    // overlapping hits.
    loaded->cascade.detectMultiScale(grey, found, 1.1, 3, 0, cv::Size(smallest, smallest));
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string("the face finder failed: ") + e.what());
  }
  const double W = picture.width, H = picture.height;
  std::vector<FaceBox> boxes;
  // OpenCV measures from the top. In a picture 400 high, a box at 100 and 80 high has its bottom
  // edge at 180, so y is 0.55.
  for (const auto& r : found) boxes.push_back(FaceBox{r.x / W, 1.0 - (r.y + r.height) / H, r.width / W, r.height / H});
  return boxes;
}

PixelRect printCrop(const FaceBox& box, double top, std::uint32_t width, std::uint32_t height) {
  const double left = std::max(0.0, box.x - 0.2 * box.w);
  const double upper = std::max(0.0, top - 0.2 * box.h);
  // The full 1.4 widths count from the clipped left edge, so a box at 0.01 and 0.25 wide still
  // gets a crop of 0.35.
  const double across = std::min(1.4 * box.w, 1.0 - left);
  const double down = std::min(1.4 * box.h, 1.0 - upper);
  // The clamp comes before the cast because converting a negative or too large double to an
  // unsigned integer is undefined.
  auto clamp = [](double v, std::uint32_t most) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(most))); };
  const std::uint32_t x0 = clamp(std::floor(left * width), width);
  const std::uint32_t y0 = clamp(std::floor(upper * height), height);
  const std::uint32_t x1 = clamp(std::ceil((left + across) * width), width);
  const std::uint32_t y1 = clamp(std::ceil((upper + down) * height), height);
  return PixelRect{x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
}

std::optional<std::vector<double>> featurePrint(const Picture& crop) {
  // `grey_of` reads width x height x 3 bytes without asking how many there are, so a mismatch must
  // stop here.
  if (crop.width == 0 || crop.height == 0 || crop.rgb.size() != static_cast<std::size_t>(crop.width) * crop.height * 3)
    return std::nullopt;
  cv::Mat grey = grey_of(crop);
  cv::Mat face;
  const bool shrinking = grey.cols > kPrintSide || grey.rows > kPrintSide;
  // Both sides are stretched to 72 whatever the crop's shape. Area averaging is used as soon as
  // either side shrinks, since plain interpolation would skip pixels and change the fine texture
  // being counted.
  cv::resize(grey, face, cv::Size(kPrintSide, kPrintSide), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::equalizeHist(face, face);

  const auto& bins = pattern_bins();
  std::vector<double> counts(static_cast<std::size_t>(kGrid) * kGrid * kPatterns, 0.0);
  // The outermost pixels lack some neighbours and are left out, which leaves 70 x 70 = 4,900
  // counted pixels.
  for (int y = 1; y < kPrintSide - 1; ++y) {
    const std::uint8_t* above = face.ptr<std::uint8_t>(y - 1);
    const std::uint8_t* here = face.ptr<std::uint8_t>(y);
    const std::uint8_t* below = face.ptr<std::uint8_t>(y + 1);
    for (int x = 1; x < kPrintSide - 1; ++x) {
      const std::uint8_t c = here[x];
      // The neighbours clockwise from the top-left, each a bit: at least as bright as the centre.
      const int code = (above[x - 1] >= c) << 7 | (above[x] >= c) << 6 | (above[x + 1] >= c) << 5 |
                       (here[x + 1] >= c) << 4 | (below[x + 1] >= c) << 3 | (below[x] >= c) << 2 |
                       (below[x - 1] >= c) << 1 | (here[x - 1] >= c);
      // The pixel at x 30, y 14 falls in row 1, column 2, which is cell 8, whose counts start at
      // 472.
      const int cell = (y / kCell) * kGrid + x / kCell;
      counts[static_cast<std::size_t>(cell) * kPatterns + bins[code]] += 1.0;
    }
  }
  double sum = 0;
  for (double& v : counts) {
    // The root keeps a few very common patterns, such as those of flat skin, from outweighing the
    // rest. The squares add up to the counts again, so the norm is the root of 4,900, which is 70.
    v = std::sqrt(v);
    sum += v * v;
  }
  const double norm = std::sqrt(sum);
  if (norm > 0)
    for (double& v : counts) v /= norm;
  return counts;
}

Answer faces(FaceDetector& detector, const std::string& path) {
  detector.prepare();
  auto picture = loadImage(path);
  if (!picture) return picture.error();
  auto boxes = detector.detect(*picture);
  if (!boxes) return fail(3, "Vision: " + boxes.error());

  Json list = Json::array();
  for (const auto& box : *boxes) {
    const double top = 1.0 - box.y - box.h;
    Json face{{"x", round3(box.x)}, {"y", round3(top)}, {"w", round3(box.w)}, {"h", round3(box.h)}};
    // The crop comes from the unrounded box; the three decimals are only for the answer.
    const PixelRect crop = printCrop(box, top, picture->width, picture->height);
    if (crop.width >= kSmallestPrintedCrop && crop.height >= kSmallestPrintedCrop) {
      // A face without a print simply lacks the key.
      if (auto print = featurePrint(cut(*picture, crop))) face["print"] = *print;
    }
    list.push_back(std::move(face));
  }
  return printJSON(Json{{"faces", list}});
}

}  // namespace quenwick_vision
