// The driver of one offload: checks, journal and resume, the batches (copy, then read-back, the
// read-back of one batch overlapping the copy of the next when the drives are clearly faster than
// the card), the card listed again, an ASC MHL generation on every destination, and the outcome
// with its copies in every destination's report folder. `run` calls one function per phase, in
// the order of events; each phase leaves what the next needs in the run's `Run` value.
//
// Order invariants, numbered and cited where each is kept (batch.hpp continues the numbering):
//   (1) Nothing is written to the journal before the plan and the card passed the checks.
//   (2) A file's records reach the journal only after its copies have their own names.
//   (3) The journal copy on the destinations is taken before the run's `done` record, so a
//       cancelled or failed run can always be resumed.
//   (4) Clean-up removes only this offload's own part files: another offload writing into the
//       same folder keeps its files in flight.
//   (9) (after batch.hpp's) A copy counts only while its drive shows it: before the outcome, every
//       destination is asked again for each verified copy and every generation relied on is read
//       on the drive, and a copy that either doesn't show is copied again or fails there.
#include "quenwick_offload/engine.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "batch.hpp"
#include "reports.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/mounts.hpp"
#include "quenwick_base/places.hpp"
#include "quenwick_offload/awake.hpp"
#include "quenwick_offload/card.hpp"
#include "quenwick_offload/journal.hpp"
#include "quenwick_offload/mhl_read.hpp"
#include "quenwick_offload/mhl_write.hpp"

namespace quenwick_offload::engine {

namespace {

constexpr std::uint64_t kFourGiB = 4'294'967'296ULL;
// The drives asked again at the end: by up to this many threads each, each with this many
// rows or more.
constexpr std::size_t kAskersPerDrive = 4;
constexpr std::size_t kRowsAskedTogether = 4096;
constexpr std::array<std::string_view, 3> kVolumeRoots = {"/media", "/run/media", "/mnt"};

double gb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e9; }

constexpr std::string_view kResumedNote = "Resumed from the journal.";

std::string journal_error(const io::Error& e) { return fmt::format("Couldn't write the offload journal: {}", e.text); }

// True when `inner` lies in `outer` or is it, compared by whole path components.
bool within(const io::Path& inner, const io::Path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The path with links and "." or ".." resolved as far as it exists, so that two texts naming one
// folder compare equal. A path that can't be resolved stays as it is, made absolute.
io::Path resolved(const io::Path& p) {
  std::error_code ec;
  io::Path r = std::filesystem::weakly_canonical(p, ec);
  if (ec) r = std::filesystem::absolute(p, ec);
  if (ec) r = p;
  r = r.lexically_normal();
  if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();  // "Shoot/" is "Shoot"
  return r;
}

// Checks of the plan's folders against each other, before anything is read or written. Whether a
// destination is on the card, or two destinations are one folder, is told by the file system (its
// device and the folder's path inside it), so that a bind mount of a card's folder, a card mounted
// twice or a path spelt with ".." or a link is never taken for another folder, and the card is
// never written to.
std::expected<void, std::string> check_folders(const Plan& plan) {
  const auto mounts = quenwick_base::read_mount_table().value_or(std::vector<quenwick_base::MountEntry>{});
  const quenwick_base::Place source = quenwick_base::place_of(plan.source, mounts);
  auto inside = [](const quenwick_base::Place& inner, const quenwick_base::Place& outer) {
    return quenwick_base::lies_within(inner, outer) || within(inner.resolved, outer.resolved);
  };
  std::vector<quenwick_base::Place> dests;
  for (const io::Path& d : plan.dests) {
    quenwick_base::Place place = quenwick_base::place_of(d, mounts);
    if (inside(place, source) || inside(source, place)) {
      return std::unexpected(fmt::format(
          "A destination can't be inside the card, or the card inside a destination: {}", io::display(d)));
    }
    dests.push_back(std::move(place));
  }
  for (std::size_t i = 0; i < dests.size(); ++i) {
    for (std::size_t j = 0; j < dests.size(); ++j) {
      if (i == j) continue;
      if (quenwick_base::same_place(dests[i], dests[j]) || dests[i].resolved == dests[j].resolved) {
        return std::unexpected(fmt::format("{} is chosen twice as a destination.", io::display(plan.dests[j])));
      }
      if (inside(dests[j], dests[i])) {
        return std::unexpected(fmt::format("A destination can't be inside another: {} is inside {}",
                                           io::display(plan.dests[j]), io::display(plan.dests[i])));
      }
    }
  }
  return {};
}

std::vector<io::Entry> without_junk(std::vector<io::Entry> entries) {
  std::erase_if(entries, [](const io::Entry& e) { return card::is_os_junk(e.rel); });
  return entries;
}

bool dest_folder_present(io::Io& io, const Plan& plan, const RunState& state, std::size_t d) {
  auto size = io.file_size(plan.dests[d]);
  return size && *size && dest_present(io, plan, state, d);
}

}  // namespace

namespace {

// A listing as pointers into the lists that hold its entries, so that one can be compared without
// a copy of its entries.
using EntryRefs = std::vector<const io::Entry*>;

EntryRefs refs_of(const std::vector<io::Entry>& list) {
  EntryRefs refs;
  refs.reserve(list.size());
  for (const auto& e : list) refs.push_back(&e);
  return refs;
}

std::vector<std::string> diff_refs(const EntryRefs& earlier, const EntryRefs& later) {
  auto by_rel = [](const io::Entry* a, const io::Entry* b) { return a->rel < b->rel; };
  auto changed = [](const io::Entry& a, const io::Entry& b) {
    return a.size != b.size || a.mtime_s != b.mtime_s || a.kind != b.kind;
  };
  if (std::is_sorted(earlier.begin(), earlier.end(), by_rel) && std::is_sorted(later.begin(), later.end(), by_rel)) {
    // Listings come sorted: one walk through both, without a map of either. Of entries sharing a
    // text, the first stands for them, as in the general case below.
    std::vector<std::string> out;
    std::size_t i = 0, j = 0;
    auto past = [](const EntryRefs& list, std::size_t k) {
      const std::string& rel = list[k]->rel;
      while (k < list.size() && list[k]->rel == rel) ++k;
      return k;
    };
    while (i < earlier.size() || j < later.size()) {
      if (j == later.size() || (i < earlier.size() && earlier[i]->rel < later[j]->rel)) {
        out.push_back(fmt::format("- {}", earlier[i]->rel));
        i = past(earlier, i);
      } else if (i == earlier.size() || later[j]->rel < earlier[i]->rel) {
        out.push_back(fmt::format("+ {}", later[j]->rel));
        j = past(later, j);
      } else {
        if (changed(*earlier[i], *later[j])) out.push_back(fmt::format("~ {}", earlier[i]->rel));
        i = past(earlier, i);
        j = past(later, j);
      }
    }
    std::stable_sort(out.begin(), out.end());
    return out;
  }
  std::map<std::string_view, const io::Entry*> before, after;
  for (const auto* e : earlier) before.emplace(e->rel, e);
  for (const auto* e : later) after.emplace(e->rel, e);
  std::vector<std::string> out;
  for (const auto& [rel, e] : before) {
    auto it = after.find(rel);
    if (it == after.end()) {
      out.push_back(fmt::format("- {}", rel));
    } else if (changed(*e, *it->second)) {
      out.push_back(fmt::format("~ {}", rel));
    }
  }
  for (const auto& [rel, e] : after) {
    if (!before.contains(rel)) out.push_back(fmt::format("+ {}", rel));
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<std::string> diff_listing(const std::vector<io::Entry>& earlier, const std::vector<io::Entry>& later) {
  return diff_refs(refs_of(earlier), refs_of(later));
}

namespace {

// What one run carries from phase to phase. It lives on the thread that called `run`; the batch
// functions get their part of it through a `BatchScope`.
struct Run {
  Run(io::Io& io_, const Plan& plan_, const Limits& limits_, const ProgressFn& on_progress_, std::atomic<bool>& stop_)
      : io(io_), plan(plan_), limits(limits_), on_progress(on_progress_), stop(stop_), journal{plan_.journal},
        n_dests(plan_.dests.size()), state(plan_.dests.size()), other_drive(plan_.dests.size(), false),
        on_card_drive(plan_.dests.size(), false),
        mhl(plan_.dests.size()) {}

  io::Io& io;
  const Plan& plan;
  const Limits& limits;
  const ProgressFn& on_progress;
  std::atomic<bool>& stop;
  const journal::Journal journal;
  const std::size_t n_dests;
  std::string started;

  std::vector<io::Entry> junk;       // the computer's files on the card, left out
  std::vector<io::Entry> history;    // the card's own ASC MHL history and report folder: never media
  std::optional<mhl_read::History> card_history;
  std::set<std::size_t> in_history;  // rows whose card hash the card's history records
  std::vector<std::string> history_missing;  // files the card's history records that it lacks
  std::vector<io::Entry> listing;    // the run's listing: files and links, until the file table is made
  // The links of the listing. With the file table's entries they are the listing the card is
  // compared with after copying: on a resume the journal's listing differs from it in nothing
  // that comparison looks at (the run would have refused the card otherwise).
  std::vector<io::Entry> link_entries;
  std::vector<journal::Record> records;  // the journal as it stood when the run began, until replayed
  journal::State earlier;

  std::vector<std::string> warnings, notes, links;
  std::set<std::string> ignore;  // the patterns of the junk left out, for the manifests' ignore lists
  FileTable files;
  std::set<std::size_t> unrecordable;  // rows whose names can't be recorded exactly
  std::vector<journal::Record> queued;  // records of the checks, appended in one go
  RunState state;

  std::vector<io::VolumeInfo> volumes;
  std::vector<std::string> identities;  // by which a resume recognises each destination's volume
  std::vector<bool> other_drive;        // a resume found another volume at the destination folder
  std::vector<bool> on_card_drive;
  bool no_drive = false;  // every destination stopped before copying began

  Progress progress;
  std::optional<Credit> credit;
  std::vector<std::string> card_changed;
  std::vector<std::optional<std::string>> mhl;  // the latest ASC MHL generation per destination
  // What each destination still shows of its verified copies at the end, asked while the card is
  // listed; nothing asked of a drive that holds no verified copy or has gone.
  std::vector<std::vector<std::future<std::vector<std::pair<std::size_t, std::optional<std::string>>>>>> drives_again;
  // The card listed again, while the drives are asked and the records written.
  std::future<io::Result<std::vector<io::Entry>>> card_again;

  std::expected<void, std::string> append(const journal::Record& rec) const {
    if (auto ok = journal.append(io, std::span(&rec, 1)); !ok) return std::unexpected(journal_error(ok.error()));
    return {};
  }
};

using Step = std::expected<void, std::string>;

// Whether a copy still carries the card file's modification time. Copies are dated to the
// nanosecond, but FAT keeps two seconds and exFAT ten milliseconds, so two seconds either way
// count as the same date; an edit made later than that shows.
bool same_date(const io::Entry& copy, const io::Entry& card) {
  const std::int64_t a = copy.mtime_s, b = card.mtime_s;
  return (a > b ? a - b : b - a) <= 2;
}

// True for a file of the card's own records: its ASC MHL history (a card sealed on set, a
// shuttle drive offloaded again) and the report folder of an earlier offload. They are history,
// read as such, never copied as media.
bool is_history(std::string_view rel, const Plan& plan) {
  const std::string report = plan.report_folder + "/";
  return rel.starts_with(std::string(mhl_write::kFolder) + "/") || rel.starts_with(report);
}

std::vector<io::Entry> without_history(std::vector<io::Entry> entries, const Plan& plan) {
  std::erase_if(entries, [&](const io::Entry& e) { return is_history(e.rel, plan); });
  return entries;
}

// File systems that take names differing only in letter case for one name (FAT, exFAT, Windows
// shares); none of them tells Unicode forms apart either.
bool folds_names(const io::VolumeInfo& volume) {
  const std::string t = quenwick_base::ascii_lower(volume.fs_type.value_or(""));
  static constexpr std::array<std::string_view, 8> kFolding = {"vfat", "msdos", "fat", "fat32", "exfat", "cifs", "smb3", "smbfs"};
  return std::find(kFolding.begin(), kFolding.end(), t) != kFolding.end();
}

// A name as a folding file system compares it: case-folded, in Unicode's composed form.
std::string folded(std::string_view rel) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(rel.data(), static_cast<int32_t>(rel.size())));
  text.foldCase();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = composed;
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Files whose names a folding drive takes for an earlier file's name: (row, row of that file).
std::vector<std::pair<std::size_t, std::size_t>> name_collisions(const std::vector<io::Entry>& entries) {
  std::map<std::string, std::size_t> first;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t row = 0; row < entries.size(); ++row) {
    auto [it, fresh] = first.emplace(folded(entries[row].rel), row);
    if (!fresh) out.emplace_back(row, it->second);
  }
  return out;
}

// ---- Phase 1: the plan and the card, checked before anything is written (1).
Step check_plan_and_card(Run& run) {
  const Plan& plan = run.plan;
  if (plan.dests.empty()) return std::unexpected(std::string("No destination chosen."));
  // The id names the report files and the report folder lies on every destination: both come from
  // outside and must stay inside the destination.
  if (!io::is_safe_rel(plan.id) || plan.id.find('/') != std::string::npos ||
      std::any_of(plan.id.begin(), plan.id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return std::unexpected(fmt::format("The offload's id can't name a file: \"{}\"", plan.id));
  }
  if (!io::is_safe_rel(plan.report_folder)) {
    return std::unexpected(
        fmt::format("The report folder must be a folder inside each destination: \"{}\"", plan.report_folder));
  }
  if (auto ok = check_folders(plan); !ok) return std::unexpected(ok.error());

  std::vector<std::string> others;
  auto listed = run.io.list_noting_others(plan.source, others);
  if (!listed) return std::unexpected(fmt::format("Couldn't read the card: {}", listed.error().text));
  if (!others.empty()) {
    run.notes.push_back(fmt::format("{} item{} on the card {} neither a file nor a folder (a named pipe, a socket or a "
                                    "device) and {} left out: {}{}.",
                                    others.size(), plural(others.size()), others.size() == 1 ? "is" : "are",
                                    others.size() == 1 ? "was" : "were", others.front(), others.size() > 1 ? ", …" : ""));
  }
  run.listing.reserve(listed->size());  // the card's size, not the next power of two: it is kept to the end
  for (auto& e : *listed) {
    if (is_history(e.rel, plan)) {
      run.history.push_back(std::move(e));
    } else {
      (card::is_os_junk(e.rel) ? run.junk : run.listing).push_back(std::move(e));
    }
  }

  if (plan.files) {
    const std::set<std::string> wanted(plan.files->begin(), plan.files->end());
    std::erase_if(run.listing, [&](const io::Entry& e) { return !wanted.contains(e.rel); });
    std::set<std::string> found;
    for (const auto& e : run.listing) found.insert(e.rel);
    std::vector<std::string> missing;
    for (const auto& w : wanted) {
      if (!found.contains(w)) missing.push_back(w);
    }
    if (!missing.empty()) {
      std::string first;
      for (std::size_t i = 0; i < missing.size() && i < 3; ++i) first += (i ? ", " : "") + missing[i];
      return std::unexpected(fmt::format("{} of the files to copy aren't in {} any more ({}{}). Nothing was copied.",
                                         missing.size(), io::display(plan.source), first,
                                         missing.size() >= 4 ? ", …" : ""));
    }
  }
  return {};
}

// The text by which a resume recognises the volume of a destination: its file system's UUID or
// its share, else its disk, else the device number of the folder's file system (a volume with an
// anonymous number gets a new one whenever it is mounted again); "" when none can be told.
std::string identity_of(const io::VolumeInfo& volume, std::optional<std::uint64_t> device) {
  if (volume.volume_id) return *volume.volume_id;
  if (volume.device && !volume.device->starts_with("dev:")) return *volume.device;
  if (device) return fmt::format("st_dev:{}", *device);
  return {};
}

// Which volume every destination is on, asked once before the journal is read: the start record
// keeps it, and a resume compares it.
void identify_destinations(Run& run) {
  for (const auto& d : run.plan.dests) {
    run.volumes.push_back(run.io.volume_info(d));
    run.identities.push_back(identity_of(run.volumes.back(), run.io.device_of(d)));
  }
}

std::string other_drive_text() {
  return "This isn't the drive this offload started on: another drive, or none, is mounted at this folder now. "
         "Connect the drive it started on and Resume.";
}

// ---- Phase 2: the journal. A journal of this offload is checked against the plan and the card;
// without one, the run's `Start` record is its first line.
Step replay_journal(Run& run) {
  const Plan& plan = run.plan;
  run.records = journal::read_records(run.io, plan.journal);
  run.earlier = journal::replay(run.records);

  if (!run.junk.empty()) {
    // The junk itself, not the camera folders that held it.
    std::set<std::string> names;
    for (const auto& e : run.junk) {
      if (auto p = card::junk_pattern(e.rel)) {
        names.insert(*p);
        run.ignore.insert(*p);
      }
    }
    std::string shown;
    std::size_t i = 0;
    for (const auto& n : names) {
      if (i++ == 4) break;
      shown += (shown.empty() ? "" : ", ") + n;
    }
    run.notes.push_back(fmt::format("{} file{} the computer keeps on the card ({}) left out: they aren't the camera's.",
                                    run.junk.size(), plural(run.junk.size()), shown));
  }

  if (run.earlier.start) {
    const journal::Start& s = *run.earlier.start;
    bool same = s.id == plan.id && io::Path(s.source) == plan.source && s.dests.size() == run.n_dests;
    for (std::size_t d = 0; same && d < run.n_dests; ++d) same = io::Path(s.dests[d]) == plan.dests[d];
    if (!same) return std::unexpected(std::string("This journal belongs to a different offload."));
    if (auto changes = diff_listing(without_history(without_junk(s.files), plan), run.listing); !changes.empty()) {
      std::string joined;
      for (const auto& c : changes) joined += (joined.empty() ? "" : ", ") + c;
      return std::unexpected(
          fmt::format("The card has changed since this offload started ({}). Start a new offload of this card.", joined));
    }
    // Copies recorded on a destination count only on the volume they were written to: a drive
    // swapped, or one not mounted with its folder left on this computer's own disk, is stopped.
    if (s.volumes.size() == run.n_dests) {
      for (std::size_t d = 0; d < run.n_dests; ++d) {
        if (!s.volumes[d].empty() && s.volumes[d] != run.identities[d]) {
          run.other_drive[d] = true;
          run.state.stopped[d] = other_drive_text();
        }
      }
    } else {
      run.notes.emplace_back(
          "This offload's journal doesn't record which drives it started on, so the drives weren't checked against it.");
    }
    run.notes.emplace_back(kResumedNote);
    return {};
  }
  journal::Start s{plan.id, io::display(plan.source), {}, std::string(hash::name(plan.algorithm)), plan.full_verify,
                   run.started, run.listing, run.identities};
  for (const auto& d : plan.dests) s.dests.push_back(io::display(d));
  return run.append(std::move(s));
}

// Whether the drive's ASC MHL history lists the file with this hash.
bool lists(const mhl_read::History& history, const std::string& rel, const std::string& hash,
           std::string_view algorithm) {
  const mhl_read::FileHash* listed = history.latest(rel);
  return listed && std::any_of(listed->digests.begin(), listed->digests.end(), [&](const mhl_read::Digest& d) {
           return d.algorithm == algorithm && d.value == hash;
         });
}

// The copies that the journal says a generation lists, kept only where the destination's own
// ASC MHL history shows them with their recorded hash: a generation removed from the drive (or its
// whole ascmhl folder) lists nothing, whatever the journal says. Gives, per destination that had
// any, the newest generation on the drive.
std::vector<std::optional<std::string>> keep_listed(Run& run, const std::map<DestRel, std::string>& hashes) {
  std::vector<std::optional<std::string>> newest(run.n_dests);
  const std::string_view algorithm = hash::name(run.plan.algorithm);
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    auto first = run.state.in_mhl.lower_bound({d, std::string()});
    if (first == run.state.in_mhl.end() || first->first != d) continue;
    const mhl_read::History history = mhl_read::read_history(run.io, run.plan.dests[d]);
    if (!history.generations.empty()) {
      newest[d] = io::display(run.plan.dests[d] / mhl_write::kFolder / history.generations.back().file);
    }
    for (auto it = first; it != run.state.in_mhl.end() && it->first == d;) {
      const auto hash = hashes.find(*it);
      it = hash != hashes.end() && lists(history, it->second, hash->second, algorithm) ? std::next(it)
                                                                                        : run.state.in_mhl.erase(it);
    }
  }
  return newest;
}

void keep_what_the_drives_list(Run& run) {
  if (run.state.in_mhl.empty()) return;
  std::map<DestRel, std::string> hashes;
  for (const auto& [key, value] : run.earlier.verified) {
    if (key.first < run.n_dests) hashes.emplace(DestRel{static_cast<std::size_t>(key.first), key.second}, value.first);
  }
  (void)keep_listed(run, hashes);
}

// The card's own history checked whole: a file it records that the card no longer holds is said,
// and keeps the card from being judged safe, since the history carried onto the drives lists it
// without a copy. An offload of chosen files only has no whole card to check.
void find_what_the_history_misses(Run& run) {
  if (run.plan.files) return;
  std::unordered_set<std::string_view> on_card;
  for (const auto* list : {&run.files.entries, &run.link_entries, &run.junk, &run.history}) {
    for (const auto& e : *list) on_card.insert(e.rel);
  }
  std::set<std::string> missing;
  for (const auto& generation : run.card_history->generations) {
    for (const auto& h : generation.manifest.hashes) {
      if (!on_card.contains(h.path)) missing.insert(h.path);
    }
  }
  if (missing.empty()) return;
  run.history_missing.assign(missing.begin(), missing.end());
  run.warnings.push_back(fmt::format(
      "The card no longer holds {} file{} that its own ASC MHL history records ({}{}): the history carried onto the "
      "drives lists {} without a copy.",
      missing.size(), plural(missing.size()), *missing.begin(), missing.size() > 1 ? ", …" : "",
      missing.size() == 1 ? "it" : "them"));
}

// The run's files and links, and what earlier runs of this offload established about them.
void take_over_earlier_runs(Run& run) {
  const Plan& plan = run.plan;
  FileTable& files = run.files;
  files.entries.reserve(run.listing.size());
  files.results.reserve(run.listing.size());
  // The entries move into the file table: the listing goes once the table is made, and a card of
  // many files never holds its paths twice over for it.
  for (auto& e : run.listing) {
    if (e.kind == io::EntryKind::link) {
      run.links.push_back(e.rel);
      run.link_entries.push_back(std::move(e));
    } else {
      files.results.push_back(
          FileResult{{}, e.size, std::nullopt, false, std::vector<DestState>(run.n_dests, Pending{})});
      files.entries.push_back(std::move(e));
    }
  }
  if (!run.links.empty()) {
    run.warnings.push_back(
        fmt::format("{} link{} on the card recorded, not copied.", run.links.size(), plural(run.links.size())));
  }
  // The rows by path, for what the journal says of earlier runs; a new offload needs none. The
  // keys are views of the file table's paths, which stay as they are from here on.
  std::unordered_map<std::string_view, std::size_t> row_of;
  if (!run.earlier.verified.empty() || !run.earlier.source_verified.empty()) {
    row_of.reserve(files.entries.size());
    for (std::size_t i = 0; i < files.entries.size(); ++i) row_of.emplace(files.entries[i].rel, i);
  }

  // Names that can't be recorded exactly fail on every destination before anything is copied, so
  // the card is never judged safe with them missing.
  for (const auto& [row, text] : io::name_problems(files.entries)) {
    run.unrecordable.insert(row);
    for (auto& s : files.results[row].dests) s = Failed{text};
    run.queued.push_back(journal::Failed{std::nullopt, files.entries[row].rel, text});
  }

  RunState& state = run.state;
  for (const auto& [d, rel] : journal::in_mhl(run.records)) {
    if (d < run.n_dests) state.in_mhl.emplace(static_cast<std::size_t>(d), rel);
  }
  keep_what_the_drives_list(run);
  // The journal and the listing are held once from here on: in what the replay made of them, the
  // file table and the links.
  std::vector<journal::Record>().swap(run.records);
  std::vector<io::Entry>().swap(run.listing);

  // A copy recorded as verified counts again only while it has the card file's size and date and
  // an ASC MHL generation on its drive lists it; any other one stays to do, and the copy phase
  // reads it back and compares it with the card before a new generation lists it. A copy gone or
  // changed gets a `CopyAgain` record before anything is copied, so that a run broken off after
  // copying it again never takes it for listed by the old generation.
  std::uint64_t trusted = 0;
  for (const auto& [key, value] : run.earlier.verified) {
    const auto& [d, rel] = key;
    const auto it = row_of.find(rel);
    // A checksum too long to be one (a journal written over) vouches for nothing.
    if (it == row_of.end() || d >= run.n_dests || run.unrecordable.contains(it->second) || run.other_drive[d] ||
        !hash::Hex::fits(value.first)) {
      continue;
    }
    const std::size_t row = it->second;
    const io::Entry& entry = files.entries[row];
    auto there = run.io.stat(io::join_rel(plan.dests[d], entry.raw()));
    const bool same_size = there && *there && (*there)->size == value.second;
    if (same_size && !same_date(**there, entry)) {
      state.in_mhl.erase({d, rel});
      run.queued.push_back(journal::CopyAgain{d, rel});
      run.warnings.push_back(fmt::format("{} has changed on {} since it was verified there; it's compared with the "
                                         "card again.",
                                         rel, io::display(plan.dests[d])));
    } else if (same_size && state.in_mhl.contains({d, rel})) {
      files.results[row].dests[d] = Verified{value.first, false};
      files.results[row].source_hash = value.first;
      state.verified_at.set(d, row, run.started);
      ++trusted;
    } else if (same_size) {
      // Verified, but no generation lists it yet: read back before one does.
    } else {
      state.in_mhl.erase({d, rel});
      run.queued.push_back(journal::CopyAgain{d, rel});
      run.warnings.push_back(fmt::format("{} was verified on {} before but isn't there now; copying again.", rel,
                                         io::display(plan.dests[d])));
    }
  }
  if (trusted > 0) {
    // Said before the resume's own note, which stays the last of the journal's.
    const auto resumed = std::find(run.notes.begin(), run.notes.end(), kResumedNote);
    run.notes.insert(resumed, fmt::format("{} cop{} verified before this offload was interrupted counted by {} size and date "
                                    "and {} ASC MHL record, without being read again.",
                                    trusted, trusted == 1 ? "y" : "ies", trusted == 1 ? "its" : "their",
                                    trusted == 1 ? "its" : "their"));
  }
  for (const auto& [rel, hash] : run.earlier.source_verified) {
    const auto it = row_of.find(rel);
    if (it == row_of.end() || run.unrecordable.contains(it->second) || !hash::Hex::fits(hash)) continue;
    FileResult& r = files.results[it->second];
    if (!r.source_hash || *r.source_hash == hash) {
      r.source_verified = true;
      r.source_hash = hash;
    }
  }
  if (!run.history.empty()) {
    run.card_history = mhl_read::read_history(run.io, plan.source);
    for (const auto& p : run.card_history->problems) run.warnings.push_back(fmt::format("The card's own ASC MHL history: {}", p));
    find_what_the_history_misses(run);
    run.notes.push_back(fmt::format("{} file{} of the card's own records (its ASC MHL history, an earlier offload's "
                                    "report) read as history, not copied as media.",
                                    run.history.size(), plural(run.history.size())));
  }
  for (const auto& [d, reason] : run.earlier.stopped) {
    if (d < run.n_dests) {
      run.warnings.push_back(fmt::format("{} had stopped before: {}", io::display(plan.dests[d]), reason));
    }
  }
}

// True for a folder below the roots where removable drives are mounted.
bool under_volume_root(const io::Path& dest) {
  const io::Path r = resolved(dest);
  return std::any_of(kVolumeRoots.begin(), kVolumeRoots.end(),
                     [&](std::string_view root) { return r != io::Path(root) && within(r, io::Path(root)); });
}

// Removes this offload's own part files below the destination folder (4): each folder of the card
// is listed there once, and only the part names of the card's files that are there are removed,
// rather than one removal per file whether or not anything is left. Names that aren't valid UTF-8
// (which a listing can't give back as they are), and folders that can't be listed, are removed
// by name.
void remove_own_parts(io::Io& io, const io::Path& dest, const std::vector<io::Entry>& entries) {
  std::string folder;  // the card-relative folder whose listing `there` holds
  std::optional<std::unordered_set<std::string>> there;
  bool listed = false;
  for (const auto& e : entries) {
    const auto slash = e.raw().rfind('/');
    const std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(e.raw()).substr(0, slash);
    if (!listed || parent != folder) {
      folder = std::string(parent);
      listed = true;
      there.reset();
      auto names = io.list_dir(folder.empty() ? dest : io::join_rel(dest, folder));
      if (names) {
        there.emplace();
        for (auto& n : *names) {
          if (n.ends_with(io::kPartSuffix)) there->insert(std::move(n));
        }
      }
    }
    const std::string_view name = slash == std::string::npos ? std::string_view(e.raw()) : std::string_view(e.raw()).substr(slash + 1);
    if (there && e.rel == e.raw() && !there->contains(io::part_name(name))) continue;
    (void)io.remove_file(part_path(io::join_rel(dest, e.raw())));
  }
}

// Leftovers of interrupted copies, cleared first so that the space check counts the space they
// held: this offload's own part paths only (4), and never on a drive it didn't start on.
void clear_leftovers(Run& run) {
  io::Io& io = run.io;
  const Plan& plan = run.plan;
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    if (run.other_drive[d]) continue;
    remove_own_parts(io, plan.dests[d], run.files.entries);
    // A run broken off while it wrote a generation leaves a manifest outside the chain, or one
    // still under its part name: the chain takes in the first before anything new is added.
    if (run.earlier.start) {
      (void)mhl_write::clear_parts(io, plan.dests[d], plan.id);
      if (auto ok = mhl_write::update_chain(io, plan.dests[d]); !ok) {
        run.warnings.push_back(fmt::format("Couldn't bring the ASC MHL chain on {} up to date: {}",
                                           io::display(plan.dests[d]), ok.error().text));
      }
    }
  }
}

// Names a folding drive can't keep apart fail there before anything is copied: the first of them
// is copied, the others would land on its name.
void fail_folded_names(Run& run) {
  const auto collisions = name_collisions(run.files.entries);
  for (std::size_t d = 0; d < run.n_dests && !collisions.empty(); ++d) {
    if (!folds_names(run.volumes[d]) || run.other_drive[d]) continue;
    for (const auto& [row, first] : collisions) {
      FileResult& r = run.files.results[row];
      if (!is_pending(r.dests[d])) continue;
      const std::string& rel = run.files.entries[row].rel;
      std::string text = fmt::format("{} and {} differ only in letter case or Unicode form, and this drive's file "
                                     "system ({}) takes them for one name: {} wasn't copied here.",
                                     rel, run.files.entries[first].rel, run.volumes[d].fs_type.value_or(""), rel);
      r.dests[d] = Failed{text};
      run.queued.push_back(journal::Failed{d, rel, std::move(text)});
    }
  }
}

// A destination that can't take the card stops before copying: a file too large for its file
// system, too little space for what is still to copy there, or a folder that can't be made.
void stop_if_it_cant_take_the_card(Run& run, std::size_t d) {
  io::Io& io = run.io;
  const Plan& plan = run.plan;
  const std::vector<FileResult>& results = run.files.results;
  RunState& state = run.state;
  const io::VolumeInfo& volume = run.volumes[d];
  // Space for what is still to copy: a copy that already stands at its name with the card file's
  // size (renamed, but killed before the journal heard of it) is only read back.
  std::uint64_t pending = 0;
  FolderNames names;  // a folder's files asked of one listing of it where that tells
  for (std::size_t row = 0; row < results.size(); ++row) {
    if (!is_pending(results[row].dests[d])) continue;
    names.enter(io, plan.dests[d], run.files.entries[row]);
    if (names.surely_free(run.files.entries[row])) {
      pending += results[row].size;
      continue;
    }
    auto there = io.file_size(io::join_rel(plan.dests[d], run.files.entries[row].raw()));
    if (!(there && *there && **there == results[row].size)) pending += results[row].size;
  }
  if (const auto limit = volume.max_file_size(); limit && !state.stopped[d]) {
    for (std::size_t row = 0; row < results.size(); ++row) {
      if (const FileResult& r = results[row]; r.size > *limit) {
        state.stopped[d] = fmt::format("This drive's file system ({}) can't hold files of 4 GB or more, and {} is {:.1f} GB.",
                                       volume.fs_type.value_or(""), run.files.entries[row].rel, gb(r.size));
        break;
      }
    }
  }
  if (!state.stopped[d]) {
    const auto free = io.free_space(plan.dests[d]);
    if (free && *free < pending + run.limits.space_margin) {
      state.stopped[d] = fmt::format("Not enough space: {:.1f} GB needed, {:.1f} GB free.",
                                     gb(pending + run.limits.space_margin), gb(*free));
    }
  }
  if (!state.stopped[d]) {
    if (auto made = io.create_dir_all(plan.dests[d]); !made) {
      state.stopped[d] = fmt::format("Couldn't create the folder: {}", made.error().text);
    }
  }
  if (state.stopped[d]) run.queued.push_back(journal::DestStopped{d, *state.stopped[d]});
}

// What the run must know of a destination's drive before copying (its device, so that a drive
// gone is never written to (7); whether its reads can bypass the cache), and what the user must
// hear of it: a mount point left on this computer's own disk, a network drive, a drive that isn't
// one apart from the card's.
void look_at_the_drive(Run& run, std::size_t d, const io::VolumeInfo& card_volume,
                       std::optional<std::uint64_t> own_disk) {
  io::Io& io = run.io;
  const Plan& plan = run.plan;
  const std::vector<FileResult>& results = run.files.results;
  RunState& state = run.state;
  auto& warnings = run.warnings;
  const io::VolumeInfo& volume = run.volumes[d];
  state.dest_device[d] = io.device_of(plan.dests[d]);
  // FUSE volumes (ntfs-3g, exfat-fuse, sshfs) read through the computer's cache whatever the
  // reads ask for: their read-backs count as cached.
  state.no_bypass[d] = volume.fs_type && volume.fs_type->starts_with("fuse");
  if (under_volume_root(plan.dests[d]) && own_disk && state.dest_device[d] == own_disk) {
    warnings.push_back(fmt::format("{} is on this computer's own disk, not on a drive: the drive meant to be "
                                   "mounted there isn't.",
                                   io::display(plan.dests[d])));
  }

  if (volume.network) {
    warnings.push_back(fmt::format("{} is a network drive: it's verified by reading back over the network, but it "
                                   "can't count as one of the separate copies.",
                                   io::display(plan.dests[d])));
    const auto big = std::find_if(results.begin(), results.end(), [](const FileResult& r) { return r.size >= kFourGiB; });
    if (big != results.end()) {
      warnings.push_back(fmt::format("Quenwick can't tell which file system is behind the network drive {}: if it's "
                                     "FAT32, {} ({:.1f} GB) and any other file of 4 GB or more will fail there.",
                                     io::display(plan.dests[d]), big->rel, gb(big->size)));
    }
  } else if (!volume.physical) {
    warnings.push_back(fmt::format("Couldn't confirm which physical drive {} is on.", io::display(plan.dests[d])));
  }
  // A folder on the card's own drive is no copy of the card: losing the card loses it too.
  const bool same_drive = io::shares_a_drive(card_volume, volume);
  const bool same_volume = state.card_device && state.dest_device[d] && *state.card_device == *state.dest_device[d];
  if (same_drive || same_volume) {
    run.on_card_drive[d] = true;
    warnings.push_back(fmt::format("{} is on the same drive as the card, so it can't count as one of the separate copies.",
                                   io::display(plan.dests[d])));
  }
}

// Two destinations on one drive count as one copy.
void warn_of_shared_drives(Run& run) {
  for (std::size_t i = 0; i < run.n_dests; ++i) {
    for (std::size_t j = i + 1; j < run.n_dests; ++j) {
      if (io::shares_a_drive(run.volumes[i], run.volumes[j])) {
        run.warnings.push_back(fmt::format("{} and {} are on the same drive, so they count as one copy.",
                                           io::display(run.plan.dests[i]), io::display(run.plan.dests[j])));
      }
    }
  }
}

// ---- Phase 3: this offload's own leftovers cleared, then the destinations, each checked (names
// its file system can't keep apart, file size limit, space, its folder, its drive) and stopped
// before copying when it can't take the card.
Step prepare_destinations(Run& run) {
  io::Io& io = run.io;
  const Plan& plan = run.plan;
  RunState& state = run.state;
  const io::VolumeInfo card_volume = io.volume_info(plan.source);
  state.card_device = io.device_of(plan.source);
  const auto own_disk = io.device_of("/");

  clear_leftovers(run);
  fail_folded_names(run);
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    stop_if_it_cant_take_the_card(run, d);
    look_at_the_drive(run, d, card_volume, own_disk);
  }
  warn_of_shared_drives(run);
  if (auto ok = run.journal.append(io, run.queued); !ok) return std::unexpected(journal_error(ok.error()));

  run.no_drive = state.all_stopped();
  if (run.no_drive) {
    std::string each;
    for (std::size_t d = 0; d < run.n_dests; ++d) {
      each += fmt::format("{}{}: {}", d ? "; " : "", io::display(plan.dests[d]), without_trailing_stops(*state.stopped[d]));
    }
    run.warnings.push_back(fmt::format("No drive could take this card, so nothing was copied. {}.", each));
  }
  return {};
}

// The work queue from what is still to do, and the first progress report.
void queue_work(Run& run) {
  Progress& progress = run.progress;
  RunState& state = run.state;
  progress.phase = std::string(run.no_drive ? kPhaseNoDrive : kPhaseCopying);
  for (const auto& r : run.files.results) progress.total_bytes += r.size;
  progress.total_files = run.files.results.size();
  progress.copied_files = 0;
  progress.work_total = 2 * progress.total_bytes;
  state.queue.reserve(run.files.results.size());
  for (std::size_t row = 0; row < run.files.results.size(); ++row) {
    const FileResult& r = run.files.results[row];
    Work work{{}, row, 1};
    for (std::size_t d = 0; d < run.n_dests; ++d) {
      if (!state.stopped[d] && is_pending(r.dests[d])) work.dests.push_back(d);
    }
    const bool copies_done = work.dests.empty();
    if (copies_done && (!run.plan.full_verify || r.source_verified || run.unrecordable.contains(row))) {
      // Done only when nothing is left to do on any destination: a file pending on drives that
      // stopped is not done, so a run no drive could take never reads as complete.
      if (std::none_of(r.dests.begin(), r.dests.end(), is_pending)) state.count_done(progress, row, r.size);
    } else {
      state.queue.push_back(std::move(work));
    }
  }
  progress.work_done = progress.work_base = 2 * progress.done_bytes;
  progress.alerts = alerts_of(run.plan, state.stopped, false);
  run.on_progress(progress);
  run.credit.emplace(run.n_dests, progress.done_bytes);
}

// ---- Phase 4: the batches. At most two are alive: the one being copied and the one being read
// back, or the one whose verified copies are taking their names. Every batch's records reach the
// journal after its renames (2), in `finish_batch` or `commit_batch`.
Step run_batches(Run& run) {
  RunState& state = run.state;
  Credit& credit = *run.credit;
  std::vector<std::uint64_t> sizes;
  for (const auto& e : run.files.entries) sizes.push_back(e.size);
  quenwick_base::PagePieces pieces(kSmallReadPages);
  const BatchScope scope{run.io, run.plan, run.limits, run.files, state, run.progress, run.on_progress,
                         run.stop, credit, pieces};

  // The destinations whose large copies are read back while their batch is copied: where a copy's
  // own sync puts it on the medium, the card isn't to be read again, and the drive isn't a volume
  // in memory (whose read-back at the batch's end is as fast as the copy: reading beside the copy
  // would only hold more memory).
  std::vector<bool> early(run.plan.dests.size(), false);
  if (run.io.syncs_reach_medium() && !run.plan.full_verify && effective(run.limits.overlap) != OverlapMode::never) {
    for (std::size_t d = 0; d < early.size() && d < run.volumes.size(); ++d) {
      const auto& fs_type = run.volumes[d].fs_type;
      early[d] = !(fs_type && quenwick_base::is_memory_fs(*fs_type));
    }
  }
  const std::vector<bool> none;
  std::optional<PendingBatch> pending;
  // A batch read back and decided whose copies are still being renamed while the next batch is
  // copied; it is committed before that batch is read back, so its records come first.
  std::optional<DecidedBatch> renaming;
  std::size_t batch_number = 0;
  auto settle = [&](PendingBatch batch) -> Step {
    auto retries = finish_batch(scope, std::move(batch));
    if (!retries) return std::unexpected(retries.error());
    for (auto& w : *retries) state.queue.push_back(std::move(w));
    return {};
  };
  auto commit = [&]() -> Step {
    if (!renaming) return {};
    DecidedBatch batch = std::move(*renaming);
    renaming.reset();
    return commit_batch(scope, std::move(batch));
  };
  for (;;) {
    if (run.stop.load()) state.cancelled = true;
    std::optional<CopiedBatch> copied;
    if (!state.cancelled && !state.card_gone && !state.all_stopped() && !state.queue_done()) {
      // Unless an earlier batch's read-back is going on beside it already.
      copied = copy_batch(scope, state.take_batch(run.limits, sizes), pending ? none : early);
      ++batch_number;
    }
    if (pending) {
      PendingBatch earlier_batch = std::move(*pending);
      pending.reset();
      if (auto ok = settle(std::move(earlier_batch)); !ok) return ok;
    }
    if (auto ok = commit(); !ok) return ok;
    if (copied) {
      PendingBatch batch = start_read_back(scope, std::move(*copied));
      if (should_overlap(run.limits, credit.stats, run.plan.full_verify, batch_number)) {
        state.overlapped = true;
        pending = std::move(batch);
      } else {
        // Decided now, so that its retries join the queue before the next batch is formed; its
        // renames go on while that batch is copied.
        auto decided = decide_read_back(scope, std::move(batch));
        if (!decided) return std::unexpected(decided.error());
        for (auto& w : decided->take_retries()) state.queue.push_back(std::move(w));
        renaming = std::move(*decided);
      }
      continue;
    }
    if (state.cancelled || state.card_gone || state.all_stopped() || state.queue_done()) break;
  }
  if (auto ok = commit(); !ok) return ok;
  // What is left undone stays pending in the file table; the queue isn't held to the end.
  std::vector<Work>().swap(state.queue);
  state.cursor = 0;
  return {};
}

// A card file whose bytes differ from what the card's own history records fails everywhere: the
// card doesn't match its own history, and its copies can't stand for the footage it recorded.
Step check_against_history(Run& run) {
  if (!run.card_history) return {};
  const std::string_view algorithm = hash::name(run.plan.algorithm);
  std::vector<journal::Record> failed;
  std::size_t other_checksums = 0;
  for (std::size_t row = 0; row < run.files.results.size(); ++row) {
    FileResult& r = run.files.results[row];
    const std::string& rel = run.files.entries[row].rel;
    const mhl_read::FileHash* recorded = run.card_history->latest(rel);
    if (!recorded || !r.source_hash) continue;
    const auto digest = std::find_if(recorded->digests.begin(), recorded->digests.end(),
                                     [&](const mhl_read::Digest& d) { return d.algorithm == algorithm; });
    std::optional<std::string> text;
    if (recorded->size && *recorded->size != r.size) {
      text = fmt::format("The card doesn't match its own ASC MHL history: {} was recorded with {} bytes and has {} now.",
                         rel, *recorded->size, r.size);
    } else if (digest == recorded->digests.end()) {
      ++other_checksums;
      continue;
    } else if (digest->value != *r.source_hash) {
      text = fmt::format("The card doesn't match its own ASC MHL history: {} was recorded with {} {} and reads {} now.",
                         rel, algorithm, digest->value, *r.source_hash);
    }
    if (!text) {
      run.in_history.insert(row);
      continue;
    }
    for (auto& s : r.dests) s = Failed{*text};
    failed.push_back(journal::Failed{std::nullopt, rel, *text});
  }
  if (other_checksums > 0) {
    run.notes.push_back(fmt::format("{} file{} of the card's ASC MHL history {} recorded with other checksums than {} "
                                    "only, so they weren't compared with it.",
                                    other_checksums, plural(other_checksums), other_checksums == 1 ? "is" : "are",
                                    algorithm));
  }
  if (auto ok = run.journal.append(run.io, failed); !ok) return std::unexpected(journal_error(ok.error()));
  return {};
}

// What a drive still shows of its verified copies, asked again at the end: the rows whose copy
// isn't there with the card file's size and date (a copy that stood there before and matched keeps
// its own date), each with why when the drive couldn't answer for it.
using Unshown = std::vector<std::pair<std::size_t, std::optional<std::string>>>;

Unshown ask_drive_again(io::Io& io, const io::Path& dest, const FileTable& files, std::size_t d, std::size_t first,
                        std::size_t end) {
  Unshown out;
  for (std::size_t row = first; row < end; ++row) {
    const auto* verified = std::get_if<Verified>(&files.results[row].dests[d]);
    if (!verified) continue;
    const io::Entry& entry = files.entries[row];
    auto there = io.stat(io::join_rel(dest, entry.raw()));
    if (!there) {
      out.emplace_back(row, there.error().text);
    } else if (!*there || (*there)->size != entry.size || !(verified->existing || same_date(**there, entry))) {
      out.emplace_back(row, std::nullopt);
    }
  }
  return out;
}

// The destinations that hold verified copies, asked again for `check_drives_again` while the card
// is listed, each on a thread of its own (or on the run's thread when no thread can be had). The
// file table is only read until they have been waited for. A drive gone isn't asked.
void start_asking_drives(Run& run) {
  run.drives_again.clear();
  run.drives_again.resize(run.n_dests);
  const std::size_t rows = run.files.results.size();
  // A few threads per destination, each asking for its own rows, so that a card of many files
  // isn't asked after one file at a time.
  const std::size_t parts = std::clamp<std::size_t>(rows / kRowsAskedTogether, 1, kAskersPerDrive);
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    const bool any = std::any_of(run.files.results.begin(), run.files.results.end(),
                                 [d](const FileResult& r) { return is_verified(r.dests[d]); });
    if (!any || !dest_present(run.io, run.plan, run.state, d)) continue;
    for (std::size_t part = 0; part < parts; ++part) {
      auto ask = [&io = run.io, &dest = run.plan.dests[d], &files = run.files, d, first = rows * part / parts,
                  end = rows * (part + 1) / parts] { return ask_drive_again(io, dest, files, d, first, end); };
      try {
        run.drives_again[d].push_back(std::async(std::launch::async, ask));
      } catch (const std::system_error&) {
        run.drives_again[d].push_back(std::async(std::launch::deferred, ask));
      }
    }
  }
}

// ---- Phase 5: what the copying left to say, and the card listed again (the drives asked again
// meanwhile).
void check_card_again(Run& run) {
  io::Io& io = run.io;
  const RunState& state = run.state;
  if (state.card_gone) {
    run.warnings.emplace_back(
        "The card was taken out (or its reader unplugged) during the copy, so copying stopped. Put it back and Resume: "
        "only what's missing is copied.");
  }
  if (!run.no_drive && !state.cancelled && state.all_stopped()) {
    const auto left = std::count_if(run.files.results.begin(), run.files.results.end(), [](const FileResult& r) {
      return std::any_of(r.dests.begin(), r.dests.end(), is_pending);
    });
    if (left > 0) {
      run.warnings.push_back(fmt::format("Every drive stopped, so copying stopped with {} file{} still to copy. Sort the "
                                         "drives out and Resume: only what's missing is copied.",
                                         left, plural(static_cast<std::uint64_t>(left))));
    }
  }
  if (const auto& differed = state.reread_differed; !differed.empty()) {
    // Each file once, however many of its tries read differently.
    std::vector<std::string> files(differed);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    run.warnings.push_back(fmt::format(
        "{} file{} gave different data when the card was read a second time, and {} copied again ({}{}): the card "
        "or its reader may be failing.",
        files.size(), plural(files.size()), files.size() == 1 ? "was" : "were", files.front(),
        files.size() > 1 ? ", …" : ""));
  }
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    const auto& mended = state.mended[d];
    if (!mended.empty()) {
      run.warnings.push_back(fmt::format(
          "{} file{} on {} read back different from the card and verified only when copied again ({}{}): the drive "
          "or its cable may be failing.",
          mended.size(), plural(mended.size()), io::display(run.plan.dests[d]), mended.front(),
          mended.size() > 1 ? ", …" : ""));
    }
    if (state.no_bypass[d] && state.cached[d] > 0) {
      run.notes.push_back(fmt::format(
          "{} is a FUSE volume ({}), which reads through the computer's cache: its read-backs count as cached, so "
          "they may have come from memory rather than the drive.",
          io::display(run.plan.dests[d]), run.volumes[d].fs_type.value_or("")));
    } else if (state.cached[d] > 0) {
      // ext4 with data=journal, among others, refuses reads past the cache.
      run.notes.push_back(fmt::format(
          "{} read-back{} on {} couldn't bypass the computer's cache: its file system ({}) refuses uncached reads, as "
          "one that keeps file data in its journal does. They count as cached, so they may have come from memory "
          "rather than the drive.",
          state.cached[d], plural(state.cached[d]), io::display(run.plan.dests[d]), run.volumes[d].fs_type.value_or("")));
    }
  }
  run.progress = run.credit->apply(run.progress);
  run.progress.phase = std::string(kPhaseCheckingCard);
  run.on_progress(run.progress);

  // The drives are asked again while the card is listed.
  start_asking_drives(run);
  // A card whose mount point is left behind lists as an empty folder: that is a card gone, not a
  // card emptied.
  auto list = [&io, &run] {
    return card_present(io, run.plan, run.state)
               ? io.list_expecting(run.plan.source, run.files.entries.size() + run.link_entries.size() +
                                                        run.junk.size() + run.history.size())
               : io::Result<std::vector<io::Entry>>(std::unexpected(
                     io::Error::make(io::ErrorKind::not_found, fmt::format("{} isn't on the card's drive any more",
                                                                           io::display(run.plan.source)))));
  };
  try {
    run.card_again = std::async(std::launch::async, list);
  } catch (const std::system_error&) {
    run.card_again = std::async(std::launch::deferred, list);
  }
}

// The card's second listing compared with the first, once the records are written: the file table
// is still whole until the outcome is made.
void compare_card_listing(Run& run) {
  if (!run.card_again.valid()) return;
  io::Result<std::vector<io::Entry>> again = run.card_again.get();
  if (again) {
    // The listing the card is compared with, from the file table and the links, in listing order.
    const auto& files = run.files.entries;
    const auto& links = run.link_entries;
    auto before = [](const io::Entry& a, const io::Entry& b) { return std::tie(a.rel, a.raw()) < std::tie(b.rel, b.raw()); };
    EntryRefs earlier;
    earlier.reserve(files.size() + links.size());
    for (std::size_t f = 0, l = 0; f < files.size() || l < links.size();) {
      const bool link_first = l < links.size() && (f == files.size() || before(links[l], files[f]));
      earlier.push_back(link_first ? &links[l++] : &files[f++]);
    }
    const std::vector<io::Entry> later = without_history(without_junk(std::move(*again)), run.plan);
    run.card_changed = diff_refs(earlier, refs_of(later));
  } else if (!run.state.card_gone) {
    run.card_changed.push_back(fmt::format("the card couldn't be listed again: {}", again.error().text));
  }
}

// A copy counts only while its drive shows it (9): whatever the journal and the batches said, every
// destination that holds verified copies is asked again for each of them (as the card is listed
// again), and a copy that isn't there any more with its size and date fails there, with a
// `CopyAgain` record so that a resume copies it again.
Step check_drives_again(Run& run) {
  const Plan& plan = run.plan;
  FileTable& files = run.files;
  std::vector<journal::Record> again;
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    // A drive gone keeps no generation (write_generations says so), so none of its copies counts.
    if (d >= run.drives_again.size() || run.drives_again[d].empty()) continue;
    Unshown unshown;
    for (auto& part : run.drives_again[d]) {
      Unshown rows = part.get();
      unshown.insert(unshown.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    if (unshown.empty()) continue;
    for (const auto& [row, error] : unshown) {
      FileResult& r = files.results[row];
      r.dests[d] = Failed{error ? fmt::format("It was verified on this drive, but the drive couldn't show it again at "
                                              "the end of the offload: {}",
                                              *error)
                                : std::string("It was verified on this drive, but wasn't there any more (or had "
                                              "changed) when the drive was checked again at the end of the offload.")};
      run.state.in_mhl.erase({d, files.entries[row].rel});
      again.push_back(journal::CopyAgain{d, files.entries[row].rel});
    }
    const bool one = unshown.size() == 1;
    run.warnings.push_back(fmt::format("{} file{} verified on {} {} there any more when the drive was checked again "
                                       "at the end ({}{}): {} there. Resume copies {} again.",
                                       unshown.size(), plural(unshown.size()), io::display(plan.dests[d]),
                                       one ? "wasn't" : "weren't", files.entries[unshown.front().first].rel,
                                       one ? "" : ", …", one ? "it doesn't count as a copy" : "they don't count as copies",
                                       one ? "it" : "them"));
  }
  run.progress.phase = std::string(kPhaseWritingRecords);
  run.on_progress(run.progress);
  if (auto ok = run.journal.append(run.io, again); !ok) return std::unexpected(journal_error(ok.error()));
  return {};
}

// The copies listed by earlier generations, checked again on the drive before the verdict relies on
// them (9): one no generation there lists any more is listed in this run's. Gives the newest
// generation found on each destination that had such copies.
std::vector<std::optional<std::string>> recheck_listed(Run& run) {
  if (run.state.in_mhl.empty()) return std::vector<std::optional<std::string>>(run.n_dests);
  std::map<DestRel, std::string> hashes;
  for (std::size_t row = 0; row < run.files.results.size(); ++row) {
    const FileResult& r = run.files.results[row];
    const std::string& rel = run.files.entries[row].rel;
    for (std::size_t d = 0; d < run.n_dests; ++d) {
      if (const auto* v = std::get_if<Verified>(&r.dests[d]); v && run.state.in_mhl.contains({d, rel})) {
        hashes.emplace(DestRel{d, rel}, v->hash);
      }
    }
  }
  return keep_listed(run, hashes);
}

// ---- Phase 6: an ASC MHL generation on every destination that verified copies no generation on
// the drive lists; the outcome names only a generation that is there.
Step write_generations(Run& run) {
  io::Io& io = run.io;
  const Plan& plan = run.plan;
  const FileTable& files = run.files;
  const RunState& state = run.state;
  const auto on_drive = recheck_listed(run);
  // Each destination's generation is made from what the run's thread works out here, then the
  // generations are written side by side, one thread per destination; what each said and its
  // journal record follow in destination order, as if they had been written one after another.
  struct Generation {
    std::size_t d = 0;
    std::string now;
    std::vector<std::size_t> rows;  // each file's entry is made as the manifest is written
    std::vector<std::string> warnings;
    std::optional<io::Result<io::Path>> written;  // none: the drive isn't there any more
  };
  std::vector<Generation> generations;
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    if (on_drive[d]) {
      run.mhl[d] = on_drive[d];
    } else if (auto it = run.earlier.mhl.find(d); it != run.earlier.mhl.end()) {
      auto there = io.file_size(io::Path(it->second));
      if (there && *there) run.mhl[d] = it->second;
    }
    std::vector<std::size_t> fresh;
    for (std::size_t row = 0; row < files.results.size(); ++row) {
      if (is_verified(files.results[row].dests[d]) && !state.in_mhl.contains({d, files.entries[row].rel})) {
        fresh.push_back(row);
      }
    }
    if (fresh.empty()) continue;
    Generation& g = generations.emplace_back();
    g.d = d;
    if (!dest_folder_present(io, plan, state, d)) {
      g.warnings.push_back(fmt::format("Couldn't write the ASC MHL record on {}: the drive isn't there any more. "
                                       "Resume when it's back and the record is written then.",
                                       io::display(plan.dests[d])));
      continue;
    }
    g.now = mhl_write::iso_utc(std::chrono::system_clock::now());
    g.rows = std::move(fresh);
  }
  const std::vector<std::string> ignore(run.ignore.begin(), run.ignore.end());
  const mhl_write::MhlCreator creator{plan.hostname, plan.tool, plan.tool_version, plan.report_folder,
                                      plan.comment ? std::optional<std::string_view>(*plan.comment) : std::nullopt,
                                      ignore};
  auto write = [&](Generation& g) {
    // The card's own history goes on on the destination: its generations first, then this one.
    if (run.card_history) {
      if (auto copied = mhl_write::continue_history(io, plan.source, plan.dests[g.d], plan.id); !copied) {
        g.warnings.push_back(fmt::format("Couldn't continue the card's ASC MHL history on {}: {}",
                                         io::display(plan.dests[g.d]), copied.error().text));
      }
    }
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    const mhl_write::MhlFiles list(g.rows.size(), [&](std::size_t i) {
      const std::size_t row = g.rows[i];
      const io::Entry& e = files.entries[row];
      const auto at = state.verified_at.get(g.d, row);
      return mhl_write::MhlFile{e.rel, e.size, e.mtime_s, e.mtime_ns,
                                std::get<Verified>(files.results[row].dests[g.d]).hash,
                                at ? *at : std::string_view(g.now), run.in_history.contains(row) ? "verified" : "original"};
    });
    g.written = mhl_write::write_generation(io, plan.dests[g.d], plan.algorithm, list, creator, now_s, plan.id);
  };
  {
    // Joined before anything they wrote is looked at, however the writing ends.
    std::vector<std::future<void>> beside;
    for (auto& g : generations) {
      if (&g == &generations.front() || !g.warnings.empty()) continue;
      try {
        beside.push_back(std::async(std::launch::async, write, std::ref(g)));
      } catch (const std::system_error&) {
        beside.push_back(std::async(std::launch::deferred, write, std::ref(g)));
      }
    }
    if (!generations.empty() && generations.front().warnings.empty()) write(generations.front());
    for (auto& f : beside) f.get();
  }
  for (Generation& g : generations) {
    const std::size_t d = g.d;
    for (auto& w : g.warnings) run.warnings.push_back(std::move(w));
    if (!g.written) {
      run.mhl[d].reset();
      continue;
    }
    if (!*g.written) {
      run.mhl[d].reset();
      run.warnings.push_back(fmt::format("Couldn't write the ASC MHL record on {}: {}", io::display(plan.dests[d]),
                                         g.written->error().text));
      continue;
    }
    if (auto ok = run.append(journal::Mhl{d, io::display(**g.written)}); !ok) return ok;
    run.mhl[d] = io::display(**g.written);
  }
  return {};
}

// The outcome of the run as it ended. The run ends here: its file table goes to the outcome
// instead of being copied.
Outcome make_outcome(Run& run) {
  const Plan& plan = run.plan;
  const RunState& state = run.state;
  Outcome outcome;
  outcome.id = plan.id;
  outcome.source = io::display(plan.source);
  outcome.algorithm = plan.algorithm;
  outcome.full_verify = plan.full_verify;
  outcome.started = run.started;
  outcome.finished = mhl_write::iso_utc(std::chrono::system_clock::now());
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    DestResult r;
    r.path = io::display(plan.dests[d]);
    r.volume = run.volumes[d];
    // Only a drive other than the card's counts as a copy of it.
    if (run.on_card_drive[d]) {
      r.volume.device.reset();
      r.volume.physical = false;
    }
    r.stopped = state.stopped[d];
    r.mhl = run.mhl[d];
    r.verified_files = static_cast<std::uint64_t>(std::count_if(
        run.files.results.begin(), run.files.results.end(), [d](const FileResult& f) { return is_verified(f.dests[d]); }));
    r.cached_readbacks = state.cached[d];
    outcome.dests.push_back(std::move(r));
  }
  outcome.files = run.files.take_results();
  outcome.links = run.links;
  outcome.card_changed = run.card_changed;
  outcome.history_missing = run.history_missing;
  outcome.cancelled = state.cancelled;
  outcome.warnings = run.warnings;
  outcome.notes = run.notes;
  outcome.speeds = run.credit->stats.speeds();
  outcome.speeds->overlapped = state.overlapped;
  return outcome;
}

// The destinations that get the report files: those still there that took a copy, or didn't stop.
std::vector<std::size_t> report_destinations(Run& run, const Outcome& outcome) {
  std::vector<std::size_t> dests;
  for (std::size_t d = 0; d < run.n_dests; ++d) {
    if (run.state.stopped[d] && outcome.dests[d].verified_files == 0) continue;
    if (!dest_folder_present(run.io, run.plan, run.state, d)) continue;
    dests.push_back(d);
  }
  return dests;
}

// ---- Phase 7: the outcome, its copies and the journal's in every destination's report folder,
// then the `done` record (3).
std::expected<Outcome, std::string> write_outcome(Run& run) {
  Outcome outcome = make_outcome(run);
  write_reports(run.io, run.plan, report_destinations(run, outcome), outcome);
  // A cancelled run writes no `done` record, so it is resumed.
  if (!run.state.cancelled) {
    if (auto ok = run.append(journal::Done{mhl_write::iso_utc(std::chrono::system_clock::now())}); !ok) {
      return std::unexpected(ok.error());
    }
  }
  run.progress.phase = std::string(kPhaseDone);
  run.on_progress(run.progress);
  return outcome;
}

}  // namespace

std::expected<Outcome, std::string> run(io::Io& io, const Plan& plan, const Limits& limits, const ProgressFn& on_progress,
                                        std::atomic<bool>& stop) {
  const auto keep_awake = awake::KeepAwake::start();
  // Whatever fails inside (memory first of all) ends the run with a text, never the caller's
  // process; everything verified so far is in the journal, so a resume carries on from there.
  try {
    Run run(io, plan, limits, on_progress, stop);
    run.started = mhl_write::iso_utc(std::chrono::system_clock::now());

    if (auto ok = check_plan_and_card(run); !ok) return std::unexpected(ok.error());
    identify_destinations(run);
    if (auto ok = replay_journal(run); !ok) return std::unexpected(ok.error());  // first journal write (1)
    take_over_earlier_runs(run);
    if (auto ok = prepare_destinations(run); !ok) return std::unexpected(ok.error());
    queue_work(run);
    if (auto ok = run_batches(run); !ok) return std::unexpected(ok.error());
    if (auto ok = check_against_history(run); !ok) return std::unexpected(ok.error());
    check_card_again(run);
    if (auto ok = check_drives_again(run); !ok) return std::unexpected(ok.error());
    if (auto ok = write_generations(run); !ok) return std::unexpected(ok.error());
    compare_card_listing(run);
    return write_outcome(run);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(
        "There wasn't enough memory to go on, so the offload stopped. What was verified is kept: Resume when more "
        "memory is free."));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("The offload stopped unexpectedly: {}", e.what()));
  }
}

}  // namespace quenwick_offload::engine
