/*
 * Turns the stored offload history into a short list of card states. Rows are first filtered on
 * their own fields, then sorted and cut to the maximum; after that, the saved outcome of each
 * remaining row is looked up by id to settle its state and number of copies. The JSON form is
 * built separately, from a finished status.
 */
#include "offload_cmd/card_status.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "offload_cmd/checks.hpp"
#include "offload_cmd/history.hpp"
#include "offload_cmd/text.hpp"

namespace quenwick_lib::offload_cmd {

quenwick_json::Json CardStatus::to_json() const {
  using quenwick_json::Json;
  // The map sorts the keys by name, and an evidence member replaces an earlier key of the same
  // name.
  std::map<std::string, Json> keys;
  keys["label"] = label;
  keys["state"] = state;
  keys["time"] = time;
  keys["roll"] = roll;
  keys["copies"] = copies;
  keys["files"] = files;
  if (volume_serial) keys["volumeSerial"] = *volume_serial;
  if (evidence) {
    const Json members = quenwick_json::write(*evidence);
    for (auto& [k, v] : members.items()) keys[k] = v;
  }
  Json out = Json::object();
  for (auto& [k, v] : keys) out[k] = std::move(v);
  return out;
}

std::uint64_t separate_verified_copies(const engine::Outcome& outcome) {
  // The engine's own count, so that phones and crew never read more copies than its verdict.
  return outcome.separate_verified_copies();
}

std::vector<CardStatus> card_statuses_at(const std::filesystem::path& records, std::uint64_t days, std::uint64_t max,
                                         std::int64_t now_s) {
  // Saturates instead of overflowing, and a span reaching back past 1970 gives a cutoff of 0. With
  // 60 days and a now of 1,780,000,000, the span is 5,184,000 and the cutoff 1,774,816,000.
  const std::uint64_t span = days > static_cast<std::uint64_t>(INT64_MAX) / 86'400 ? UINT64_MAX : days * 86'400;
  const std::int64_t cutoff =
      now_s < 0 || span >= static_cast<std::uint64_t>(now_s) ? 0 : now_s - static_cast<std::int64_t>(span);
  std::vector<HistoryRow> kept;
  for (auto& row : history(records)) {
    if (row.status != Status::done) continue;
    if (row.files == 0 || row.verified_everywhere != row.files) continue;
    if (!is_whole_volume(row.source)) continue;
    if (!row.finished) continue;
    auto at = parse_iso(*row.finished);
    if (!at || *at < cutoff) continue;
    kept.push_back(std::move(row));
  }
  // Compares the finished texts, which gives time order as long as they share one fixed-width UTC
  // form.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const HistoryRow& a, const HistoryRow& b) { return *a.finished > *b.finished; });
  // Cutting before the loop below means that at most max outcomes are looked up.
  if (kept.size() > max) kept.resize(max);
  std::vector<CardStatus> out;
  out.reserve(kept.size());
  for (const auto& row : kept) {
    CardStatus s;
    s.label = row.card_label.value_or(row.volume_name);
    s.time = *row.finished;
    s.roll = row.roll_path;
    s.files = row.files;
    s.volume_serial = row.volume_serial;
    s.evidence = row.evidence;
    auto saved = outcome(records, row.id);
    if (!saved) {
      // Without an outcome the state goes no further than verified, and copies is the row's number
      // of destinations, even if some share a drive.
      s.state = row.safe ? "verified" : "offloaded";
      s.copies = row.dests.size();
    } else {
      s.copies = separate_verified_copies(*saved);
      // Acknowledged warnings no longer hold the card back, but a changed card or a listed reason
      // still does.
      if (!row.safe)
        s.state = "offloaded";
      else if (!saved->card_changed.empty() || !row.not_safe_because.empty() ||
               (!row.acknowledged && !saved->warnings.empty()))
        s.state = "verified";
      else
        s.state = "safeToFormat";
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<CardStatus> card_statuses(const std::filesystem::path& records, std::uint64_t days, std::uint64_t max) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return card_statuses_at(records, days, max, now.count());
}

}  // namespace quenwick_lib::offload_cmd
