// Tag names that the page hands to the metadata writes: which of them ExifTool may be given,
// and how a name is matched against what ExifTool reports a file holds.
//
// A page-given name only ever reaches ExifTool inside an assignment ("-XMP-dc:Creator=Ann"),
// never as an argument of its own, and only when ExifTool's own lists know it: a name that
// ExifTool would take as an option ("if", "csv=", "tagsFromFile"), or a pseudo-tag that
// renames, moves, links or chmods the file, wipes every tag or opens another file ("FileName",
// "all", "Geotag"), is refused before anything runs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quenwick_lib {

// The writable tag names and the group names of families 0 to 2, lower-cased, as this
// computer's ExifTool lists them ("-listw", "-listg0", "-listg1", "-listg2").
struct TagVocabulary {
  std::unordered_set<std::string> tags;
  std::unordered_set<std::string> groups;

  // Read from the output of those four lists, run one after the other.
  static TagVocabulary from_lists(std::string_view lists);
};

// The arguments that have ExifTool print the lists `TagVocabulary::from_lists` reads.
const std::vector<std::string>& tag_vocabulary_args();

// This computer's vocabulary, asked of ExifTool once per process (a failure is not kept, so a
// later call asks again). The error is the runner's. Blocks while ExifTool runs.
std::expected<const TagVocabulary*, std::string> exiftool_vocabulary();

// Nothing when `name` has the form of a plain ExifTool tag name, else "Not a tag name: {}":
// an ASCII letter or digit, then letters, digits and "*+-:_"; never a pseudo-tag of the file
// system or of geotagging, "all", or a name in the group "File". Needs no ExifTool.
std::optional<std::string> tag_name_refusal(std::string_view name);

// `tag_name_refusal`, and then the name must be one that `known` lists: every group before
// a ":" one of its groups, and the tag (without a list operator "+" or "-" and trailing "*")
// one of its writable tags.
std::optional<std::string> tag_name_refusal(std::string_view name, const TagVocabulary& known);

// The part of a tag name that ExifTool prints as the key of its value: after the last ":",
// trailing "*" removed.
std::string_view plain_tag_name(std::string_view name);

// Whether the key of ExifTool's "-G0:1:2" JSON answer ("XMP:XMP-dc:Author:Creator") is the tag
// that `name` writes ("XMP-dc:Creator", "Creator", "GPSLatitude*"): the same plain name, and
// every group `name` gives among the key's. Letter case doesn't matter, as for ExifTool.
bool key_names_tag(std::string_view key, std::string_view name);

}  // namespace quenwick_lib
