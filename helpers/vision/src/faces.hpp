// `faces`: the face boxes of a picture from a face detector, each with a print of a crop around
// the face when the crop is large enough, as fractions of the stored picture measured from its
// top-left corner.
//
// The detector is a seam (the tests hand in boxes of their own); the program's is OpenCV's
// cascade detector with the frontal-face cascade of Debian's opencv-data. The print is ours: a
// simple likeness of the face's texture (`featurePrint`), not a learnt face print.
#pragma once

#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer.hpp"
#include "picture.hpp"

namespace quenwick_vision {

// A face box as fractions of the picture's width and height, with its origin at the picture's
// bottom-left corner (y is the bottom edge), as face detectors of the system give them.
struct FaceBox {
  double x = 0, y = 0, w = 0, h = 0;
};

class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  // Starts what the detector needs before its first picture, while the picture is decoded.
  virtual void prepare() {}
  // The faces of the picture in the detector's order, or its description of its failure.
  virtual std::expected<std::vector<FaceBox>, std::string> detect(const Picture& picture) = 0;
};

// OpenCV's cascade detector on the picture in grey, equalised. The cascade file is read once, on
// a thread of its own from `prepare` (else on the first picture); a file that can't be read fails
// every picture with a text that names it.
class CascadeDetector final : public FaceDetector {
 public:
  explicit CascadeDetector(std::filesystem::path cascade);
  ~CascadeDetector() override;
  void prepare() override;
  std::expected<std::vector<FaceBox>, std::string> detect(const Picture& picture) override;

 private:
  struct Loaded;
  std::filesystem::path cascade_;
  std::shared_future<std::shared_ptr<Loaded>> loading_;
};

// The whole-pixel rectangle of a picture that a face's print is made from.
struct PixelRect {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The box widened by 0.2 of its size on every side and kept inside the picture, in pixels of the
// W x H picture, widened outwards to whole pixels. `top` is the box's top edge from the top.
PixelRect printCrop(const FaceBox& box, double top, std::uint32_t width, std::uint32_t height);

// A crop is printed only when it is at least this many pixels wide and high.
inline constexpr std::uint32_t kSmallestPrintedCrop = 32;

// The print of a face crop: the crop as 72 x 72 grey with its histogram equalised, uniform
// local binary patterns (8 neighbours at radius 1, 59 kinds) counted on a 6 x 6 grid, every
// count square-rooted, the list of 2,124 made unit length. Faces are compared by the distance of
// their prints: one face rescaled or dimmed lies about 0.45 apart, two people about 0.8. Nothing
// for an empty crop.
std::optional<std::vector<double>> featurePrint(const Picture& crop);

// The `faces` answer for the picture at `path`: status 2 when it can't be read, status 3
// "Vision: {description}" when the detector fails.
Answer faces(FaceDetector& detector, const std::string& path);

}  // namespace quenwick_vision
