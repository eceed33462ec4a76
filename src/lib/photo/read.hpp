// Reading stills into PhotoInfo records: one ExifTool run per batch gives camera, serial,
// capture time and zone, position, keywords and caption; unfinished Phase One IIQ files and
// Capture One EIP packages are completed from the RAW itself; on request the values of
// existing XMP sidecars are laid over the values inside the pictures; each batch comes back
// sorted by capture time, then path.
//
// Reads only: no picture or sidecar is ever written here. ExifTool runs through `run_et`.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/photo/vocab.hpp"

namespace quenwick_lib {

// The records of the paths, in capture order. RAW files whose details can't be read, and
// unfinished IIQ files, push a "scan-skipped" text and keep their record. Errors: the
// runner's text, or the JSON reader's when ExifTool's answer is not a JSON array. An empty
// answer (ExifTool could read none of the files) is an empty list. Blocks on ExifTool.
std::expected<std::vector<PhotoInfo>, std::string> read_photo_batch(App& app, const std::vector<std::string>& paths,
                                                                    bool sidecars);

// A "scan-skipped" text about one file of a batch.
struct PhotoNote {
  std::string path;
  std::string text;
  bool operator==(const PhotoNote&) const = default;
};
QW_RECORD(PhotoNote, path, text)

// What `read_photo_batch` gives, before any event is pushed: the sorted records, the texts it
// would push in their order, and whether every ExifTool run ended on its own (false when one
// was ended by a signal, so that its answer may lack files). `failure` is set when the sidecar
// read failed after the texts were made (they are pushed all the same).
struct PhotoBatch {
  std::vector<PhotoInfo> records;
  std::vector<PhotoNote> notes;
  bool complete = true;
  std::optional<std::string> failure;
};
std::expected<PhotoBatch, std::string> read_photo_batch_noted(const std::vector<std::string>& paths, bool sidecars);

// Sorts records as a batch answers them: those without a capture time first, then by capture
// time, then by path (stable).
void sort_photos(std::vector<PhotoInfo>& records);

// Lays the position, keywords and real caption of each record's existing sidecar over it,
// and sets its `sidecar`. One ExifTool run for all the sidecars found.
std::expected<void, std::string> overlay_sidecars(std::vector<PhotoInfo>& records);
// The same, clearing `complete` when the sidecars' ExifTool run was ended by a signal.
std::expected<void, std::string> overlay_sidecars(std::vector<PhotoInfo>& records, bool* complete);

// The record of one object of ExifTool's main read (keys "SourceFile", "Make", "Model",
// "SerialNumber", "DateTimeOriginal", "OffsetTimeOriginal", "GPSLatitude", "GPSLongitude",
// "Subject", "Description"); nothing for the "._" companions that macOS writes beside files
// on foreign file systems.
std::optional<PhotoInfo> photo_record(const Json& element);

// The texts pushed as "scan-skipped".
std::string unreadable_raw_text(std::string_view file_name, std::string_view error);
std::string unfinished_iiq_text(std::string_view file_name);

}  // namespace quenwick_lib
