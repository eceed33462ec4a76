// The decisions on a batch that was read back: a new copy whose hash and size match the card's
// read gets its own name with a rename that never replaces (5), only then (6); a same-size file
// found there is kept when it matches and reported when it does not; everything else is retried
// or failed. All records of the batch reach the journal in one synced append, after every
// decision and rename (2), (8).
//
// `decide_batch` runs its steps in that order: each file decided on every destination, the
// renames settled, the records appended. `decide_read_back` and `commit_batch` run the same steps
// in two calls, so that the run's thread copies the next batch while the renames go on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "batch.hpp"
#include "quenwick_offload/mhl_write.hpp"
#include "renamer.hpp"

namespace quenwick_offload::engine {

namespace {

// The read-back results by job, so that finding one is not a search through the whole batch's.
class ReadsByJob {
 public:
  ReadsByJob(const std::vector<ReadBackResult>& results, std::size_t jobs) : by_job_(jobs) {
    for (const auto& r : results) {
      if (r.job < jobs) by_job_[r.job].push_back(&r);
    }
  }
  const ReadBackResult* find(std::size_t job, std::size_t reader) const {
    if (job >= by_job_.size()) return nullptr;
    for (const ReadBackResult* r : by_job_[job]) {
      if (r->reader == reader) return r;
    }
    return nullptr;
  }

 private:
  std::vector<std::vector<const ReadBackResult*>> by_job_;
};

bool has_retry_for(const std::vector<Work>& retries, std::size_t row) {
  return std::any_of(retries.begin(), retries.end(), [row](const Work& w) { return w.row == row; });
}

std::string now_text() { return mhl_write::iso_utc(std::chrono::system_clock::now()); }

std::string rename_failure(const io::Error& e) {
  return e.kind == io::ErrorKind::already_exists
             ? std::string("A file with this name appeared on the drive during the copy. Nothing was replaced.")
             : fmt::format("couldn't give the file its name: {}", e.text);
}

// Syncs the folders, several at a time (their syncs overlap on the drive); returns when all are
// done.
void sync_folders(io::Io& io, const std::set<io::Path>& folders) {
  constexpr std::size_t kAtOnce = 8;
  std::vector<const io::Path*> list;
  for (const auto& f : folders) list.push_back(&f);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < list.size();) io.sync_folder(*list[i]);
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < std::min(kAtOnce, list.size()); ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer at a time
    }
  }
  work();
  for (auto& t : threads) t.join();
}

// The decisions on one batch: what the steps of `decide_batch` share.
class BatchDecision {
 public:
  BatchDecision(const BatchScope& scope, std::vector<ReadBackJob>& jobs, const std::vector<ReadBackResult>& results,
                std::vector<Work> retries);

  // Decides one file on every destination it was read back on; its renames go to the renamer or
  // are made at once, and its records into the batch's decided ones.
  void decide_file(std::size_t k);
  // Every rename of the batch made: a copy that took its name is verified there, one that
  // couldn't fails there.
  void settle_renames();
  // The folders that took names synced, then the batch's records appended to the journal in one
  // synced call (2), (8). Gives the text that ends the run.
  std::expected<void, std::string> append_records(std::vector<journal::Record> records);
  // The files to try again, complete once every file is decided.
  std::vector<Work> take_retries() { return std::move(retries_); }

 private:
  // True when the card gave other bytes than it did when verified before: nothing from it counts.
  bool card_untrusted(std::size_t k);
  // With full verification, true when the card's second read settled the file (retried or
  // failed); the source counts as verified otherwise.
  bool second_read_failed(std::size_t k);
  void decide_copy(std::size_t k, std::size_t d, Target& target);
  void decide_failed_copy(std::size_t k, std::size_t d, const Target& target, const ReadBackResult* read);
  // The copies of a job still under their part names, deleted.
  void drop_parts(const ReadBackJob& job);
  // A copy whose read-back matched the card, and that stands at its own name.
  void verify(std::size_t k, std::size_t d, bool existing);
  bool present(std::size_t d);

  const BatchScope& scope_;
  std::vector<ReadBackJob>& jobs_;
  const ReadsByJob reads_;
  std::vector<Work> retries_;
  const std::string now_;
  std::vector<journal::Record> decided_;
  std::set<io::Path> renamed_into_;  // folders that took a copy's own name in this batch
  // The renames go to the destinations' own threads as the files are decided, and are settled
  // once every file of the batch is decided, when no file comes twice in the batch (a later
  // decision on a file may depend on an earlier one's name); otherwise each is made and settled
  // in turn as it is decided.
  bool together_;
  std::deque<Rename> renames_;  // where each stands until the renamer has finished
  Renamer renamer_;
  // Whether the drive is still there, asked once per destination for the whole batch's decisions
  // (nothing but the batch's own renames comes between them, so one answer holds for all of
  // them), and by the renamer again before each rename, which may come while the next batch is
  // copied; asked for each copy while each is renamed and settled in turn.
  std::vector<std::optional<bool>> present_now_;
};

BatchDecision::BatchDecision(const BatchScope& scope, std::vector<ReadBackJob>& jobs,
                             const std::vector<ReadBackResult>& results, std::vector<Work> retries)
    : scope_(scope), jobs_(jobs), reads_(results, jobs.size()), retries_(std::move(retries)), now_(now_text()),
      together_([&] {
        std::vector<std::size_t> rows;
        rows.reserve(jobs.size());
        for (const auto& job : jobs) rows.push_back(job.row);
        std::sort(rows.begin(), rows.end());
        return std::adjacent_find(rows.begin(), rows.end()) == rows.end();
      }()),
      renamer_(scope.io, scope.plan.dests.size(),
               [&scope](std::size_t d) { return dest_present(scope.io, scope.plan, scope.state, d); }),
      present_now_(scope.plan.dests.size()) {}

bool BatchDecision::present(std::size_t d) {
  if (!together_) return dest_present(scope_.io, scope_.plan, scope_.state, d);
  if (!present_now_[d]) present_now_[d] = dest_present(scope_.io, scope_.plan, scope_.state, d);
  return *present_now_[d];
}

void BatchDecision::verify(std::size_t k, std::size_t d, bool existing) {
  RunState& state = scope_.state;
  const ReadBackJob& job = jobs_[k];
  const io::Entry& entry = scope_.files.entries[job.row];
  const ReadBackResult* read = reads_.find(k, d);
  if (!read->outcome->bypassed_cache || state.no_bypass[d]) state.cached[d] += 1;
  if (!state.read_back_failed.empty() && state.read_back_failed.erase({d, entry.rel}) != 0) {
    state.mended[d].push_back(entry.rel);
  }
  scope_.files.results[job.row].dests[d] = Verified{read->outcome->hash, existing};
  state.verified_at.set(d, job.row, now_);
}

void BatchDecision::drop_parts(const ReadBackJob& job) {
  for (const auto& [d, target] : job.targets) {
    if (target.kind == Target::Kind::Part) (void)scope_.io.remove_file(target.path);
  }
}

void BatchDecision::decide_file(std::size_t k) {
  ReadBackJob& job = jobs_[k];
  const io::Entry& entry = scope_.files.entries[job.row];
  FileResult& result = scope_.files.results[job.row];
  if (!card_untrusted(k) && !second_read_failed(k)) {
    result.source_hash = job.card_hash;
    for (auto& [d, target] : job.targets) decide_copy(k, d, target);
  }
  if (!has_retry_for(retries_, job.row)) {
    scope_.state.count_done(scope_.progress, job.row, entry.size);
  }
}

bool BatchDecision::card_untrusted(std::size_t k) {
  const ReadBackJob& job = jobs_[k];
  const io::Entry& entry = scope_.files.entries[job.row];
  FileResult& result = scope_.files.results[job.row];
  const std::string& h1 = job.card_hash;
  // A card that reads differently from what was verified from it before can't be trusted.
  const bool verified_before = result.source_verified || std::any_of(result.dests.begin(), result.dests.end(), is_verified);
  if (!verified_before || !result.source_hash || *result.source_hash == h1) return false;
  const std::string text = fmt::format(
      "The card read with hash {} today, but {} was verified from it earlier. The card or its reader isn't giving "
      "the same bytes twice; nothing from this read is trusted.",
      h1, *result.source_hash);
  drop_parts(job);
  for (const auto& [d, target] : job.targets) result.dests[d] = Failed{text};
  decided_.push_back(journal::Failed{std::nullopt, entry.rel, text});
  return true;
}

bool BatchDecision::second_read_failed(std::size_t k) {
  const ReadBackJob& job = jobs_[k];
  const io::Entry& entry = scope_.files.entries[job.row];
  FileResult& result = scope_.files.results[job.row];
  const std::string& h1 = job.card_hash;
  if (!scope_.plan.full_verify || result.source_verified) return false;
  std::optional<std::string> reason;
  const ReadBackResult* second = reads_.find(k, kCardReader);
  if (!second) {
    reason = "Second read of the card didn't run.";
  } else if (!second->outcome) {
    reason = fmt::format("Second read of the card failed: {}", second->outcome.error());
  } else if (second->outcome->hash != h1) {
    reason = "The card gave different data on a second read.";
    scope_.state.reread_differed.push_back(entry.rel);
  }
  if (!reason) {
    result.source_verified = true;
    decided_.push_back(journal::SourceVerified{entry.rel, h1});
    return false;
  }
  drop_parts(job);
  if (job.tries < scope_.limits.max_tries) {
    std::vector<std::size_t> dests;
    for (const auto& [d, target] : job.targets) dests.push_back(d);
    std::sort(dests.begin(), dests.end());
    retries_.push_back(Work{std::move(dests), job.row, job.tries + 1});
  } else {
    for (const auto& [d, target] : job.targets) result.dests[d] = Failed{*reason};
    decided_.push_back(journal::Failed{std::nullopt, entry.rel, *reason});
  }
  return true;
}

void BatchDecision::decide_copy(std::size_t k, std::size_t d, Target& target) {
  io::Io& io = scope_.io;
  const Plan& plan = scope_.plan;
  const ReadBackJob& job = jobs_[k];
  const io::Entry& entry = scope_.files.entries[job.row];
  FileResult& result = scope_.files.results[job.row];
  const std::string& h1 = job.card_hash;
  const ReadBackResult* read = reads_.find(k, d);
  const bool good = read && read->outcome && read->outcome->hash == h1 && read->outcome->bytes == entry.size;
  auto verified = [&](bool existing) {
    verify(k, d, existing);
    decided_.push_back(journal::Verified{d, entry.rel, entry.size, h1, existing});
  };
  auto failed = [&](std::string text) {
    result.dests[d] = Failed{text};
    decided_.push_back(journal::Failed{d, entry.rel, std::move(text)});
  };

  if (target.kind == Target::Kind::Existing) {
    if (good) {
      verified(true);
    } else if (read && !read->outcome && read->outcome.error() == kStoppedBeforeReadBack) {
      failed(fmt::format("A file with this name is already on this drive; it wasn't compared with the card because "
                         "the copy was {}. Resume compares it.",
                         read->outcome.error()));
    } else if (read && !read->outcome) {
      failed(fmt::format("A file with this name is already on this drive and couldn't be read: {}. Nothing was "
                         "replaced.",
                         read->outcome.error()));
    } else {
      failed("A different file with this name is already on this drive. Nothing was replaced.");
    }
    return;
  }
  if (!good) {
    decide_failed_copy(k, d, target, read);
    return;
  }

  std::string final_path =
      target.final_path.empty() ? io::join_rel_text(plan.dests[d], entry.raw()) : std::move(target.final_path);
  // Only a copy whose read-back matched gets here (6). The drive again, just before the name is
  // given: a part file that verified on the drive must not be renamed on whatever now sits under
  // its folder (7).
  if (!present(d)) {
    (void)io.remove_file(target.path);
    dest_gone(d, plan, job.row, scope_.files, scope_.state, decided_);
    return;
  }
  if (together_) {
    renamer_.add(renames_.emplace_back(Rename{k, d, &target.path, std::move(final_path), decided_.size(), {}}));
    decided_.emplace_back();  // its record, once the rename is done
    return;
  }
  const io::Path to(std::move(final_path));
  if (auto renamed = io.rename_noreplace_unsynced(target.path, to); !renamed) {  // (5)
    (void)io.remove_file(target.path);
    failed(rename_failure(renamed.error()));
    return;
  }
  renamed_into_.insert(to.parent_path());
  verified(false);
}

// A new copy that read back wrong, or not at all: deleted, then tried again while tries are left.
void BatchDecision::decide_failed_copy(std::size_t k, std::size_t d, const Target& target,
                                       const ReadBackResult* read) {
  RunState& state = scope_.state;
  const ReadBackJob& job = jobs_[k];
  const io::Entry& entry = scope_.files.entries[job.row];
  const std::string& h1 = job.card_hash;
  (void)scope_.io.remove_file(target.path);
  std::string reason;
  if (!read) {
    reason = "the read-back didn't run";
  } else if (!read->outcome) {
    reason = fmt::format("couldn't read it back: {}", read->outcome.error());
  } else if (read->outcome->hash != h1) {
    reason = fmt::format("read back with hash {}, the card's is {}", read->outcome->hash, h1);
  } else {
    reason = fmt::format("read back {} bytes, {} expected", read->outcome->bytes, entry.size);
  }
  // A drive whose copies keep reading back wrong stops like one whose writes keep failing (the
  // streak restarts with each copy written well, so it counts read-backs in a row within a batch).
  if (!(read && !read->outcome && read->outcome.error() == kStoppedBeforeReadBack)) {
    state.read_back_failed.insert({d, entry.rel});
    const std::uint32_t count = ++state.fail_streak[d];
    if (count >= scope_.limits.fail_limit && !state.stopped[d]) {
      std::string text = fmt::format("{} failures in a row, the last one: {}.", count, without_trailing_stops(reason));
      state.stopped[d] = text;
      decided_.push_back(journal::DestStopped{d, std::move(text)});
    }
  }
  if (job.tries < scope_.limits.max_tries && !state.stopped[d]) {
    retries_.push_back(Work{{d}, job.row, job.tries + 1});
  } else {
    scope_.files.results[job.row].dests[d] = Failed{reason};
    decided_.push_back(journal::Failed{d, entry.rel, std::move(reason)});
  }
}

void BatchDecision::settle_renames() {
  renamer_.finish();
  io::Path last_folder;
  for (const Rename& r : renames_) {
    const ReadBackJob& job = jobs_[r.job];
    const io::Entry& entry = scope_.files.entries[job.row];
    if (r.drive_gone) {
      // As a copy whose drive was gone before the decision (7): it fails there, and the
      // destination stops.
      std::vector<journal::Record> gone;
      dest_gone(r.d, scope_.plan, job.row, scope_.files, scope_.state, gone);
      decided_[r.slot] = std::move(gone.front());
      for (std::size_t i = 1; i < gone.size(); ++i) decided_.push_back(std::move(gone[i]));
      continue;
    }
    if (!r.result) {
      std::string text = rename_failure(r.result.error());
      scope_.files.results[job.row].dests[r.d] = Failed{text};
      decided_[r.slot] = journal::Failed{r.d, entry.rel, std::move(text)};
      continue;
    }
    // The files of a folder come together: its name is taken in once, not compared for each.
    const std::string& file = r.final_path;
    const std::string& folder = last_folder.native();
    const bool same_folder = !renamed_into_.empty() && file.size() > folder.size() + 1 && file.starts_with(folder) &&
                             file[folder.size()] == '/' && file.find('/', folder.size() + 1) == std::string::npos;
    if (!same_folder) {
      last_folder = io::Path(r.final_path).parent_path();
      renamed_into_.insert(last_folder);
    }
    verify(r.job, r.d, false);
    decided_[r.slot] = journal::Verified{r.d, entry.rel, entry.size, job.card_hash, false};
  }
}

std::expected<void, std::string> BatchDecision::append_records(std::vector<journal::Record> records) {
  // Every rename of the batch is done and on the medium: each folder that took a name is synced,
  // once for all its renames, and only then do the batch's records reach the journal (2), (8).
  sync_folders(scope_.io, renamed_into_);
  records.insert(records.end(), std::make_move_iterator(decided_.begin()), std::make_move_iterator(decided_.end()));
  if (auto appended = journal::Journal{scope_.plan.journal}.append(scope_.io, records); !appended) {
    return std::unexpected(fmt::format("Couldn't write the offload journal: {}", appended.error().text));
  }
  return {};
}

}  // namespace

// A decided batch owns what its decision refers to: the jobs (whose part paths the renames read),
// the read-back results and the copy's records. Members end in reverse order, so the decision,
// which waits for its renames, goes before the jobs it renames.
struct DecidedBatch::State {
  CopiedBatch batch;
  std::vector<ReadBackResult> results;
  std::optional<BatchDecision> decision;
};

DecidedBatch::DecidedBatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecidedBatch::DecidedBatch(DecidedBatch&&) noexcept = default;
DecidedBatch& DecidedBatch::operator=(DecidedBatch&&) noexcept = default;
DecidedBatch::~DecidedBatch() = default;

std::vector<Work> DecidedBatch::take_retries() { return state_->decision->take_retries(); }

std::expected<DecidedBatch, std::string> decide_read_back(const BatchScope& scope, PendingBatch pending) {
  using namespace std::chrono_literals;
  if (pending.read_back.wait_for(0s) != std::future_status::ready) {
    scope.progress.phase = std::string(kPhaseVerifying);
    while (pending.read_back.wait_for(0s) != std::future_status::ready) {
      scope.report(scope.credit.apply(scope.progress));
      pending.read_back.wait_for(200ms);
    }
  }
  auto state = std::make_unique<DecidedBatch::State>();
  try {
    state->results = pending.read_back.get();
  } catch (...) {
    return std::unexpected(std::string("Reading the copies back failed unexpectedly."));
  }
  state->batch = std::move(pending.batch);
  std::vector<ReadBackJob>& jobs = state->batch.jobs;
  BatchDecision& decision =
      state->decision.emplace(scope, jobs, state->results, std::move(state->batch.retries));
  for (std::size_t k = 0; k < jobs.size(); ++k) decision.decide_file(k);
  scope.report(scope.credit.apply(scope.progress));
  return DecidedBatch(std::move(state));
}

std::expected<void, std::string> commit_batch(const BatchScope& scope, DecidedBatch decided) {
  DecidedBatch::State& state = *decided.state_;
  state.decision->settle_renames();
  auto appended = state.decision->append_records(std::move(state.batch.records));
  if (!appended) return std::unexpected(appended.error());
  scope.report(scope.credit.apply(scope.progress));
  return {};
}

std::expected<std::vector<Work>, std::string> finish_batch(const BatchScope& scope, PendingBatch pending) {
  auto decided = decide_read_back(scope, std::move(pending));
  if (!decided) return std::unexpected(decided.error());
  std::vector<Work> retries = decided->take_retries();
  if (auto ok = commit_batch(scope, std::move(*decided)); !ok) return std::unexpected(ok.error());
  return retries;
}

std::expected<std::vector<Work>, std::string> decide_batch(const BatchScope& scope, std::vector<ReadBackJob>& jobs,
                                                           const std::vector<ReadBackResult>& results,
                                                           std::vector<journal::Record> records, std::vector<Work> retries) {
  BatchDecision decision(scope, jobs, results, std::move(retries));
  for (std::size_t k = 0; k < jobs.size(); ++k) decision.decide_file(k);
  decision.settle_renames();
  if (auto ok = decision.append_records(std::move(records)); !ok) return std::unexpected(ok.error());
  return decision.take_retries();
}

}  // namespace quenwick_offload::engine
