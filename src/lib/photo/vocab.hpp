// The still-picture vocabulary that every photo command shares: which extensions are stills,
// which are RAW files that keep their metadata in an XMP sidecar, where that sidecar is, the
// record of one still (`PhotoInfo`) and the camera details read from the RAW itself
// (`RawMeta`). Extensions are compared after lower-casing, so IMG_1.CR3 and img_1.cr3 are
// the same kind of file.
//
// Nothing here writes a file; `needs_raw_meta` and `raw_meta` only read.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// The 30 still extensions, in this order: the 22 RAW formats, then jpg, jpeg, heic, heif,
// hif, tif, tiff and eip (Capture One's package around a RAW).
inline constexpr std::array<std::string_view, 30> STILL_EXTENSIONS = {
    "iiq", "dng", "rwl", "arw", "sr2", "srw", "cr2", "cr3", "crw", "nef", "nrw", "orf", "pef", "raf", "rw2",
    "gpr", "mos", "mef", "erf", "mrw", "fff", "x3f", "jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff", "eip"};

// The extension of the path's last component, lower-cased; empty when there is none.
std::string still_extension(std::string_view path);

// The extension is one of STILL_EXTENSIONS.
bool is_still(std::string_view path);

// The path, ASCII letters lower-cased, ends with ".eip".
bool is_eip(std::string_view path);

// A RAW format other than DNG, or an EIP: files whose metadata belongs in a sidecar.
bool is_proprietary_raw(std::string_view path);

// An EIP, or an ".iiq" (any case) whose first 20 bytes show an IIQ the camera never
// finished: the files whose camera details must be completed from the RAW itself. A file
// that can't be opened or is shorter than 20 bytes gives false.
bool needs_raw_meta(std::string_view path);

// The path with the extension of its last component replaced by "xmp" (a name without one
// gets ".xmp"), as text. IMG_1.CR3 and IMG_1.NEF in one folder share IMG_1.xmp.
std::string still_sidecar_path(std::string_view path);

// `still_sidecar_path` for the 22 RAW formats (DNG included) and EIP; nothing for JPEG,
// HEIF, TIFF and anything else.
std::optional<std::string> sidecar_for(std::string_view path);

// One still picture. In JSON every absent optional value is null except `sidecar`, whose key
// is left out when there is none.
struct PhotoInfo {
  std::string path;       // as ExifTool names it in "SourceFile" (the path it was given)
  std::string file_name;  // the last component of `path`
  std::string make;
  std::string model;
  std::string serial;
  std::optional<std::string> captured;   // "YYYY:MM:DD HH:MM:SS", camera time
  std::optional<std::string> tz_offset;  // "+HH:MM" / "-HH:MM"
  std::optional<double> lat;
  std::optional<double> lon;
  std::vector<std::string> keywords;  // XMP dc:subject
  std::optional<std::string> caption;  // XMP dc:description, only a real one
  bool has_backup = false;             // ExifTool's "{path}_original" is beside it
  std::optional<std::string> sidecar;  // the XMP sidecar whose values were laid over this record
  bool operator==(const PhotoInfo&) const = default;
};
QW_RECORD(PhotoInfo, path, file_name, make, model, serial, captured, tz_offset, lat, lon, keywords, caption,
          has_backup, sidecar)

// The camera details read from a RAW by the program's own decoder.
struct RawMeta {
  std::string make, model, serial, lens;  // each empty when the decoder finds none
  std::optional<std::string> captured;    // from the Phase One data; none for other files
  bool unfinished = false;                // an unfinished IIQ whose directory was repaired in memory
};

// Loads the RAW (an EIP unwrapped, an unfinished IIQ repaired in memory, the file untouched)
// and identifies it; for a Phase One file the serial comes from its own data when LibRaw has
// none, and the capture time from its data. The error is the decoder's text.
std::expected<RawMeta, std::string> raw_meta(std::string_view path);

}  // namespace quenwick_lib

namespace quenwick_json {
// PhotoInfo leaves its `sidecar` key out when there is none.
template <>
struct Codec<quenwick_lib::PhotoInfo> {
  static Decoded<quenwick_lib::PhotoInfo> read(const Json& v) { return read_record<quenwick_lib::PhotoInfo>(v); }
  static Json write(const quenwick_lib::PhotoInfo& v) {
    Json o = write_record(v);
    if (!v.sidecar) o.erase("sidecar");
    return o;
  }
};
}  // namespace quenwick_json
