// The faces in a picture and a print of each, on the device: a face detector (YuNet's shape:
// anchor-free, strides 8, 16 and 32, five landmarks a face) finds them in a 640-pixel square, a
// face recogniser (SFace's shape: a 112 x 112 face straightened on a five-point template) prints
// them. Both models come from the models folder of the picture model's pack.
//
// The steps around the two model runs are plain functions over arrays, so that each is tested
// without a model; `FaceFinder` runs them around its sessions. Nothing here ever reads an
// output past its end: a model whose outputs are missing or short is refused by name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_base/result.hpp"
#include "quenwick_sense/picture.hpp"
#include "quenwick_sense/runtime.hpp"
#include "quenwick_sense/vision.hpp"

namespace quenwick_sense::faces {

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A box by its top-left corner and its size.
struct Box {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Box&) const = default;
};

// One face. Positions are fractions of the picture's width (x) and height (y) from its top-left
// corner: the box's corner and every landmark within 0 to 1, its width and height at most 1 (so
// that x + w may pass 1). Landmarks: the eye on the picture's left, the eye on its right, the
// nose tip, the mouth's corner on the left, on the right.
struct Face {
  Box box;
  std::array<Point, 5> landmarks;
  float score = 0;  // the detector's confidence, 0.7 to 1
};

inline constexpr std::string_view kDetectorFile = "face-find.onnx";
inline constexpr std::string_view kPrinterFile = "face-print.onnx";

// ---- finding -------------------------------------------------------------------------------

// The side of the detector's square input, and its strides in the order they are read.
inline constexpr std::uint32_t kDetectorSide = 640;
inline constexpr std::array<std::uint32_t, 3> kStrides = {8, 16, 32};

// The detector's input: [1, 3, 640, 640] floats, the planes blue, green, red, holding the raw
// 0-255 values of the picture resized (triangle filter) by `scale` = 640 / its long side (each
// side rounded, at least 1) in the top-left corner and 0 everywhere else.
struct DetectorInput {
  std::vector<float> tensor;
  float scale = 1;
};
// For a picture with pixels.
DetectorInput detector_input(const picture::Image& image);

// The names of the detector's outputs, stride by stride: "cls_8", "obj_8", "bbox_8", "kps_8",
// "cls_16", …
std::span<const std::string_view> detector_outputs();

// The outputs of one stride, flat: per anchor a class and an objectness score, four box numbers
// (centre offsets in cells, log width and height) and ten landmark numbers.
struct StrideOutputs {
  std::span<const float> cls, obj, bbox, kps;
};

// A face before suppression, in the detector's 640-pixel square.
struct Candidate {
  float score = 0;
  Box box;
  std::array<Point, 5> landmarks;
};

// The anchors of every stride (in `kStrides` order, anchors in raster order) whose score, the
// square root of cls x obj each held to 0..1, is at least 0.7. None when a stride's bbox or kps
// list is shorter than its cls and obj lists imply: such a model is no face detector.
std::optional<std::vector<Candidate>> candidates(std::span<const StrideOutputs, 3> outputs);

// The candidates by score, highest first (stable), less each one that overlaps one already kept
// by an intersection over union of 0.3 or more. No limit on their number.
std::vector<Candidate> suppress(std::vector<Candidate> candidates);

// The kept candidates of a picture of `width` x `height` found at `scale`, as faces: those less
// than 20 picture pixels wide dropped, the rest in fractions of the picture, held within it as
// `Face` says, largest area first (stable).
std::vector<Face> faces_of(std::span<const Candidate> kept, float scale, std::uint32_t width, std::uint32_t height);

// ---- printing ------------------------------------------------------------------------------

inline constexpr std::uint32_t kPrintSide = 112;

// The similarity that takes picture pixels to the 112 x 112 crop: X = a x - b y + ex,
// Y = b x + a y + ey.
struct Similarity {
  double a = 1, b = 0, ex = 0, ey = 0;
};

// The least-squares similarity from the five landmarks, in picture pixels, to the template of
// the crop; landmarks that all coincide give the identity. Fails with "a face too small to
// straighten" when the similarity has no inverse.
quenwick_base::Result<Similarity> straighten(std::span<const Point, 5> landmarks);

// The print model's input: [1, 3, 112, 112] floats, blue, green, red planes of raw 0-255
// values, each crop pixel the bilinear blend of the four picture pixels around its source point,
// and 0 where that point isn't within [0, width - 1) x [0, height - 1).
std::vector<float> aligned_crop(const picture::Image& image, const Similarity& similarity);

// ---- the models ----------------------------------------------------------------------------

class FaceFinder {
 public:
  // Both models of the models folder, each session on one thread. Fails with "The face models
  // aren't installed (download the on-device picture model in Settings)", the runtime's text,
  // "The face model {file} is missing from {folder}", the session's text ("Couldn't load {path}:
  // …"), or "The face model {file} isn't a usable face detector" (or "… face print model") when
  // the model lacks an input or output named above. Nothing is kept when opening fails. The
  // finder may be shared by any number of callers.
  static quenwick_base::Result<std::shared_ptr<const FaceFinder>> open();

  // The faces of the picture, largest first; none for a picture without pixels. Fails with the
  // runtime's text for a tensor, "the face model failed: {}", or "The face model face-find.onnx
  // isn't a usable face detector" when its outputs are short.
  quenwick_base::Result<std::vector<Face>> find(const picture::Image& image) const;

  // The print of one face of that picture, of length 1. Fails with "a face too small to
  // straighten", the runtime's text for a tensor, or "the face print model failed: {}".
  quenwick_base::Result<vision::Print> print(const picture::Image& image, const Face& face) const;

  FaceFinder(std::unique_ptr<vision::Session> detector, std::unique_ptr<vision::Session> printer)
      : detector_(std::move(detector)), printer_(std::move(printer)) {}

 private:
  // Each session runs one request at a time; `find` and `print` may run at once.
  std::unique_ptr<vision::Session> detector_;  // behind detector_lock_
  std::unique_ptr<vision::Session> printer_;   // behind printer_lock_
  mutable std::mutex detector_lock_;
  mutable std::mutex printer_lock_;
};

}  // namespace quenwick_sense::faces
