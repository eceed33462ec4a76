// Copying the best frames for a client or for social media: one JPEG per frame into a folder,
// each named after the frame's own file name.
//
// What must stay true: an existing file is never replaced, not even one that appears between
// the search for a free name and the copy (each copy is created exclusively, never through a
// link, and takes the next free name when its name is taken); a copy that fails is removed, so
// every file under a select's name is complete, and only complete copies are counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_base/result.hpp"
#include "quenwick_json/array_form.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::picker {

// One frame to copy: the file copied, and the file name (or path) whose stem names the copy.
// The page sends it as [source, name].
struct SelectItem {
  std::string source;
  std::string name;
};
QW_RECORD(SelectItem, source, name)
QW_ARRAY_FORM(SelectItem, 2)

// The copy's name without ".jpg": the stem of the last component of `name` (the whole of it
// when it has none), without NUL, "/" and ":".
std::string select_base(std::string_view name);

// Copies each item's source to "{base}.jpg" in `dest`, else "{base} 2.jpg", "{base} 3.jpg"…,
// the first free name; makes `dest` with its parents first (its failure is the error, and
// nothing is copied). A source that can't be copied is passed over. Answers the number of
// files copied.
quenwick_base::Result<std::uint32_t> copy_selects(const std::vector<SelectItem>& items, const std::filesystem::path& dest);

}  // namespace quenwick_lib::picker
