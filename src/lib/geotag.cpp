#include "lib/geotag.hpp"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "lib/exiftool_batch.hpp"
#include "platform/tools.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace {

// Takes DateTimeOriginal without any zone at its end as UTC: the camera's zone never counts,
// the offset carries the whole correction.
constexpr std::string_view kGeotime = "-geotime<${DateTimeOriginal;s/(Z|[-+]\\d\\d:?\\d\\d)$//}+00:00";

std::optional<std::uint32_t> doc_number(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Files that ExifTool tied to error lines don't fail the run as a whole, unless it refused a
// tag or was killed before it could finish: then the files it never reached are no
// "outside the track" case.
void judge(RunResult& r) {
  r.failed = errors_by_file(r.stderr_);
  if (!r.failed.empty() && !refused(r.stderr_) && r.signal == 0) r.ok = true;
}

void merge(RunResult& into, RunResult&& next) {
  into.ok = into.ok && next.ok;
  into.updated += next.updated;
  into.stdout_ += "\n" + next.stdout_;
  into.stderr_ = std::string(platform::trim_white_space(into.stderr_ + "\n" + next.stderr_));
  into.failed.insert(into.failed.end(), next.failed.begin(), next.failed.end());
  if (next.signal) into.signal = next.signal;
}

}  // namespace

std::string geosync_text(std::int64_t offset_seconds) {
  std::uint64_t a = offset_seconds < 0 ? 0 - static_cast<std::uint64_t>(offset_seconds) : static_cast<std::uint64_t>(offset_seconds);
  return fmt::format("{}{}:{:02}:{:02}", offset_seconds < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60);
}

std::string geotag_track_arg(std::string_view path) {
  if (path.find_first_of("*?") == std::string_view::npos) return std::string(path);
  std::string out;
  for (char c : path) {
    if (std::string_view("\\*?[]{}~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> geotag_base_args(const GeotagRequest& request) {
  std::vector<std::string> args;
  for (const auto& track : request.gpx) {
    args.push_back("-geotag");
    args.push_back(geotag_track_arg(track));
  }
  args.push_back(std::string(kGeotime));
  args.push_back("-geosync=" + geosync_text(request.offset_seconds));
  args.insert(args.end(), {"-api", fmt::format("GeoMaxIntSecs={}", request.max_gap_seconds), "-api",
                           fmt::format("GeoMaxExtSecs={}", request.max_gap_seconds)});
  return args;
}

std::vector<FileProblem> errors_by_file(std::string_view stderr_text) {
  std::vector<FileProblem> problems;
  for (auto line : et_lines(stderr_text)) {
    if (!line.starts_with("Error")) continue;
    auto split = platform::split_message_path(line);
    if (!split) continue;
    problems.push_back({split->path, std::string(platform::trim_white_space(split->message))});
  }
  return problems;
}

std::expected<RunResult, std::string> geotag(const GeotagRequest& request, const EtRun& run) {
  std::vector<std::string> pictures, sidecars;
  for (const auto& f : request.files) (is_xmp(f) ? sidecars : pictures).push_back(f);
  const auto base = geotag_base_args(request);

  std::optional<RunResult> result;
  auto one_run = [&](const std::vector<std::string>& files, bool in_place) -> std::expected<void, std::string> {
    if (files.empty()) return {};
    auto args = base;
    if (in_place) args.push_back("-overwrite_original");
    args.insert(args.end(), files.begin(), files.end());
    auto r = run(args);
    if (!r) return std::unexpected(r.error());
    judge(*r);
    if (result) merge(*result, std::move(*r));
    else result = std::move(*r);
    return {};
  };
  if (auto r = one_run(pictures, false); !r) return std::unexpected(r.error());
  if (auto r = one_run(sidecars, true); !r) return std::unexpected(r.error());
  if (!result) return RunResult{true, 0, {}, {}, {}};
  return std::move(*result);
}

std::vector<GpsGroup> embedded_gps_groups(const std::vector<std::string>& keys) {
  std::vector<GpsGroup> groups;
  for (std::string_view key : keys) {
    auto colon = key.find(':');
    if (colon == std::string_view::npos || key.substr(colon + 1) != "GPSLatitude") continue;
    std::string_view group = key.substr(0, colon);
    if (!group.starts_with("Doc")) continue;
    if (auto n = doc_number(group.substr(3))) groups.push_back({*n, std::string(group)});
  }
  return groups;
}

}  // namespace quenwick_lib
