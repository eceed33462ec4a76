// The picture a command reads: the first image of a JPEG, PNG, TIFF or HEIF file through the
// program's image tool, as stored (a JPEG's Orientation tag is not applied: face boxes refer to
// the stored pixel grid), within the image tool's pixel budget.
#pragma once

#include <expected>
#include <string>

#include "answer.hpp"
#include "quenwick_image/image.hpp"

namespace quenwick_vision {

using Picture = quenwick_image::Picture;

// The picture at `path` (a relative path is taken from the working folder), or the status-2
// answer "cannot read image: " followed by the path as it was passed.
std::expected<Picture, Answer> loadImage(const std::string& path);

}  // namespace quenwick_vision
