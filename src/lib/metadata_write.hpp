// Descriptive metadata written into stills: keywords added and removed, caption, stars,
// people and headline (`write_metadata_batch`), and tags named by the caller with their
// values (`write_tags`). Each request becomes one argument list per file, all files of a
// request going through one ExifTool run of the per-file runner.
//
// Never writes into a Capture One EIP package, never hands ExifTool a tag name that would
// rename, move, link or chmod a file, wipe every tag, or read another file's tags as an
// option, and never asks ExifTool to drop a picture's "_original" backup: only XMP
// sidecars are rewritten in place.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/exiftool.hpp"
#include "lib/exiftool_batch.hpp"
#include "lib/tag_names.hpp"
#include "quenwick_json/array_form.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// One file of `write_metadata_batch`; also sent as [path, keywords, remove, caption, …].
struct MetaWrite {
  std::string path;
  std::vector<std::string> keywords;  // to add
  std::vector<std::string> remove;    // to remove
  std::optional<std::string> caption;
  std::optional<std::uint8_t> rating;  // 0–255; written as at most 5
  std::optional<std::string> headline;
  std::vector<std::string> people_add;
  std::vector<std::string> people_remove;
};
QW_RECORD(MetaWrite, path, keywords, remove, caption, rating, headline, people_add, people_remove)
QW_DEFAULTED(MetaWrite, people_add, people_remove)
QW_ARRAY_FORM(MetaWrite, 4)

// One tag and the text to write into it: a JSON array of exactly two texts.
struct TagPair {
  std::string name;
  std::string value;
};

}  // namespace quenwick_lib

namespace quenwick_json {
template <>
struct Codec<quenwick_lib::TagPair> {
  static Decoded<quenwick_lib::TagPair> read(const Json& v);
  static Json write(const quenwick_lib::TagPair& p) { return Json::array({p.name, p.value}); }
};
}  // namespace quenwick_json

namespace quenwick_lib {

// One file of `write_tags`; also sent as [path, tags].
struct TagWrite {
  std::string path;
  std::vector<TagPair> tags;
};
QW_RECORD(TagWrite, path, tags)
QW_ARRAY_FORM(TagWrite, 2)

// A value as it goes into an argument: every line feed and carriage return a blank, then
// trimmed of white space at both ends.
std::string clean_value(std::string_view value);

// Nothing when the value may be written, else the text that refuses it: one that holds a
// control character other than a tab or a line break (which become blanks), which ExifTool
// would silently write as ".".
std::optional<std::string> control_character_refusal(std::string_view value);
// The same for every text of an item, and of every pair of a tag write.
std::optional<std::string> control_character_refusal(const MetaWrite& item);
std::optional<std::string> control_character_refusal(const TagWrite& item);

// "{} is a Capture One EIP package, which Quenwick never writes into. …"
std::string eip_refusal(std::string_view path);

// The refusal of the first path that names an EIP package; nothing when none does.
std::optional<std::string> refuse_eip(const std::vector<std::string>& paths);

// The keyword and caption arguments of one file: removals, then additions, then the caption.
// Values empty after cleaning give no argument.
std::vector<std::string> metadata_args(const std::vector<std::string>& keywords, const std::vector<std::string>& remove,
                                       const std::optional<std::string>& caption);

// Removals (of `remove`, then of `add`, each argument once), then additions.
std::vector<std::string> people_args(const std::vector<std::string>& add, const std::vector<std::string>& remove);

// Every argument of one batch item.
std::vector<std::string> meta_write_args(const MetaWrite& item);

// One file, keywords and caption only. The path must have passed `abs_paths` and not be an EIP.
std::expected<RunResult, std::string> write_metadata(const std::string& path, const std::vector<std::string>& keywords,
                                                     const std::vector<std::string>& remove,
                                                     const std::optional<std::string>& caption);

// Every item in one run; items with nothing to write are not run and count as updated.
std::expected<RunResult, std::string> write_metadata_batch(const std::vector<MetaWrite>& items);

// The file whose metadata stands for a clip at `clip_path`: the first frame, in path order,
// of a folder of frames; else the path itself.
std::string metadata_file(const std::string& clip_path);

// The tags of every item written; with `keep_existing`, pairs whose tag already has a value
// in the file are left out; with `sidecars`, written files keep no backup. Every name must be
// one that ExifTool lists (`tag_name_refusal` with `exiftool_vocabulary`), else nothing runs
// and the first other one is the error. The paths must have passed `abs_paths` and `refuse_eip`.
std::expected<RunResult, std::string> write_tags(const std::vector<TagWrite>& items, bool keep_existing, bool sidecars);

}  // namespace quenwick_lib
