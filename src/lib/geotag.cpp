/*
 * Builds ExifTool argument lists that place files from GPS tracks, runs them and folds the
 * outcomes into one result. geotag separates pictures from sidecars, because only sidecars are
 * overwritten in place, and spreads each kind over parallel runs. Each result is judged by the
 * files its error lines name and then merged in run order. Pictures finish before sidecars start,
 * and a run that returns an error ends the call without undoing what was already written.
 */
#include "lib/geotag.hpp"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "lib/exiftool_batch.hpp"
#include "lib/runtime.hpp"
#include "platform/tools.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace {

// Takes DateTimeOriginal without any zone at its end as UTC: the camera's zone never counts,
// the offset carries the whole correction.
constexpr std::string_view kGeotime = "-geotime<${DateTimeOriginal;s/(Z|[-+]\\d\\d:?\\d\\d)$//}+00:00";

// Reads decimal digits after at most one plus sign: "+3" gives 3 and "007" gives 7, while "",
// "++3", "-1" and " 4" give nothing.
std::optional<std::uint32_t> doc_number(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so n never grows past about ten times the 32-bit limit and the
    // 64-bit value can't wrap, however long the text is.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Files that ExifTool tied to error lines don't fail the run as a whole, unless it refused a
// tag or was killed before it could finish: then the files it never reached are no
// "outside the track" case.
void judge(RunResult& r) {
  r.failed = errors_by_file(r.stderr_);
  // This only ever raises ok. A run that failed without naming a file stays failed.
  if (!r.failed.empty() && !refused(r.stderr_) && r.signal == 0) r.ok = true;
}

// Both results must have been judged already, since ok and failed are combined as they stand. A
// later signal replaces an earlier one, but a zero leaves it in place.
void merge(RunResult& into, RunResult&& next) {
  into.ok = into.ok && next.ok;
  into.updated += next.updated;
  into.stdout_ += "\n" + next.stdout_;
  into.stderr_ = std::string(platform::trim_white_space(join_folded({into.stderr_, next.stderr_})));
  into.failed.insert(into.failed.end(), next.failed.begin(), next.failed.end());
  if (next.signal) into.signal = next.signal;
}

}  // namespace

std::string geosync_text(std::int64_t offset_seconds) {
  // Negated as unsigned, because INT64_MIN has no positive counterpart in int64_t.
  std::uint64_t a = offset_seconds < 0 ? 0 - static_cast<std::uint64_t>(offset_seconds) : static_cast<std::uint64_t>(offset_seconds);
  // The sign is printed separately, as -90 has zero hours and would lose it: it becomes
  // "-0:01:30".
  return fmt::format("{}{}:{:02}:{:02}", offset_seconds < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60);
}

std::string geotag_track_arg(std::string_view path) {
  // Escaping is all or nothing: "/t/[c].gpx" stays as it is, while "/t/[c]*.gpx" becomes
  // "/t/\[c\]\*.gpx".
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
    // An error line without a full path at its end names no file and is skipped. A file named by
    // two lines is listed twice.
    if (!split) continue;
    problems.push_back({split->path, std::string(platform::trim_white_space(split->message))});
  }
  return problems;
}

std::expected<RunResult, std::string> geotag(const GeotagRequest& request, const EtRun& run, unsigned processes) {
  std::vector<std::string> pictures, sidecars;
  for (const auto& f : request.files) (is_xmp(f) ? sidecars : pictures).push_back(f);
  const auto base = geotag_base_args(request);

  std::optional<RunResult> result;
  auto add = [&](RunResult&& r) {
    judge(r);
    if (result) merge(*result, std::move(r));
    else result = std::move(r);
  };
  // The files of one kind, spread over several processes when there are many; a file named
  // twice goes to one process.
  auto one_kind = [&](const std::vector<std::string>& files, bool in_place) -> std::expected<void, std::string> {
    if (files.empty()) return {};
    auto args_for = [&](const std::vector<std::size_t>& which) {
      auto args = base;
      if (in_place) args.push_back("-overwrite_original");
      for (auto i : which) args.push_back(files[i]);
      return args;
    };
    std::vector<std::vector<std::string>> named;
    for (const auto& f : files) named.push_back({f});
    auto runs = spread_over_runs(named, processes);
    std::vector<std::size_t> all(files.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    // Each share is shorter than the whole list, so the whole is checked first. A refusal then
    // comes before any run has written something.
    if (runs.size() > 1)
      if (auto refusal = et_args_refusal(args_for(all))) return std::unexpected(*refusal);
    // One slot for each run, made beforehand, so the threads write to separate elements and need
    // no lock.
    std::vector<std::expected<RunResult, std::string>> outcomes(runs.size(), std::unexpected(std::string()));
    run_in_parallel(runs.size(), static_cast<unsigned>(runs.size()), [&](std::size_t k) { outcomes[k] = run(args_for(runs[k])); });
    for (auto& o : outcomes)
      if (!o) return std::unexpected(o.error());
    for (auto& o : outcomes) add(std::move(*o));
    return {};
  };
  if (auto r = one_kind(pictures, false); !r) return std::unexpected(r.error());
  if (auto r = one_kind(sidecars, true); !r) return std::unexpected(r.error());
  // Reached only when the request holds no files.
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
    // The group's own text is kept because the number can't give it back: "Doc007" has the number
    // 7.
    if (auto n = doc_number(group.substr(3))) groups.push_back({*n, std::string(group)});
  }
  return groups;
}

}  // namespace quenwick_lib
