// XMP sidecars beside RAW stills ("IMG_0001.xmp" beside "IMG_0001.IIQ"): made ready before
// metadata is written into them (`ensure_still_sidecars`), and given what was written inside
// the RAW files (`write_still_sidecars`), keeping the keywords a sidecar already holds.
//
// A new sidecar is only ever created by ExifTool's "-o" (which never writes over a file);
// an existing one is only rewritten in place, never backed up and never replaced: an
// existing sidecar is at most given its capture time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/exiftool.hpp"
#include "lib/exiftool_batch.hpp"
#include "lib/photo/vocab.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

struct SidecarsReady {
  std::map<std::string, std::string> sidecars;  // every RAW path that takes one → its sidecar
  std::uint32_t prepared = 0;                   // sidecars made or completed by this call
  std::vector<FileProblem> failed;
};
QW_RECORD(SidecarsReady, sidecars, prepared, failed)

// How a file is named in the value of "-o" or "-tagsfromfile" so that ExifTool reads back
// exactly `path` while it works on `processed`. ExifTool takes such a value as a file-name
// format when it holds a token like "%d" or "%-2f" (and, for "-o", "%c"), and has no escape
// for "%": a path without tokens goes as it is ("%" included); one with tokens is named
// through the processed file's own folder and name ("%d%f.xmp") when it shares them; any
// other can't be given to ExifTool, and the message says so.
std::expected<std::string, std::string> et_name(const std::string& path, const std::string& processed, bool output);

// A keyword value of ExifTool's JSON answer as a list of its non-blank texts.
std::vector<std::string> subject_list(const quenwick_json::Json& value);

// The work that makes one RAW file's sidecar ready, or nothing when there is none; a
// problem when ExifTool can't be given the file names. Values from the RAW header are
// cleaned like every value (a crafted header can't break the whole run).
std::optional<std::expected<EtItem, FileProblem>> sidecar_prepare_args_for(const std::string& raw, const std::string& sidecar, bool exists, bool dated,
                                               const std::optional<RawMeta>& meta);

// The paths must have passed `abs_paths`.
std::expected<SidecarsReady, std::string> ensure_still_sidecars(const std::vector<std::string>& paths);
std::expected<RunResult, std::string> write_still_sidecars(const std::vector<std::string>& paths);

}  // namespace quenwick_lib
