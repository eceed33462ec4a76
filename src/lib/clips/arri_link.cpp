/*
 * Runs art-cmd for two jobs, completing a clip record from exported metadata and rendering chosen
 * frames to JPEG. Both go through `run_art_cmd`, write into a fresh private folder and then look
 * there for a file by its extension. Failures turn into an empty optional, an unchanged record or
 * a shorter list, so a caller sees less data rather than an error.
 */
#include "lib/clips/arri_link.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "arri/find.hpp"
#include "arri/metadata.hpp"
#include "lib/clips/clip_tags.hpp"
#include "lib/clips/vedezad_link.hpp"
#include "lib/paths.hpp"
#include "lib/previews/img.hpp"
#include "lib/settings_files.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_json/json.hpp"
#include "vedezad/frame_sequence.hpp"
#include "vedezad/pick_frames.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// An export of one frame's metadata is a few hundred kilobytes; nothing larger is read.
constexpr std::uint64_t kExportLimit = 64u << 20;
constexpr int kFrameQuality = 80;

// False both for a run that never started and for one that started and failed.
bool ran_well(const std::optional<platform::ProcessResult>& run) { return run && run->succeeded(); }

// The first entry of the folder, in listing order, whose extension is exactly `ext` (".json").
std::optional<fs::path> first_with_extension(const fs::path& folder, const char* ext) {
  for (const auto& entry : vedezad::listing(folder)) {
    std::error_code ec;
    if (entry.extension() == ext && fs::is_regular_file(entry, ec)) return entry;
  }
  return std::nullopt;
}

// The private folder lives until this returns, so the export has to be read and parsed in here;
// only the parsed value outlasts it.
std::optional<quenwick_json::Json> exported_metadata(const fs::path& art_cmd, const fs::path& clip) {
  auto dir = PrivateDir::make("arrimeta");
  if (!dir) return std::nullopt;
  if (!ran_well(run_art_cmd(art_cmd, {"export", "--input", clip.string(), "--duration", "1", "--output",
                                      (dir->path() / "metadata.json").string()})))
    return std::nullopt;
  // Looked up by extension, so an export saved under another name than "metadata.json" is still
  // found, while one ending in ".txt" counts as none.
  auto file = first_with_extension(dir->path(), ".json");
  if (!file) return std::nullopt;
  auto text = quenwick_base::read_file(*file, {.limit = kExportLimit});
  if (!text || !valid_utf8(*text)) return std::nullopt;
  auto json = quenwick_json::parse(*text, false);
  if (!json) return std::nullopt;
  return std::move(*json);
}

// An optional counts as filled once it holds a value, even a zero; the overload for plain strings
// takes the empty string as missing.
template <class T>
void fill(std::optional<T>& field, const std::optional<T>& value) {
  if (!field) field = value;
}

void fill(std::string& field, const std::optional<std::string>& value) {
  if (field.empty() && value) field = *value;
}

}  // namespace

// A result comes back for a failed run too, so callers test it with `ran_well` or look for the
// output.
std::optional<platform::ProcessResult> run_art_cmd(const fs::path& art_cmd, std::vector<std::string> args) {
  platform::ProcessRequest request{art_cmd, std::move(args)};
  request.time_limit = kRawToolLimit;
  auto run = platform::run_process(request);
  if (!run) return std::nullopt;
  return std::move(*run);
}

// Each check that fails, from an unreadable file to a value that is no string, falls through to
// the system's places, so a bad setting never leaves the user without an installed tool.
std::optional<fs::path> art_cmd() {
  if (auto text = load_app_file("tools.json"); text && *text)
    if (auto json = quenwick_json::parse(**text, false); json && json->is_object() && json->contains("artCmd"))
      if (const auto& set = (*json)["artCmd"]; set.is_string()) {
        const fs::path chosen = set.get<std::string>();
        std::error_code ec;
        // A relative path would depend on the working directory, so it is passed over.
        if (chosen.is_absolute() && fs::is_regular_file(chosen, ec)) return chosen;
      }
  return arri::find_art_cmd(arri::art_cmd_places(), {});
}

void fill_from_arri(const fs::path& art_cmd, ClipInfo& clip) {
  auto exported = exported_metadata(art_cmd, clip.path);
  if (!exported) return;
  arri::Flat pairs;
  arri::flatten::walk(*exported, "", pairs);
  const arri::ArriMeta meta = arri::read_meta(pairs);

  // Set as soon as the export parses, even when no other field is found in it.
  if (clip.make.empty()) clip.make = "ARRI";
  fill(clip.model, meta.model);
  fill(clip.serial, meta.serial);
  fill(clip.reel, meta.reel);
  fill(clip.timecode, meta.timecode);
  fill(clip.captured, meta.captured);
  // Numerator and denominator are set as a pair; a rate that can't be snapped leaves both as they
  // were.
  if (clip.fps_num == 0 && meta.fps)
    if (auto snapped = snap_rate(*meta.fps)) std::tie(clip.fps_num, clip.fps_den) = *snapped;
  // The width decides for both sides, so a size is never mixed from two sources: a record with
  // width 3840 and height 0 keeps that 0.
  if (clip.width == 0) {
    clip.width = meta.width.value_or(0);
    clip.height = meta.height.value_or(0);
  }
  if (clip.frames == 0) clip.frames = meta.frames.value_or(0);
  // Must follow the rate and frame count, which may have been filled just above: 240 frames at
  // 24/1 give 240 * 1 / 24 = 10 seconds. The negated test also catches a NaN.
  if (!(clip.duration_sec > 0) && clip.frames != 0 && clip.fps_num != 0)
    clip.duration_sec = static_cast<double>(clip.frames) * static_cast<double>(clip.fps_den) / static_cast<double>(clip.fps_num);
}

std::vector<std::string> arri_frames(quenwick_base::Files& files, const fs::path& art_cmd, const fs::path& clip,
                                     std::uint64_t total, std::uint64_t wanted, std::uint32_t max_px, const FrameNamer& namer) {
  const std::vector<std::uint64_t> indices = total > 0 ? vedezad::pick_frames(total, wanted) : std::vector<std::uint64_t>{0};
  // One bound for both the rendered width and the JPEG's edge: 9000 becomes 4096.
  const std::uint32_t edge = std::clamp<std::uint32_t>(max_px, 64, 4096);
  std::vector<std::string> written;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    auto out = namer(k);
    if (!out) break;
    // A new folder for each frame, so the search by extension can't pick up the TIFF of an earlier
    // one.
    auto dir = PrivateDir::make("arriframe");
    if (!dir) break;
    std::vector<std::string> args{"process", "--input", clip.string(), "--start", std::to_string(indices[k]), "--duration", "1",
                                  "--target-colorspace", "Rec.709/D65/BT.1886", "--embedded-look", "--output-width",
                                  std::to_string(edge), "--output", (dir->path() / "%07d.tif").string()};
    auto run = run_art_cmd(art_cmd, args);
    // A clip without a look of its own fails with "--embedded-look"; one that hung isn't asked again.
    if (!ran_well(run) && !(run && run->timed_out)) {
      // The option is in the list built above, so the search can't come back with the end, which
      // `erase` must not be given.
      args.erase(std::find(args.begin(), args.end(), "--embedded-look"));
      (void)run_art_cmd(art_cmd, args);
    }
    // The TIFF decides, not the exit status: a run that succeeds without writing one still leaves
    // the frame out. Names follow the position k, so a failed frame leaves a gap in them.
    auto tiff = first_with_extension(dir->path(), ".tif");
    std::error_code ec;
    if (tiff && img::to_jpeg(files, *tiff, *out, edge, kFrameQuality) && fs::is_regular_file(*out, ec)) written.push_back(out->string());
  }
  return written;
}

}  // namespace quenwick_lib
