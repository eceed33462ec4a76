// The per-file batch runner: many files, each with arguments of its own, in one ExifTool
// run. Each file becomes one ExifTool command ended by "-execute"; each command prints a
// numbered marker on both outputs once its file is done, so the outputs can be cut back
// into one section per file and every file judged by what ExifTool said about it alone.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/exiftool.hpp"

namespace quenwick_lib {

// One file and its own options and tag assignments (without the path and "-execute").
struct EtItem {
  std::string path;
  std::vector<std::string> args;
};

inline constexpr std::string_view kSectionPrefix = "@@quenwick-section@@";

// The marker that ends the output of item `i`: the prefix and i in decimal.
std::string section_marker(std::size_t i);

// Runs every item in one ExifTool run (none: answers at once without running it). `ok`
// is true exactly when no item failed; `failed` names each failed item with its own
// message, in item order; `stdout_` and `stderr_` come without the marker lines; `updated`
// is counted over the whole output. An XMP sidecar rewritten in place gets
// "-overwrite_original" unless its arguments hold "-o" or "-overwrite_original". An item whose
// file (or a path among its arguments) `et_file_refusal` refuses is never handed to ExifTool
// and fails with that text; the other items still run. The error texts are those of `run_et`.
//
// A long batch is spread over several ExifTool processes at once (`spread_over_runs`): each
// item is judged from its own sections as in one run, `failed` keeps the items' order, `updated`
// adds the runs' counts up, and the texts follow one another in the runs' order with one
// minor-warning line. Items that name one file are always in one run, in their order, so no
// file is ever written by two processes at once. `processes` 0: as many as the files' drives
// take (platform::exiftool_processes_for).
std::expected<RunResult, std::string> run_et_per_file(const std::vector<EtItem>& items, unsigned processes = 0);

// The fewest items a run is given when a batch is spread: below twice this, one run. A run
// goes to a warm ExifTool (exiftool_pool.hpp), whose turn costs less than writing one picture,
// so the page's batches of 50 spread too; only the first batch after a pause pays the starts,
// each about two dozen pictures' time, and those run side by side.
inline constexpr std::size_t kItemsPerRun = 6;

// The runs of a batch of items that name `files` each (their first is the item's own file): at
// most `processes` runs (0: by the drives, as above) of at least kItemsPerRun items, in
// item order, as even as the groups allow; items that share a file (by device and inode, else
// by path) go to one run. Each run lists its item indices in ascending order.
std::vector<std::vector<std::size_t>> spread_over_runs(const std::vector<std::vector<std::string>>& files,
                                                       unsigned processes);

// The files an item names: its path, then each argument that is an absolute path (a file made
// with "-o", one tags are copied from), "%%" read as "%".
std::vector<std::string> files_of_item(const EtItem& item);

// True when the path ends with ".xmp", capitals in the extension or not.
bool is_xmp(std::string_view path);

// One text per item: the lines that came before item i's marker (and after the previous
// marker), each followed by a line feed. Lines after the last marker belong to no item; a
// marker number not below n ends a section that is dropped.
std::vector<std::string> split_sections(std::string_view text, std::size_t n);

// The text without the lines whose trimmed form begins with the marker prefix, joined with
// single line feeds.
std::string strip_markers(std::string_view text);

// The items that failed, judged each by its own standard output and standard error section.
std::vector<FileProblem> section_failures(const std::vector<std::string>& paths, const std::vector<std::string>& out,
                                          const std::vector<std::string>& err);

}  // namespace quenwick_lib
