// The on-device picture model as the vision commands reach it: its models folder, the keywords
// of groups of pictures and the faces of one picture. The on-device analysis (src/sense_cmd)
// puts its side here when its commands register; the vision commands never name it, so the
// analysis can sit on top of this library. Without one there is no models folder, and the
// vision helper serves.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quenwick_base/result.hpp"

namespace quenwick_lib {

// One group of pictures and the file it is for.
struct ModelJob {
  std::string path;
  std::vector<std::string> images;
};

// The keywords of one job: each with its best score over the job's pictures, highest first;
// the error of the job's last picture when none of them could be read.
struct ModelKeywords {
  std::string path;
  std::vector<std::pair<std::string, float>> labels;
  std::optional<std::string> error;
};

// One face as the on-device face models find it (fractions of the upright picture).
struct ModelFace {
  std::vector<double> print;
  double x = 0, y = 0, w = 0, h = 0;
  bool clear = false;
};

class PictureModel {
 public:
  virtual ~PictureModel() = default;
  // The models folder, which is also handed to the model packs with the shipped runtime; none
  // when the configuration folder can't be told.
  virtual std::optional<std::filesystem::path> models_dir() = 0;
  // One entry per job, in job order, or the text that says why the model can't be had. Runs on
  // the calling thread: callers are on the blocking pool.
  virtual quenwick_base::Result<std::vector<ModelKeywords>> classify(const std::vector<ModelJob>& jobs,
                                                                     const std::vector<std::string>& words) = 0;
  // The faces of one picture, or why there are none (no face models, an unreadable picture).
  virtual quenwick_base::Result<std::vector<ModelFace>> find_faces(const std::string& image) = 0;
};

// The process's picture model; nullptr until one is set.
void set_picture_model(std::shared_ptr<PictureModel> model);
std::shared_ptr<PictureModel> picture_model();

}  // namespace quenwick_lib
