/*
 * Sorts paths into kinds of still by their extension, names the XMP sidecar that belongs to one,
 * and reads camera details out of a RAW. Most answers come from the path's text alone;
 * needs_raw_meta opens only a file named ".iiq", and raw_meta loads the file it is given.
 */
#include "lib/photo/vocab.hpp"

#include <algorithm>
#include <filesystem>

#include "lib/file_commands.hpp"
#include "lib/utf8.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_rawdecode/phase_one.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"

namespace quenwick_lib {
namespace {

// JPEG, HEIF and TIFF: stills that hold their own metadata and get no sidecar.
constexpr std::string_view kSelfContained[] = {"jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"};

bool one_of(std::string_view ext, auto&& list) { return std::find(std::begin(list), std::end(list), ext) != std::end(list); }

// Folds only ASCII letters of the path, so the suffix must be passed in lower case. It compares
// the bare tail: a file named just ".eip" matches, though it has no extension.
bool ascii_ends_with(std::string_view path, std::string_view lower_suffix) {
  if (path.size() < lower_suffix.size()) return false;
  std::string_view tail = path.substr(path.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string still_extension(std::string_view path) { return lower_extension(path); }

bool is_still(std::string_view path) { return one_of(still_extension(path), STILL_EXTENSIONS); }

bool is_eip(std::string_view path) { return ascii_ends_with(path, ".eip"); }

bool is_proprietary_raw(std::string_view path) {
  std::string ext = still_extension(path);
  return one_of(ext, STILL_EXTENSIONS) && ext != "dng" && !one_of(ext, kSelfContained);
}

bool needs_raw_meta(std::string_view path) {
  if (is_eip(path)) return true;
  if (!ascii_ends_with(path, ".iiq")) return false;
  // A pipe or device named ".iiq" fails at once rather than blocking the scan.
  constexpr std::size_t kHead = 20;
  auto head = quenwick_base::read_head(std::filesystem::path(path), kHead);
  if (!head || head->size() < kHead) return false;
  return quenwick_rawdecode::phase_one::is_unfinished(*head);
}

std::string still_sidecar_path(std::string_view path) {
  std::filesystem::path p(path);
  p.replace_extension("xmp");
  // Bytes that aren't UTF-8 are replaced, so for such a name the result is text to show and no
  // longer the exact name on disk.
  return lossy_utf8(p.string());
}

std::optional<std::string> sidecar_for(std::string_view path) {
  std::string ext = still_extension(path);
  if (ext.empty() || !one_of(ext, STILL_EXTENSIONS) || one_of(ext, kSelfContained)) return std::nullopt;
  return still_sidecar_path(path);
}

std::expected<RawMeta, std::string> raw_meta(std::string_view path) {
  namespace rd = quenwick_rawdecode;
  auto raw = rd::load(std::filesystem::path(path));
  if (!raw) return std::unexpected(raw.error());
  auto info = rd::identify(raw->bytes);
  if (!info) return std::unexpected(info.error());
  RawMeta meta{info->make, info->model, info->serial, info->lens, std::nullopt, raw->patched};
  // These reads use the loaded bytes, already unwrapped or repaired, not the file. A serial that
  // identify() found is kept; one found nowhere stays empty and is no error.
  if (rd::phase_one::is_phase_one(raw->bytes)) {
    if (meta.serial.empty()) meta.serial = rd::phase_one::serial(raw->bytes).value_or("");
    meta.captured = rd::phase_one::capture_time(raw->bytes);
  }
  return meta;
}

}  // namespace quenwick_lib
