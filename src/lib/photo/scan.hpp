// The photo scan: the folders a job adds become the list of stills in them, each read into a
// PhotoInfo record. The walk leaves out hidden entries, the program's own work folders,
// proxy folders, folders holding the frames of a clip and empty files; the metadata is read
// in batches of 40 files, with "scan-progress" after each.
//
// The walk follows symbolic links but never enters a folder that is already on the path
// from the given folder (a link back to a parent), so a loop can neither repeat files nor
// make the walk grow without end. A name that can't be handed to ExifTool or shown as text (a
// line break in it, bytes that aren't UTF-8) and a still's name on a pipe, socket or device
// leave out that entry alone, with a note; the rest is scanned. Nothing is written.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/photo/vocab.hpp"

namespace quenwick_lib {

inline constexpr unsigned kScanLevels = 32;
inline constexpr std::size_t kScanBatch = 40;

// The directory-entry step of the collectors (stills and clips): the full paths of the
// folder's entries, sorted by their names as bytes; entries that can't be read are left
// out, and a folder that can't be listed gives nothing.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder);

// Appends the stills at `path`: the path itself when it is a still file, else, for a folder
// reached with a level above 0 that is not hidden, a work folder, a proxy folder or a frame
// sequence, the stills of its entries in name order with level - 1. Entries left out for their
// names or for not being files (see above) add their "scan-skipped" texts to `left_out`.
void collect_raws_at(const std::filesystem::path& path, std::vector<std::filesystem::path>& list, unsigned level,
                     std::vector<std::string>* left_out = nullptr);

// The "scan-skipped" text for an entry of a scanned folder that the scan can't take for its
// name, or nothing when the name can be taken: one with a line break (which ExifTool can't be
// given) or one that isn't UTF-8 (which the page can't hold), each shown with escapes.
std::optional<std::string> odd_name_text(const std::filesystem::path& path, bool folder);

// Removes the empty (0-byte) files from the list, keeping the order, with one "scan-skipped"
// text for each; a file whose status can't be read stays.
void drop_empty(App& app, std::vector<std::filesystem::path>& list);

// With `walk`: the stills found in the folders (or files), read batch by batch with
// progress events; without: the paths read as they are, in one batch, without events. The
// error is the first failing batch's text; nothing gathered before it is answered.
std::expected<std::vector<PhotoInfo>, std::string> read_photos(App& app, const std::vector<std::string>& paths,
                                                               bool walk, bool sidecars);

std::string empty_file_text(std::string_view path);

struct ScanOptions {
  // ExifTool processes reading at once; 0: as many as the drives of the folders take
  // (platform::exiftool_processes_for, the fewest of any folder).
  unsigned processes = 0;
  // Takes unchanged stills from the scan cache in the cache folder, and keeps what was read there.
  bool cache = true;
};

// What a scan took from where.
struct ScanCounts {
  std::size_t read = 0;    // stills handed to ExifTool
  std::size_t cached = 0;  // stills whose records came from the cache
};

// The scan of `read_photos` with the walk: the stills of the folders in walk order, read 40 at
// a time, each batch sorted, with the same records, notes and progress events in the same order
// whatever the number of processes and whatever came from the cache. A still read again has its
// backup looked for again. The error is the first failing batch's text, and nothing is saved.
std::expected<std::vector<PhotoInfo>, std::string> scan_stills(App& app, const std::vector<std::string>& folders,
                                                               bool sidecars, const ScanOptions& options,
                                                               ScanCounts* counts = nullptr);

}  // namespace quenwick_lib
