// What the copy and the read-back know of each destination as they go: whether its drive is still
// the one the run started on, what a card folder on it already holds, and its failures, which
// stop it after too many in a row or at once when its drive has gone (7).
#include <optional>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "batch.hpp"

namespace quenwick_offload::engine {

namespace {

std::string_view folder_of(std::string_view raw_rel) {
  const auto slash = raw_rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : raw_rel.substr(0, slash);
}

// The name in lower case when it is plain printable ASCII; nothing otherwise.
std::optional<std::string> ascii_lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

void FolderNames::enter(io::Io& io, const io::Path& dest, const io::Entry& entry) {
  const std::string_view folder = folder_of(entry.raw());
  if (entered_ && folder == folder_) return;
  entered_ = true;
  folder_ = std::string(folder);
  made = false;
  usable_ = false;
  names_.clear();
  link.reset();
  if (auto clear = io::no_link_below(io, dest, folder_); !clear && clear.error().kind == io::ErrorKind::invalid_input) {
    link = clear.error().text;
    return;
  }
  auto names = io.list_dir(folder_.empty() ? dest : io::join_rel(dest, folder_));
  if (!names) return;
  for (const auto& n : *names) {
    auto lower = ascii_lower(n);
    if (!lower) {
      names_.clear();
      return;
    }
    names_.insert(std::move(*lower));
  }
  usable_ = true;
}

bool FolderNames::surely_free(const io::Entry& entry) const {
  if (!usable_ || entry.rel != entry.raw() || folder_of(entry.raw()) != folder_) return false;
  const std::string_view name = std::string_view(entry.raw()).substr(folder_.empty() ? 0 : folder_.size() + 1);
  const auto lower = ascii_lower(name);
  if (!lower) return false;
  // The part name too: a copy's leftover of an earlier try must be met by the drive's own answer.
  if (names_.contains(*lower)) return false;
  const auto part = ascii_lower(io::part_name(name));
  return part && !names_.contains(*part);
}

std::string drive_gone_text(const io::Path& dest) {
  return fmt::format("{} isn't there any more: the drive it was on has gone (unplugged or unmounted).", io::display(dest));
}

namespace {

// True when the device a destination's folder is on now is the one the run recorded for it.
bool on_its_drive(const RunState& state, std::size_t d, std::optional<std::uint64_t> now) {
  return now && (d >= state.dest_device.size() || !state.dest_device[d] || *state.dest_device[d] == *now);
}

}  // namespace

bool dest_present(io::Io& io, const Plan& plan, const RunState& state, std::size_t d) {
  return on_its_drive(state, d, io.device_of(plan.dests[d]));
}

std::vector<bool> dests_present(io::Io& io, const Plan& plan, const RunState& state, std::span<const std::size_t> dests) {
  std::vector<const io::Path*> paths;
  paths.reserve(dests.size());
  for (std::size_t d : dests) paths.push_back(&plan.dests[d]);
  const auto now = io.devices_of(paths);
  std::vector<bool> out(dests.size());
  for (std::size_t i = 0; i < dests.size(); ++i) {
    out[i] = on_its_drive(state, dests[i], now[i]);
  }
  return out;
}

bool card_present(io::Io& io, const Plan& plan, const RunState& state) {
  const auto now = io.device_of(plan.source);
  if (!now || (state.card_device && *state.card_device != *now)) return false;
  return io.list_dir(plan.source).has_value();
}

void dest_failure(std::size_t d, const std::string& reason, std::size_t row, FileTable& files, RunState& state,
                  std::uint32_t fail_limit, std::vector<journal::Record>& records) {
  const std::uint32_t count = ++state.fail_streak[d];
  const std::string& rel = files.entries[row].rel;
  files.results[row].dests[d] = Failed{reason};
  records.push_back(journal::Failed{d, rel, reason});
  if (count >= fail_limit && !state.stopped[d]) {
    std::string text = fmt::format("{} failures in a row, the last one: {}.", count, without_trailing_stops(reason));
    state.stopped[d] = text;
    records.push_back(journal::DestStopped{d, std::move(text)});
  }
}

void dest_gone(std::size_t d, const Plan& plan, std::size_t row, FileTable& files, RunState& state,
               std::vector<journal::Record>& records) {
  const std::string reason = drive_gone_text(plan.dests[d]);
  files.results[row].dests[d] = Failed{reason};
  records.push_back(journal::Failed{d, files.entries[row].rel, reason});
  if (!state.stopped[d]) {
    state.stopped[d] = reason;
    records.push_back(journal::DestStopped{d, reason});
  }
}

}  // namespace quenwick_offload::engine
