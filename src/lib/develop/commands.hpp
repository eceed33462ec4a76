// The six development commands: what a RAW still allows (`develop_probe`), a render of given
// touch-up settings (`develop_render`), the white balance of a spot (`develop_neutral`),
// automatic tone settings (`develop_auto`), a thumbnail of the settings (`develop_thumb`) and
// full-size JPEG exports carrying the source's metadata (`develop_export`). Each sends its
// requests through the helper link (link.hpp) and hands the replies on unchanged; the touch-up
// settings travel to the helper as they came.
//
// Renders and thumbnails are files in the development folder named from the process's one
// sequence; their clean-ups delete only older files of the same series, never the one just
// named. Exports go to a folder the user chose, each under a name nothing holds yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"
#include "lib/trashed.hpp"
#include "quenwick_base/result.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::develop {

// One picture to export.
struct DevelopItem {
  std::string path;              // the RAW to develop
  quenwick_json::Json params;    // its touch-up settings
  std::vector<std::string> meta;  // files to copy metadata from, later ones over earlier ones
  std::string name;              // the JPEG's wanted name, without extension
};
QW_RECORD(DevelopItem, path, params, meta, name)

// "t-", the path's FNV-1a hash (lib/fnv1a.hpp) in 16 lower-case hexadecimal digits, "-".
std::string thumb_prefix(std::string_view path);

// Deletes the process's own renders ("r{pid}-{digits}.jpg", one leading "+" allowed) numbered at
// most n - 6 from `dir`; nothing when n is below 6. Errors ignored.
void remove_old_renders(const std::filesystem::path& dir, long pid, std::uint64_t n);

// Deletes every entry of `dir` whose name begins with `prefix`, but `keep`. Errors ignored.
void remove_old_thumbs(const std::filesystem::path& dir, const std::string& prefix, const std::filesystem::path& keep);

// The stem of an export's file name: control characters, "/" and ":" made "_"; "Developed" for a
// name that is empty, blank or only dots once its white space is trimmed.
std::string export_stem(std::string_view name);

// The first of stem.jpg, stem-2.jpg, stem-3.jpg … in `dir` at which nothing exists (links
// followed: a dangling link counts as free).
std::filesystem::path free_export_file(const std::filesystem::path& dir, const std::string& stem);

// The JPEGs developed and given their sources' metadata in one ExifTool run: one record per
// item, in order. Fails as a whole only when `out_dir` can't be made. The paths must have passed
// `abs_paths`.
quenwick_base::Result<std::vector<Trashed>> develop_export(const std::vector<DevelopItem>& items, const std::string& out_dir,
                                                          double quality);

}  // namespace quenwick_lib::develop
