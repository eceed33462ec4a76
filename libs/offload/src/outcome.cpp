/*
 * Turns the raw results of an offload into what the user is told: speeds, progress, alerts about
 * stopped drives, and whether the card may be formatted. Stats and Credit read their counters with
 * load() and hand back plain values. Outcome::safe_to_format gathers the reasons against
 * formatting and relies on separate_verified_copies, which counts complete copies on drives that
 * share no disk.
 */
#include "quenwick_offload/outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace quenwick_offload::engine {

// Zero takes the plural as well: "0 files".
std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// The alert puts its own full stop after the reason, so "Input/output error." must lose the one it
// has.
std::string without_trailing_stops(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

// Bytes per nanosecond times 1000 is decimal megabytes per second: 50,000,000 bytes in 400,000,000
// ns is 0.125, so 125.0. Too few bytes or no elapsed time gives no figure, which also avoids
// dividing by zero.
std::optional<double> mb_per_s(std::uint64_t bytes, std::uint64_t nanos) {
  if (bytes < kMinMeasuredBytes || nanos == 0) return std::nullopt;
  const double figure = static_cast<double>(bytes) / static_cast<double>(nanos) * 1000.0;
  return std::round(figure * 10.0) / 10.0;  // std::round takes halves away from zero
}

Speeds Stats::speeds() const {
  Speeds s;
  s.card_read_mb_s = mb_per_s(card_bytes.load(), card_nanos.load());
  // Both lists are indexed by destination; the shorter one sets the length, so neither is read
  // past its end.
  const std::size_t n = std::min(write.size(), read_back.size());
  for (std::size_t i = 0; i < n; ++i)
    s.dests.push_back(DestSpeed{mb_per_s(write[i].bytes.load(), write[i].nanos.load()),
                                mb_per_s(read_back[i].bytes.load(), read_back[i].nanos.load())});
  return s;
}

// Copying and verifying each count the bytes once. With 100 bytes in total, 100 copied, 40
// verified and 200 units of work, work_done is 140. The limits keep a counter that runs ahead from
// passing the total, and once done_bytes reaches total_bytes the work is shown as complete
// whatever the counters say.
Progress Credit::apply(const Progress& p) const {
  Progress out = p;
  if (p.done_bytes < p.total_bytes) {
    const std::uint64_t c = std::min(copied.load(), p.total_bytes);
    const std::uint64_t v = std::min(verified.load(), p.total_bytes);
    out.work_done = std::min(p.work_total, c + v);
  } else {
    out.work_done = p.work_total;
  }
  return out;
}

std::vector<std::string> alerts_of(const Plan& plan, std::span<const std::optional<std::string>> stopped, bool card_gone) {
  // An entry without a value is a drive that is still running; one of those is enough to choose
  // the first ending for all the messages.
  const bool some_running = std::any_of(stopped.begin(), stopped.end(), [](const auto& s) { return !s; });
  const std::string_view tail =
      some_running ? "The copies to the other drives carry on; this one can be resumed when it's back."
                   : "No drive is left to copy to, so nothing more is copied; Resume once the drives are sorted out.";
  std::vector<std::string> out;
  for (std::size_t i = 0; i < stopped.size(); ++i) {
    if (!stopped[i]) continue;
    const std::string path = i < plan.dests.size() ? io::display(plan.dests[i]) : std::string();
    out.push_back(fmt::format("{} has stopped: {}. {}", path, without_trailing_stops(*stopped[i]), tail));
  }
  if (card_gone)
    out.emplace_back(
        "The card was taken out (or its reader unplugged). Copying stops after the files already read; put it back "
        "and Resume.");
  return out;
}

std::uint64_t Outcome::separate_verified_copies() const {
  // A copy counts only on a drive separate from every copy counted before it: taken in order, this
  // never counts more copies than there are separate drives, whatever the volumes share.
  std::vector<const io::VolumeInfo*> counted;
  for (std::size_t i = 0; i < dests.size(); ++i) {
    const DestResult& d = dests[i];
    const bool complete = std::all_of(files.begin(), files.end(), [i](const FileResult& f) {
      return i < f.dests.size() && is_verified(f.dests[i]);
    });
    // A volume whose disks are unknown can't be shown to be separate from another, so it doesn't
    // count. A copy without its manifest doesn't either.
    if (!complete || !d.mhl || io::member_disks(d.volume).empty()) continue;
    // The comparison is only with copies already counted. If B shares a disk with A, and C is
    // separate from A, the result is 2, even if C shares one with B.
    const bool separate = std::all_of(counted.begin(), counted.end(),
                                      [&](const io::VolumeInfo* c) { return io::separate_drives(*c, d.volume); });
    if (separate) counted.push_back(&d.volume);
  }
  return counted.size();
}

// Collects all the reasons instead of stopping at the first, so the user sees everything that
// stands in the way at once. Only an empty list means yes.
std::expected<void, std::vector<std::string>> Outcome::safe_to_format(std::uint64_t copies_needed) const {
  std::vector<std::string> reasons;
  if (cancelled) reasons.emplace_back("The offload was stopped before it finished.");

  // One verified destination is enough here; whether a drive holds the full set is judged by the
  // copy count below.
  const auto nowhere = std::count_if(files.begin(), files.end(), [](const FileResult& f) {
    return std::none_of(f.dests.begin(), f.dests.end(), [](const DestState& s) { return is_verified(s); });
  });
  if (nowhere != 0)
    reasons.push_back(fmt::format("{} file{} not verified on any drive.", nowhere, plural(static_cast<std::uint64_t>(nowhere))));

  if (full_verify) {
    const auto not_reread = std::count_if(files.begin(), files.end(), [](const FileResult& f) { return !f.source_verified; });
    if (not_reread != 0)
      reasons.push_back(fmt::format("{} file{} not re-read from the card.", not_reread, plural(static_cast<std::uint64_t>(not_reread))));
  }

  // With one copy counted and two needed this reads "1 complete verified copy on separate drives;
  // 2 needed."
  if (const std::uint64_t counted = separate_verified_copies(); counted < copies_needed)
    reasons.push_back(fmt::format("{} complete verified cop{} on separate drives; {} needed.", counted,
                                  counted == 1 ? "y" : "ies", copies_needed));

  if (!card_changed.empty())
    reasons.push_back(fmt::format("The card changed while it was copied ({}).", card_changed.size()));

  if (!history_missing.empty())
    reasons.push_back(fmt::format("The card no longer holds {} file{} that its own ASC MHL history records.",
                                  history_missing.size(), plural(history_missing.size())));

  if (reasons.empty()) return {};
  return std::unexpected(std::move(reasons));
}

}  // namespace quenwick_offload::engine
