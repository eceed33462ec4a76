/*
 * Turns paths into sorted PhotoInfo records. ExifTool's JSON answer becomes one record per object,
 * gaps in Phase One files are filled from the RAW, sidecar values are laid on top, and the sort
 * comes last. That order matters: a caption is judged against the make and model, and the sort
 * needs capture times that only the RAW may give. Texts about single files are gathered in the
 * batch, and only the wrapper that is given an App emits them.
 */
#include "lib/photo/read.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/clips/clip_dates.hpp"
#include "lib/exiftool.hpp"
#include "lib/json_values.hpp"
#include "lib/utf8.hpp"
#include "platform/unicode.hpp"
#include "quenwick_sense/clean.hpp"

namespace quenwick_lib {
namespace {

// The tags read from the pictures, and from their sidecars; the paths follow.
// "-fast" leaves out only the look for trailers after a JPEG's image data and past the audio
// and video data of a few formats, where none of these tags lives: the values are the same,
// and a big JPEG is no longer read to its end. ("-fast2" would skip the maker notes, which
// hold many cameras' serial numbers.)
const std::vector<std::string> kMainRead{"-j", "-n", "-fast", "-Make", "-Model", "-SerialNumber", "-DateTimeOriginal",
                                         "-OffsetTimeOriginal", "-GPSLatitude", "-GPSLongitude", "-XMP-dc:Subject",
                                         "-XMP-dc:Description"};
// Asks only for what a sidecar may replace. Camera, serial and capture time are left out, so those
// always come from the picture or its RAW data.
const std::vector<std::string> kSidecarRead{"-j", "-n", "-fast", "-GPSLatitude", "-GPSLongitude", "-XMP-dc:Subject",
                                            "-XMP-dc:Description"};

// ExifTool's JSON answer for the files: nothing when it printed nothing. `complete` is cleared
// when ExifTool was ended by a signal, so that its answer may lack files it never reached.
std::expected<std::optional<Json>, std::string> run_et_json(std::vector<std::string> args,
                                                            const std::vector<std::string>& paths,
                                                            bool* complete = nullptr) {
  // `args` is a copy, so the shared option lists stay as they are while the paths are added behind
  // the options.
  args.insert(args.end(), paths.begin(), paths.end());
  auto run = run_et(args);
  if (!run) return std::unexpected(run.error());
  // A run ended by a signal is not an error in itself: what it printed is still parsed. The flag
  // is only ever cleared, so one flag can serve both the main and the sidecar run.
  if (complete && run->signal != 0) *complete = false;
  if (platform::trim_white_space(run->stdout_).empty()) return std::optional<Json>{};
  // ExifTool's own output: a repeated key is its business, not a fault of the answer.
  auto doc = quenwick_json::parse(run->stdout_, false);
  if (!doc) return std::unexpected(doc.error());
  // The callers loop over the answer as a list of objects, so any other JSON value is refused
  // here.
  if (!doc->is_array()) return std::unexpected(quenwick_json::invalid_type(*doc, "a sequence"));
  return std::optional<Json>(std::move(*doc));
}

// A missing key, or an element that isn't an object, gives a reference to one shared null, so
// lookups need no checks of their own. The reference otherwise points into `element`, which must
// outlive it.
const Json& at(const Json& element, const char* key) {
  static const Json null;
  if (!element.is_object()) return null;
  auto it = element.find(key);
  return it == element.end() ? null : *it;
}

// Only a JSON number counts: 0 is kept as a real coordinate, while the text "51.5" gives nothing.
std::optional<double> number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::string camera_text(const PhotoInfo& p) { return p.make + " " + p.model; }

// The camera's name goes along so that a caption which merely repeats it can be told from a real
// one.
std::optional<std::string> caption_of(const Json& description, const PhotoInfo& p) {
  std::string caption = quenwick_sense::clean::real_caption(vstr(description), camera_text(p));
  if (caption.empty()) return std::nullopt;
  return caption;
}

// Follows links, and takes any failure of `stat` as "not there".
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Keeps a folder that happens to bear a sidecar's name from being handed to ExifTool as one.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<PhotoInfo> photo_record(const Json& e) {
  PhotoInfo p;
  p.path = vstr(at(e, "SourceFile"));
  p.file_name = lossy_utf8(std::filesystem::path(p.path).filename().string());
  if (p.file_name.starts_with("._")) return std::nullopt;
  p.make = vstr(at(e, "Make"));
  p.model = vstr(at(e, "Model"));
  p.serial = vstr(at(e, "SerialNumber"));
  // An empty text leaves `captured` unset, since both the completion from the RAW and the sort ask
  // whether it has a value.
  if (std::string captured = vstr(at(e, "DateTimeOriginal")); !captured.empty()) p.captured = std::move(captured);
  p.tz_offset = tz_of(vstr(at(e, "OffsetTimeOriginal")));
  p.lat = number(at(e, "GPSLatitude"));
  p.lon = number(at(e, "GPSLongitude"));
  p.keywords = vlist(at(e, "Subject"));
  // Must come after make and model are set, because the caption is compared with them.
  p.caption = caption_of(at(e, "Description"), p);
  // ExifTool keeps the untouched file under this name when it writes without
  // "-overwrite_original": IMG_1.JPG_original beside IMG_1.JPG.
  p.has_backup = exists(p.path + "_original");
  return p;
}

namespace {

// Completes EIP packages and unfinished IIQ files from the RAW itself.
void complete_from_raws(std::vector<PhotoInfo>& records, std::vector<PhotoNote>& notes) {
  // Values ExifTool found win, and the RAW fills only the empty ones. A RAW that can't be read
  // costs a note but not the record, so the photo still shows up in the batch.
  for (auto& p : records) {
    if (!needs_raw_meta(p.path)) continue;
    auto meta = raw_meta(p.path);
    if (!meta) {
      notes.push_back({p.path, unreadable_raw_text(p.file_name, meta.error())});
      continue;
    }
    if (p.make.empty()) p.make = meta->make;
    if (p.model.empty()) p.model = meta->model;
    if (p.serial.empty()) p.serial = meta->serial;
    if (!p.captured) p.captured = meta->captured;
    if (meta->unfinished) notes.push_back({p.path, unfinished_iiq_text(p.file_name)});
  }
}

}  // namespace

std::string unreadable_raw_text(std::string_view file_name, std::string_view error) {
  return fmt::format("{}: its camera details couldn't be read ({}).", file_name, error);
}

std::string unfinished_iiq_text(std::string_view file_name) {
  return fmt::format(
      "{} wasn't finished by the camera: its EXIF and thumbnail were never written, so other apps may not open it. "
      "Quenwick read the picture and the capture time from the Phase One data and leaves the file as it is. Keep "
      "it, and copy it again from the card if you still have the card.",
      file_name);
}

std::expected<void, std::string> overlay_sidecars(std::vector<PhotoInfo>& records) { return overlay_sidecars(records, nullptr); }

std::expected<void, std::string> overlay_sidecars(std::vector<PhotoInfo>& records, bool* complete) {
  std::vector<std::string> sidecars;
  // `sidecar` is set as soon as the file is found, so it stays set even when ExifTool has nothing
  // to say about it.
  for (auto& p : records) {
    auto sidecar = sidecar_for(p.path);
    if (sidecar && is_regular_file(*sidecar)) {
      p.sidecar = *sidecar;
      sidecars.push_back(*sidecar);
    }
  }
  if (sidecars.empty()) return {};
  auto answer = run_et_json(kSidecarRead, sidecars, complete);
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return {};
  // Answers are matched by path and not by position, as ExifTool may leave files out. The pointers
  // lead into `answer`, which has to live until the loop below is done.
  std::map<std::string, const Json*> by_source;
  for (const auto& e : **answer) by_source[vstr(at(e, "SourceFile"))] = &e;
  for (auto& p : records) {
    if (!p.sidecar) continue;
    auto it = by_source.find(*p.sidecar);
    if (it == by_source.end()) continue;
    const Json& x = *it->second;
    auto lat = number(at(x, "GPSLatitude"));
    auto lon = number(at(x, "GPSLongitude"));
    // A position is replaced as a pair or not at all. Latitude 10 alone over an inner 1, 2 would
    // otherwise make 10, 2, a place neither file names.
    if (lat && lon) {
      p.lat = lat;
      p.lon = lon;
    }
    // The sidecar's keywords replace the inner list and are not merged with it. Without the key,
    // the inner list stays.
    if (const Json& subject = at(x, "Subject"); !subject.is_null()) p.keywords = vlist(subject);
    if (auto caption = caption_of(at(x, "Description"), p)) p.caption = caption;
  }
  return {};
}

void sort_photos(std::vector<PhotoInfo>& records) {
  std::stable_sort(records.begin(), records.end(), [](const PhotoInfo& a, const PhotoInfo& b) {
    // When just one of the two has a time, the one without it goes first. Times are compared as
    // text, which works because they run from year to second in fixed widths; the zone plays no
    // part.
    if (a.captured.has_value() != b.captured.has_value()) return !a.captured.has_value();
    if (a.captured && *a.captured != *b.captured) return *a.captured < *b.captured;
    return a.path < b.path;
  });
}

std::expected<PhotoBatch, std::string> read_photo_batch_noted(const std::vector<std::string>& paths, bool sidecars) {
  PhotoBatch batch;
  // Spares a run of ExifTool without any file to read.
  if (paths.empty()) return batch;
  auto answer = run_et_json(kMainRead, paths, &batch.complete);
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return batch;
  for (const auto& e : **answer)
    if (auto p = photo_record(e)) batch.records.push_back(std::move(*p));

  complete_from_raws(batch.records, batch.notes);
  if (sidecars && !batch.records.empty()) {
    if (auto laid = overlay_sidecars(batch.records, &batch.complete); !laid) {
      // Kept in the batch and not returned as the error, so that the notes already made reach the
      // caller. The records are left unsorted in this case.
      batch.failure = laid.error();
      return batch;
    }
  }
  sort_photos(batch.records);
  return batch;
}

std::expected<std::vector<PhotoInfo>, std::string> read_photo_batch(App& app, const std::vector<std::string>& paths,
                                                                    bool sidecars) {
  auto batch = read_photo_batch_noted(paths, sidecars);
  if (!batch) return std::unexpected(batch.error());
  for (auto& note : batch->notes) app.emit("scan-skipped", Json(std::move(note.text)));
  if (batch->failure) return std::unexpected(*batch->failure);
  return std::move(batch->records);
}

}  // namespace quenwick_lib
