// The preview of one still, and the helpers every preview of a still shares: its name in the
// previews folder, the camera JPEG beside it, the RAW decoder's preview, and the text shown
// when nothing worked.
//
// What must stay true:
//  1. The same still always maps to the same preview name, so a new preview replaces the old.
//  2. A preview appears whole or not at all: every preview is written under a name of its own
//     and renamed into place (never half-written, never through a planted link).
//  3. The work folders of a call are the call's own (process id and nanoseconds in the name)
//     and are gone when it returns.
//  4. ExifTool is never handed a file name that it would read as a pattern: a "%" in a folder
//     name makes it extract into a private folder instead, and the still's Orientation is read
//     in the extraction run and written as a value, so the still is never named a second time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/exiftool.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::previews {

// How a preview was made and how large it is.
struct PreviewResult {
  std::string raw;      // the still's path as the caller gave it
  std::string preview;  // the preview JPEG's path
  std::string method;   // "embedded", "sidecar", "decoded", "thumbnail" or "rendered"
  std::uint32_t width = 0, height = 0;  // as stored, before its Orientation tag; 0 when unreadable
};
QW_RECORD(PreviewResult, raw, preview, method, width, height)

// What the preview commands work through: the file seam, and ExifTool (`run_et`, or a test's
// stand-in).
using EtRunner = std::function<std::expected<RunResult, std::string>(const std::vector<std::string>&)>;
struct Tools {
  quenwick_base::Files& files;
  EtRunner run_et;
};

// An embedded preview or camera JPEG must be larger than this to be used.
inline constexpr std::uint64_t kMinUsableJpeg = 30'000;

// 6 lower-case hexadecimal digits naming the path's parent folder: the low 24 bits of
// SipHash-1-3 (keys 0, 0) over the folder's text and one byte 0xFF.
std::string folder_tag(const std::filesystem::path& path);

// The still's name parts: stem (file name without its last extension), extension as written,
// and EXT (the extension in upper case); each may be empty. Invalid UTF-8 replaced.
struct StillName {
  std::string stem, ext, upper_ext;
};
StillName still_name(const std::filesystem::path& raw);

// "{outDir}/{stem}_{EXT}_{tag}.jpg" (1).
std::filesystem::path preview_path(const std::filesystem::path& raw, const std::filesystem::path& out_dir);

// The camera JPEG beside a RAW: the path with its extension replaced by jpg, JPG, jpeg, JPEG
// in turn, the first regular file (links followed) of more than 30,000 bytes. Nothing for a
// still that is itself a JPEG, or has no extension.
std::optional<std::filesystem::path> sibling_jpeg(const std::filesystem::path& raw);

// The preview made by the RAW decoder: a half-size decode shrunk to `max_px`, else the RAW's
// stored thumbnail. `orientation_from_raw` is true only for a stored JPEG written unchanged.
struct DecodedPreview {
  std::string method;  // "decoded" or "thumbnail"
  bool orientation_from_raw = false;
};
std::expected<DecodedPreview, std::string> decoded_preview(quenwick_base::Files& files, const std::filesystem::path& raw,
                                                           const std::filesystem::path& preview, std::uint32_t max_px);

// "No preview in {raw} and this computer couldn't render it." with, for EXT "GPR", the hint
// about GoPro's files.
std::string no_preview_message(const std::string& raw, const std::string& upper_ext);

// One preview of `raw` in `out_dir` (made when missing), its longer side at most `max_px`.
// The paths must have passed `abs_paths`.
std::expected<PreviewResult, std::string> extract_preview(const Tools& tools, const std::string& raw, const std::string& out_dir,
                                                          std::uint32_t max_px);

// ---- shared with the batch ----------------------------------------------------------------

// The ExifTool argument for "-W" that writes into `folder`: `folder` + `pattern`, or nothing
// when the folder's name holds one of ExifTool's pattern tokens (4).
std::optional<std::string> w_pattern(const std::filesystem::path& folder, std::string_view pattern);

// A file name "{prefix}{Tag}[-N].{suffix}" as ExifTool's "-W %f…%t%-c.%s" writes them: the rest
// after `prefix` is tag-shaped. Gives the tag (without copy number) and whether it is a
// JPEG ("jpg" or "jpeg", any case).
struct Extracted {
  std::string tag;
  int copy = 0;
  bool jpeg = false;
};
std::optional<Extracted> extracted_name(std::string_view name, std::string_view prefix);

// What ExifTool extracted for one still into `folder` (its files named `prefix` and a
// tag-shaped rest): the largest JPEG, the later listed among equals, and the Orientation
// value it wrote. A folder that can't be listed gives the system's text.
struct Extraction {
  std::optional<std::filesystem::path> best;
  std::uintmax_t best_size = 0;
  std::optional<int> orientation;
};
std::expected<Extraction, std::string> read_extraction(quenwick_base::Files& files, const std::filesystem::path& folder,
                                                       std::string_view prefix);

// Moves a file into place: a rename, or across file systems a copy through the file seam and
// the source removed. Errors: the system's text.
std::expected<void, std::string> move_into_place(quenwick_base::Files& files, const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// Copies a whole file over `to` (2).
std::expected<void, std::string> copy_into_place(quenwick_base::Files& files, const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// A new private folder in the system's temporary folder (PrivateDir's, handed on to the
// caller, who removes it), for ExifTool to extract into when the output folder's name can't be
// handed to it.
std::expected<std::filesystem::path, std::string> private_folder(std::string_view tag);

}  // namespace quenwick_lib::previews
