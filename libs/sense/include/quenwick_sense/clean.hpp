// Caption cleaning: cameras, phones and editing programs fill the caption field with text no
// person wrote (placeholders, folder and file names, the camera's own name). Such captions
// must never reach a delivered picture as if someone had written them.
#pragma once

#include <string>
#include <string_view>

namespace quenwick_sense::clean {

// The caption trimmed of white space when a person wrote it, else the empty text. `maker` is
// the camera text (make, one space, model). Rejected: fewer than 3 letters; DCIM and file
// or folder names; the known placeholders ("untitled", "sony dsc", …); "<…>"; and, for
// captions of at most 5 words, the camera text itself (either ending with the other) and a
// maker's name in capitals with a model number ("NIKON D850"). Never fails.
std::string real_caption(std::string_view caption, std::string_view maker);

}  // namespace quenwick_sense::clean
