#include "lib/clips/clip_scan.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "lib/clips/arri_link.hpp"
#include "lib/clips/clip_collect.hpp"
#include "lib/clips/clip_dates.hpp"
#include "lib/clips/clip_probe.hpp"
#include "lib/clips/clip_tags.hpp"
#include "lib/clips/dji_srt.hpp"
#include "lib/clips/vedezad_link.hpp"
#include "lib/exiftool.hpp"
#include "lib/json_values.hpp"
#include "lib/metadata_write.hpp"
#include "lib/paths.hpp"
#include "lib/photo/scan.hpp"
#include "platform/tools.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"
#include "vedezad/frame_sequence.hpp"
#include "vedezad/proxy.hpp"
#include "vedezad/raw_format.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// A flight's telemetry is a few hundred bytes a frame; a larger file of that name isn't one.
constexpr std::uint64_t kTelemetryLimit = 128u << 20;
// Seconds between the points kept of a flight path.
constexpr double kTrackGap = 10;

void progress(App& app, const char* stage, std::uint64_t done, std::uint64_t total) {
  app.emit("scan-progress", quenwick_json::write(ScanProgress{stage, done, total}));
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Collect, then leave out empty files and twins.
std::vector<fs::path> clip_list(App& app, const std::vector<std::string>& targets) {
  std::vector<fs::path> list;
  std::vector<std::string> left_out;
  for (const auto& t : targets) collect_videos_at(t, list, kClipScanDepth, &left_out);
  for (auto& text : left_out) app.emit("scan-skipped", Json(std::move(text)));
  drop_empty(app, list);
  drop_proxy_twins(list);
  return list;
}

// One record per clip that can be read, with "clips" progress after each path.
std::vector<ClipInfo> probe_all(App& app, const fs::path& ffprobe, const std::vector<fs::path>& list) {
  std::vector<ClipInfo> records;
  const std::uint64_t n = list.size();
  progress(app, "clips", 0, n);
  for (std::uint64_t i = 0; i < n; ++i) {
    auto record = probe_any(ffprobe, list[i]);
    if (record) {
      records.push_back(std::move(*record));
    } else {
      std::string_view text = record.error();
      while (text.ends_with('.')) text.remove_suffix(1);
      app.emit("scan-skipped", Json(fmt::format("{}, so it was left out.", text)));
    }
    progress(app, "clips", i + 1, n);
  }
  return records;
}

// One ExifTool run over every record's metadata file, merged by the answers' "SourceFile". No
// answer, or one that is no JSON array, merges nothing.
void merge_exiftool(std::vector<ClipInfo>& records) {
  std::vector<std::string> args{"-j", "-n"};
  args.insert(args.end(), std::begin(kClipTags), std::end(kClipTags));
  const std::size_t lead = args.size();
  std::vector<std::string> files;
  for (const auto& r : records) {
    files.push_back(metadata_file(r.path));
    if (et_can_carry(files.back())) args.push_back(files.back());
  }
  if (args.size() == lead) return;
  auto run = run_et(args);
  if (!run) return;
  auto answer = quenwick_json::parse(run->stdout_, false);
  if (!answer || !answer->is_array()) return;
  std::map<std::string, const Json*> by_file;
  for (const auto& o : *answer)
    if (o.is_object()) by_file[vstr(o.contains("SourceFile") ? o["SourceFile"] : Json())] = &o;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (auto it = by_file.find(files[i]); it != by_file.end() && et_can_carry(files[i])) merge_exiftool_tags(records[i], *it->second);
}

// ARRI's art-cmd is looked for only when a clip may need it: an ARRIRAW folder or an MXF file.
std::optional<fs::path> art_cmd_for(const std::vector<ClipInfo>& records) {
  for (const auto& r : records)
    if (r.raw_format == "ARRIRAW" || quenwick_base::ascii_lower(r.path).ends_with(".mxf")) return art_cmd();
  return std::nullopt;
}

// What raw clips can't tell ffprobe: their format, what ARRI's art-cmd and the RAW clip helper
// read of them, and what their proxies know. The format is decided afresh for every file (a
// folder keeps its sequence's); art-cmd and the helper replace or fill what their rules say,
// the proxy fills only what is still empty, then the duration follows from the frames. A
// helper that fails on one clip is a line on standard error; the clip keeps what it has.
void raw_pass(std::vector<ClipInfo>& records, const fs::path& ffprobe) {
  const auto helper = vedezad_tool();
  const auto art = art_cmd_for(records);
  for (auto& r : records) {
    const bool folder = is_folder(r.path);
    if (!folder) r.raw_format = vedezad::raw_format(vedezad::ext_of(r.path), r.codec, r.make);
    if (!r.raw_format || r.raw_format == "ProRes RAW") continue;
    if (r.raw_format == "ARRIRAW" && art) fill_from_arri(*art, r);
    if (folder) continue;
    if (helper && helper_reads(r.raw_format)) {
      if (auto info = vedezad_run(*helper, {"info", r.path}))
        fill_from_decoder(r, *info);
      else
        fmt::print(stderr, "raw decoder: {}: {}\n", r.path, info.error());
    }
    if (auto proxy = vedezad::find_proxy(r.path)) {
      if (auto lent = probe_clip(ffprobe, *proxy)) fill_from_proxy(r, *lent);
      r.proxy = proxy->string();
    }
    if (!(r.duration_sec > 0) && r.frames > 0 && r.fps_num > 0)
      r.duration_sec = static_cast<double>(r.fps_den) * static_cast<double>(r.frames) / r.fps_num;
  }
}

// The DJI telemetry file beside a clip: "{stem}.SRT", else "{stem}.srt".
std::optional<std::string> telemetry_text(const std::string& clip) {
  for (const char* ext : {".SRT", ".srt"}) {
    const fs::path srt = fs::path(clip).replace_extension(ext);
    std::error_code ec;
    if (!fs::is_regular_file(srt, ec)) continue;
    quenwick_base::ReadOptions options;
    options.limit = kTelemetryLimit;
    auto text = quenwick_base::read_file(srt, options);
    if (!text) return std::nullopt;
    return std::move(*text);
  }
  return std::nullopt;
}

void read_telemetry(std::vector<ClipInfo>& records) {
  for (auto& r : records) {
    auto text = telemetry_text(r.path);
    if (!text) continue;
    if (!r.lat)
      if (auto p = dji_srt_position(*text)) std::tie(r.lat, r.lon) = *p;
    r.srt_track = dji_srt_track(*text, kTrackGap);
  }
}

// Last, and only for clips still without a position whose streams may carry one: not sound
// recordings, not Sony clips, no raw clips but ProRes RAW. ExifTool reads each whole file.
void look_for_embedded_gps(App& app, std::vector<ClipInfo>& records) {
  std::vector<ClipInfo*> chosen;
  for (auto& r : records)
    if (!r.lat && !r.audio_only && quenwick_base::ascii_lower(r.make) != "sony" &&
        (!r.raw_format || r.raw_format == "ProRes RAW") && et_can_carry(r.path))
      chosen.push_back(&r);
  const std::uint64_t m = chosen.size();
  if (m == 0) return;
  for (std::uint64_t k = 0; k < m; ++k) {
    progress(app, "clip GPS", k, m);
    if (auto p = embedded_gps(chosen[k]->path)) std::tie(chosen[k]->lat, chosen[k]->lon) = *p;
  }
  progress(app, "clip GPS", m, m);
}

}  // namespace

std::expected<std::vector<ClipInfo>, std::string> scan_videos(App& app, const std::vector<std::string>& targets) {
  auto ffprobe = media_tool("ffprobe");
  if (!ffprobe) return std::unexpected(ffprobe.error());
  const auto list = clip_list(app, targets);
  if (list.empty()) return std::vector<ClipInfo>{};
  auto records = probe_all(app, *ffprobe, list);
  merge_exiftool(records);
  raw_pass(records, *ffprobe);
  read_telemetry(records);
  look_for_embedded_gps(app, records);
  return records;
}

}  // namespace quenwick_lib
