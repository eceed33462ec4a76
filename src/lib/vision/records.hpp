// The records of labels and faces as they cross the bridge, and as they are read from the vision
// helper's answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// One picture label. Read from the helper: both keys required, any JSON number.
struct VisionLabel {
  std::string label;
  double confidence = 0;
};
QW_RECORD(VisionLabel, label, confidence)

// The labels of one file (a still or a clip), from the pictures looked at for it.
struct VisionResult {
  std::string path;
  std::vector<VisionLabel> labels;
  std::optional<std::string> error;
};
QW_RECORD(VisionResult, path, labels, error)
QW_OMITTED(VisionResult, error)

// One face: its box as fractions of the picture measured from the top-left corner, its print
// (empty when there is none, always written) and whether it is fit for telling people apart.
// Read from the helper: the box required, `print` absent as [], `clear` absent as true.
struct VisionFace {
  double x = 0, y = 0, w = 0, h = 0;
  std::vector<double> print;
  bool clear = true;
};
QW_RECORD(VisionFace, x, y, w, h, print, clear)
QW_DEFAULTED(VisionFace, print, clear)

// The faces of one picture. `kind` names the family of the prints, which only compare within it:
// "sface" from the on-device face models, "vision" from the vision helper.
struct VisionFaces {
  std::string image;
  std::string kind;
  std::vector<VisionFace> faces;
  std::optional<std::string> error;
};
QW_RECORD(VisionFaces, image, kind, faces, error)
QW_OMITTED(VisionFaces, error)

// One file to label and the pictures looked at for it (a still's preview, a clip's frames).
struct VisionJob {
  std::string path;
  std::vector<std::string> images;
};
QW_RECORD(VisionJob, path, images)

}  // namespace quenwick_lib
