// The copying stage of a batch: each card file is read once, hashed chunk by chunk, and the same
// chunks go to one writer thread of each destination. Copies are written under their part-file
// name and keep it here; only the read-back gives them their own name.
//
// Memory stays flat whatever the card size: each writer has a channel of four chunks, so the card
// reader never runs more than four chunks ahead of the slowest writer of the file it reads, and a
// destination's few writers hold a few files' chunks at most.
//
// `copy_batch` runs its steps in the order of events: every file copied in turn (its targets on
// each destination decided, its card read handed to the writers, its writers' results taken),
// then every copy's sync waited for, then one flush per drive.

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "batch.hpp"
#include "card_ahead.hpp"
#include "writers.hpp"

namespace quenwick_offload::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Small files handed to the writers and not yet settled, while every destination writes them
// well: the run's thread goes on with the next files instead of waiting for each one's writers,
// and a writer with files queued takes the next without being woken for it.
constexpr std::size_t kSmallInFlight = 8;

// What one file is to become on the destinations: same-size files already there, to be read back
// and compared, and the part paths of new copies with the own paths they are to get.
struct Targets {
  std::vector<std::pair<std::size_t, Target>> existing;
  std::vector<std::pair<std::size_t, io::Path>> fresh;
  std::vector<std::string> finals;  // the own paths of the fresh copies, in their order
};

// A file whose card read has ended and whose writers may still be at work.
struct InFlight {
  Work work;
  Targets targets;
  CopyInFlight copy;
};

// One batch being copied: what the steps of `copy_batch` share.
class BatchCopy {
 public:
  BatchCopy(const BatchScope& scope, std::vector<Work> batch, const std::vector<bool>& read_back_early);

  // Every file of the batch copied in turn, each settled once its writers are done with it, until
  // the batch ends or a stop or the card gone ends it early.
  void copy_files();
  // Every copy of the batch synced before any is read back: a copy whose sync failed (or whose
  // drive stopped answering) is deleted and fails there like a failed write.
  void await_syncs();
  // One flush per written drive, after every writer of the batch has synced its own file.
  void flush_drives();
  // The batch as copied, with the progress reported.
  CopiedBatch take();

 private:
  // False when the batch ends at this file.
  bool copy_file(std::size_t index);
  Targets targets_of(const Work& work);
  bool settle(InFlight f);
  void fail_copy(std::size_t d, std::size_t row, std::uint32_t tries, const std::string& reason, bool refused);
  void read_early(std::size_t job, const std::shared_ptr<FileCopy>& copy);
  void read_ahead(std::size_t current);
  bool large(const InFlight& f) const { return scope_.files.entries[f.work.row].size >= scope_.limits.chunk_bytes; }

  const BatchScope& scope_;
  std::vector<Work> batch_;
  CopiedBatch out_;
  ChunkPool pool_;
  Writers writers_;
  // Files whose card read has ended and whose writers may still be at work, oldest first: one
  // besides the file being read; while large files follow each other, one per writer of a
  // destination, so that each destination's writers work on several large files at once; while
  // small ones follow each other, a few more, so that no file waits for the last one's writers.
  std::deque<InFlight> in_flight_;
  std::size_t handed_on_ = 0;  // files of `kSpreadFrom` or more handed to the writers
  // Several files go out at once only while every destination writes them well: a drive that
  // starts refusing files is tried with no more of them than before.
  bool writes_good_ = false;
  std::vector<std::pair<std::size_t, std::shared_ptr<FileCopy>>> syncing_;  // (job, copy) with syncs to wait for
  std::vector<bool> early_on_;
  std::vector<FolderNames> folder_names_;
  // Declared after the writers: its readers end first.
  CardAhead ahead_;
  std::size_t considered_ = 0;  // works up to here were considered for reading ahead
};

BatchCopy::BatchCopy(const BatchScope& scope, std::vector<Work> batch, const std::vector<bool>& read_back_early)
    : scope_(scope), batch_(std::move(batch)), pool_(scope.limits.chunk_bytes, 16),
      writers_(scope.io, scope.credit.stats, scope.plan.dests), early_on_(scope.plan.dests.size(), false),
      folder_names_(scope.plan.dests.size()), ahead_(scope.io, scope.credit.stats, scope.stop, scope.pieces) {
  std::size_t running = 0;
  for (std::size_t d = 0; d < scope.plan.dests.size(); ++d) {
    if (scope.state.stopped[d]) continue;
    ++running;
    early_on_[d] = d < read_back_early.size() && read_back_early[d];
  }
  if (std::find(early_on_.begin(), early_on_.end(), true) != early_on_.end()) {
    out_.early = std::make_shared<EarlyReadBack>(scope.io, scope.plan, scope.limits, scope.stop, scope.credit, running);
  }
}

void BatchCopy::copy_files() {
  for (std::size_t index = 0; index < batch_.size(); ++index) {
    if (!copy_file(index)) break;
  }
  for (; !in_flight_.empty(); in_flight_.pop_front()) settle(std::move(in_flight_.front()));
}

bool BatchCopy::copy_file(std::size_t index) {
  const Plan& plan = scope_.plan;
  RunState& state = scope_.state;
  Progress& progress = scope_.progress;
  Work& work = batch_[index];
  progress.alerts = alerts_of(plan, state.stopped, state.card_gone);
  if (scope_.stop.load()) return false;
  std::optional<CardRead> pre = ahead_.take(index);
  if (pre && pre->incomplete) pre.reset();
  if (!scope_.stop.load() && !state.card_gone) read_ahead(index);
  const io::Entry& entry = scope_.files.entries[work.row];
  const FileResult& result = scope_.files.results[work.row];
  // A file read ahead isn't opened again: its path on the card is built only for a read in turn.
  const io::Path source = pre ? io::Path() : io::join_rel(plan.source, entry.raw());
  progress.phase = std::string(kPhaseCopying);
  progress.file = entry.rel;
  scope_.report(scope_.credit.apply(progress));

  Targets targets = targets_of(work);
  if (targets.existing.empty() && targets.fresh.empty() && !(plan.full_verify && !result.source_verified)) {
    state.count_done(progress, work.row, entry.size);
    return true;
  }

  const Progress snapshot = progress;
  auto on_chunk = [&](std::size_t n) {
    scope_.credit.copied.fetch_add(n);
    scope_.report(scope_.credit.apply(snapshot));
  };
  // The writers finish the previous file (its last writes, its date, its sync) while the card
  // reader goes on with this one; the previous file is settled before this one.
  CopyInFlight copy = start_copy(scope_.io, source, targets.fresh, entry.mtime_s, entry.mtime_ns, entry.size,
                                 plan.algorithm, pool_, writers_, scope_.stop, scope_.credit, on_chunk,
                                 scope_.limits.stall_limit, pre ? &*pre : nullptr,
                                 entry.size >= kSpreadFrom ? handed_on_++ : 0);
  in_flight_.push_back(InFlight{std::move(work), std::move(targets), std::move(copy)});
  std::size_t keep = 1;
  if (writes_good_ && std::all_of(in_flight_.begin(), in_flight_.end(), [&](const InFlight& f) { return large(f); })) {
    keep = kWritersPerDrive;
  } else if (writes_good_ &&
             std::none_of(in_flight_.begin(), in_flight_.end(), [&](const InFlight& f) { return large(f); })) {
    keep = kSmallInFlight;
  }
  while (in_flight_.size() > keep) {
    const bool go_on = settle(std::move(in_flight_.front()));
    in_flight_.pop_front();
    if (!go_on) return false;
  }
  return true;
}

// Where the file goes on each destination that still takes files: compared where a same-size file
// stands at its name, written under its part name where nothing does, failed where another file
// does. Nothing is ever replaced (5), and a folder left behind by an unmounted drive takes nothing
// (7).
Targets BatchCopy::targets_of(const Work& work) {
  io::Io& io = scope_.io;
  const Plan& plan = scope_.plan;
  RunState& state = scope_.state;
  const io::Entry& entry = scope_.files.entries[work.row];
  FileResult& result = scope_.files.results[work.row];
  Targets targets;
  // The drives first, asked at once for the file: a folder left behind by an unmounted drive must
  // not take the copy (7).
  std::vector<std::size_t> taking;
  for (std::size_t d : work.dests) {
    if (!state.stopped[d]) taking.push_back(d);
  }
  const std::vector<bool> present = dests_present(io, plan, state, taking);
  for (std::size_t i = 0; i < taking.size(); ++i) {
    const std::size_t d = taking[i];
    if (!present[i]) {
      dest_gone(d, plan, work.row, scope_.files, state, out_.records);
      continue;
    }
    // Made as a `Path` only where one is asked for: most files need only its text.
    std::string final_path = io::join_rel_text(plan.dests[d], entry.raw());
    FolderNames& names = folder_names_[d];
    names.enter(io, plan.dests[d], entry);
    if (names.link) {
      std::string reason = *names.link + ", so nothing was copied there.";
      result.dests[d] = Failed{reason};
      out_.records.push_back(journal::Failed{d, entry.rel, std::move(reason)});
      continue;
    }
    auto there = names.surely_free(entry) ? io::Result<std::optional<std::uint64_t>>(std::nullopt)
                                          : io.file_size(io::Path(final_path));
    if (!there) {
      dest_failure(d, fmt::format("couldn't check the drive: {}", there.error().text), work.row, scope_.files, state,
                   scope_.limits.fail_limit, out_.records);
      continue;
    }
    if (*there) {
      if (**there == entry.size) {  // only read back and compared, never replaced (5)
        targets.existing.emplace_back(d, Target{Target::Kind::Existing, io::Path(std::move(final_path)), {}});
      } else {
        std::string reason = "A different file with this name is already on this drive. Nothing was replaced.";
        result.dests[d] = Failed{reason};
        out_.records.push_back(journal::Failed{d, entry.rel, std::move(reason)});
      }
      continue;
    }
    // No removal here: the run cleared this offload's leftovers before it began, and on a drive
    // that folds letter case another file's part name could be this one.
    if (!names.made) {
      const io::Path whole(final_path);
      const io::Path parent = whole.parent_path();
      if (!parent.empty() && parent != whole) {
        if (auto made = io.create_dir_all(parent); !made) {
          dest_failure(d, fmt::format("couldn't create the folder: {}", made.error().text), work.row, scope_.files,
                       state, scope_.limits.fail_limit, out_.records);
          continue;
        }
        names.made = true;  // once for the files of one folder
      }
    }
    targets.fresh.emplace_back(d, part_path(std::string_view(final_path)));
    targets.finals.push_back(std::move(final_path));
  }
  return targets;
}

// Takes the results of one file; false when the batch ends here (a stop, or the card gone).
bool BatchCopy::settle(InFlight f) {
  io::Io& io = scope_.io;
  RunState& state = scope_.state;
  const Work& work = f.work;
  const io::Entry& entry = scope_.files.entries[work.row];
  FileResult& result = scope_.files.results[work.row];
  const std::shared_ptr<FileCopy> copy_state = f.copy.writers;
  CopyOnceResult copied = finish_copy(std::move(f.copy), writers_, scope_.stop, scope_.limits.stall_limit);

  if (!copied.card) {
    for (const auto& [d, part] : f.targets.fresh) (void)io.remove_file(part);
    if (scope_.stop.load()) return false;
    if (!card_present(io, scope_.plan, state)) {
      state.card_gone = true;
      return false;
    }
    if (work.tries < scope_.limits.max_tries) {
      out_.retries.push_back(Work{work.dests, work.row, work.tries + 1});
    } else {
      for (std::size_t d : work.dests) {
        if (is_pending(result.dests[d])) result.dests[d] = Failed{copied.card.error()};
      }
      out_.records.push_back(journal::Failed{std::nullopt, entry.rel, copied.card.error()});
      state.count_done(scope_.progress, work.row, entry.size);
    }
    return true;
  }

  state.count_copied(scope_.progress, work.row);
  ReadBackJob job{work.row, *copied.card, std::move(f.targets.existing), work.tries};
  writes_good_ = !copied.dests.empty() && std::all_of(copied.dests.begin(), copied.dests.end(),
                                                      [](const auto& w) { return w.second.has_value(); });
  for (auto& [d, written] : copied.dests) {
    auto& fresh = f.targets.fresh;
    const auto at = std::find_if(fresh.begin(), fresh.end(), [&](const auto& p) { return p.first == d; });
    io::Path& part = at->second;
    if (!written) {
      (void)io.remove_file(part);
      const bool refused = std::find(copied.refused.begin(), copied.refused.end(), d) != copied.refused.end();
      fail_copy(d, work.row, work.tries, written.error(), refused);
      continue;
    }
    state.fail_streak[d] = 0;
    job.targets.emplace_back(
        d, Target{Target::Kind::Part, std::move(part), std::move(f.targets.finals[at - fresh.begin()])});
  }
  out_.jobs.push_back(std::move(job));
  {
    std::lock_guard guard(copy_state->lock);
    if (!copy_state->sync_dests.empty()) syncing_.emplace_back(out_.jobs.size() - 1, copy_state);
  }
  if (out_.early && entry.size >= scope_.limits.chunk_bytes) read_early(out_.jobs.size() - 1, copy_state);
  return true;
}

// A copy that didn't make it (its write, or its sync, failed; its part file is gone): it fails on
// its destination, which stops at once when its drive hung or refuses every file, and is tried
// again while tries are left.
void BatchCopy::fail_copy(std::size_t d, std::size_t row, std::uint32_t tries, const std::string& reason,
                          bool refused) {
  RunState& state = scope_.state;
  // A copy the user's stop cut short is nobody's failure: it stays to do, and a resume copies it.
  // Only a drive whose write or sync didn't return within the stop's grace is said to have hung.
  if (scope_.stop.load() && !writers_.given_up(d)) return;
  dest_failure(d, reason, row, scope_.files, state, scope_.limits.fail_limit, out_.records);
  if (writers_.given_up(d) && !state.stopped[d]) {
    // A hung drive takes no further file in this run; a resume tries it again.
    std::string text = fmt::format("The drive stopped answering: a write to it didn't return. Plug it back in "
                                   "(restart this computer if it won't let go) and Resume.");
    state.stopped[d] = text;
    out_.records.push_back(journal::DestStopped{d, std::move(text)});
  } else if (refused && !state.stopped[d]) {
    // A read-only or full drive takes no further file: it stops now, not three files later.
    std::string text = fmt::format("The drive takes no new files: {}.", without_trailing_stops(reason));
    state.stopped[d] = text;
    out_.records.push_back(journal::DestStopped{d, std::move(text)});
  }
  if (!state.stopped[d] && tries < scope_.limits.max_tries) {
    out_.retries.push_back(Work{{d}, row, tries + 1});
  }
}

// A large copy goes to its destination's early reader, which reads it once its sync is back.
void BatchCopy::read_early(std::size_t job, const std::shared_ptr<FileCopy>& copy) {
  for (auto& [d, target] : out_.jobs[job].targets) {
    if (target.kind != Target::Kind::Part || !early_on_[d]) continue;
    auto synced = [copy, d = d]() -> std::optional<bool> {
      std::unique_lock lock(copy->lock);
      auto answer = [&]() -> std::optional<bool> {
        const auto& waiting = copy->sync_dests;
        if (std::find(waiting.begin(), waiting.end(), d) == waiting.end()) return true;  // synced by its writer
        for (const auto& [dest, result] : copy->synced) {
          if (dest == d) return result.has_value();
        }
        return std::nullopt;
      };
      std::optional<bool> known;
      copy->settled.wait_for(lock, std::chrono::milliseconds(50), [&] { return (known = answer()).has_value(); });
      return known;
    };
    target.read_early = out_.early->add(job, d, target.path, std::move(synced));
  }
}

// Asked for in groups: once half the files asked for are taken, as many again, so that the
// readers are woken once for several files rather than once for each.
void BatchCopy::read_ahead(std::size_t current) {
  const Plan& plan = scope_.plan;
  considered_ = std::max(considered_, current + 1);
  if (considered_ > current + CardAhead::kFiles / 2) return;
  bool asked = false;
  for (; considered_ < batch_.size() && considered_ <= current + CardAhead::kFiles; ++considered_) {
    const Work& next = batch_[considered_];
    const io::Entry& e = scope_.files.entries[next.row];
    if (e.kind != io::EntryKind::file ||
        e.size + PageBuffer::kAlignment > std::min<std::uint64_t>(CardAhead::kBuffer, scope_.limits.chunk_bytes)) {
      continue;
    }
    const bool wanted =
        std::any_of(next.dests.begin(), next.dests.end(), [&](std::size_t d) { return !scope_.state.stopped[d]; }) ||
        (plan.full_verify && !scope_.files.results[next.row].source_verified);
    if (!wanted) continue;
    if (ahead_.bytes_ahead() + e.size > CardAhead::kBytes) break;  // taken up again at the next file
    if (!ahead_.request(considered_, plan.source, e.raw(), e.size)) break;
    asked = true;
  }
  if (asked) ahead_.wake();
}

void BatchCopy::await_syncs() {
  writers_.sync_drives(scope_.limits.stall_limit, scope_.stop);
  const auto started = Clock::now();
  const auto grace = std::min<std::chrono::milliseconds>(scope_.limits.stall_limit, std::chrono::seconds(5));
  std::optional<Clock::time_point> stopped_at;
  std::vector<bool> waited(scope_.plan.dests.size(), false);
  for (auto& [k, copy] : syncing_) {
    FileCopy& fc = *copy;
    for (;;) {
      std::unique_lock lock(fc.lock);
      for (std::size_t d : fc.sync_dests) waited[d] = true;
      if (fc.settled.wait_for(lock, std::chrono::milliseconds(50), [&] { return fc.syncs_outstanding == 0; })) break;
      lock.unlock();
      // A drive given up meanwhile answers for none of its syncs; after a stop, one that hasn't
      // answered within the grace is given up.
      bool give_up = false;
      if (scope_.stop.load()) {
        if (!stopped_at) stopped_at = Clock::now();
        give_up = Clock::now() - *stopped_at >= grace;
      }
      for (std::size_t d : std::vector<std::size_t>(fc.sync_dests)) {
        if (give_up) writers_.give_up(d);
        if (writers_.given_up(d)) {
          fc.settle_sync(d, std::unexpected(stopped_answering_text(give_up ? grace : scope_.limits.stall_limit)));
        }
      }
    }
    std::vector<std::pair<std::size_t, std::expected<void, std::string>>> results;
    {
      std::lock_guard guard(fc.lock);
      results = fc.synced;
    }
    std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ReadBackJob& job = out_.jobs[k];
    for (auto& [d, synced] : results) {
      if (synced) continue;
      auto target = std::find_if(job.targets.begin(), job.targets.end(),
                                 [&](const auto& t) { return t.first == d && t.second.kind == Target::Kind::Part; });
      if (target == job.targets.end()) continue;
      (void)scope_.io.remove_file(target->second.path);
      job.targets.erase(target);
      fail_copy(d, job.row, job.tries, synced.error(), false);
    }
  }
  const std::uint64_t nanos = nanos_since(started);
  for (std::size_t d = 0; d < waited.size(); ++d) {
    if (waited[d]) writers_.count_wait(d, nanos);
  }
}

void BatchCopy::flush_drives() {
  std::vector<bool> flushed(scope_.plan.dests.size(), false);
  for (const ReadBackJob& job : out_.jobs) {
    for (const auto& [d, target] : job.targets) {
      if (target.kind != Target::Kind::Part || flushed[d]) continue;
      flushed[d] = true;
      if (auto done = scope_.io.full_flush(target.path); !done) {
        out_.records.push_back(journal::Failed{d, std::string(), fmt::format("drive flush failed: {}", done.error().text)});
      }
    }
  }
}

CopiedBatch BatchCopy::take() {
  scope_.progress.alerts = alerts_of(scope_.plan, scope_.state.stopped, scope_.state.card_gone);
  scope_.report(scope_.credit.apply(scope_.progress));
  return std::move(out_);
}

}  // namespace

io::Path part_path(const io::Path& final_path) { return part_path(std::string_view(final_path.native())); }

io::Path part_path(std::string_view final_path) { return io::part_path(final_path); }

CopiedBatch copy_batch(const BatchScope& scope, std::vector<Work> batch, const std::vector<bool>& read_back_early) {
  BatchCopy copy(scope, std::move(batch), read_back_early);
  copy.copy_files();
  copy.await_syncs();
  copy.flush_drives();
  return copy.take();
}

}  // namespace quenwick_offload::engine
