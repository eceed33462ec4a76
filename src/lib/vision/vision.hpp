// Labels and faces of pictures on this computer: from the on-device picture model when it is
// completely installed, else from the vision helper, one child process per picture. There is no
// fallback from the model to the helper: once the model is installed, its failures are the
// commands' failures. The engine is chosen anew on every call.
//
// `vision_tool` is the one place that finds the helper; the Trash and development commands use
// it too. It never looks the helper up on PATH, and changes modes only of the helper itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/commands.hpp"
#include "lib/vision/picture_model.hpp"
#include "lib/vision/records.hpp"
#include "quenwick_base/result.hpp"

namespace quenwick_lib {

// resources/vision/quenwick-vision when it is a regular file, given its execute bits (0755)
// when it has none; nothing when it is missing. A link there is used but never changed.
std::optional<std::filesystem::path> vision_tool();

// The picture model when its models folder holds every file of the model at its size; else
// nullptr (the helper serves). Reads sizes only.
std::shared_ptr<PictureModel> installed_picture_model();

// The shortest decimal text that reads back as the same number, without an exponent: 0.3 gives
// "0.3", 1 gives "1", 0.00001 gives "0.00001".
std::string min_text(double min);

// One list from the label lists of one file's pictures: labels trimmed of white space (empty ones
// dropped), those below `min` dropped, each label once with its best confidence, sorted by
// confidence highest first and equal ones by label in byte order. Letter case counts.
std::vector<VisionLabel> merge_labels(const std::vector<std::vector<VisionLabel>>& lists, double min);

// The helper's labels of one picture, or the text of its failure: "Couldn't start the on-device
// keyword helper: {}", the helper's own message, "The on-device keyword helper failed.", "The
// on-device keyword helper's answer couldn't be read: {}", or the JSON reader's text for labels
// of the wrong shape.
quenwick_base::Result<std::vector<VisionLabel>> vision_classify_one(const std::filesystem::path& helper,
                                                                    const std::string& image, double min);

// The helper's labels of each job, four helper runs at most at once, in job order. A job whose
// every picture failed carries the last failure's text.
std::vector<VisionResult> classify_with_helper(const std::filesystem::path& helper, const std::vector<VisionJob>& jobs,
                                               double min);

// The helper's faces of each picture, one run after another, in order.
std::vector<VisionFaces> faces_with_helper(const std::filesystem::path& helper, const std::vector<std::string>& images);

}  // namespace quenwick_lib
