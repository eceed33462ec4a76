/*
 * Takes an offload from a checked card to a finished history row. A new offload goes through
 * prepare and an interrupted one through prepare_resume; both reserve the card in the running map,
 * store a row marked as running and hand back a plan. That plan goes to run, which claims the
 * entry, locks the journal, drives the copy engine and turns the outcome into a status, speeds,
 * reports and the final row. A caller that prepares but doesn't run must call release, or the card
 * stays reserved. The stages share the running map and the files in the records folder, both keyed
 * by the offload's id.
 */
#include "offload_cmd/run.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "offload_cmd/running.hpp"
#include "offload_cmd/speeds.hpp"
#include "offload_cmd/reports.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/text.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_offload/journal.hpp"
#include "quenwick_offload/mhl_write.hpp"
#include "quenwick_offload/records.hpp"

namespace quenwick_lib::offload_cmd {

namespace mhl_write = quenwick_offload::mhl_write;

namespace {

constexpr std::string_view kNotInTwoPlaces = quenwick_offload::journal::kRunElsewhere;

std::string now_text() { return mhl_write::iso_utc(std::chrono::system_clock::now()); }

// Gives up the running map's reservation unless it is kept.
class Reservation {
 public:
  // Takes charge of an entry that already exists, so construct it after reserve or claim has
  // succeeded. Built earlier, it could remove an entry that belongs to another offload.
  explicit Reservation(std::string id) : id_(std::move(id)) {}
  // A copy would remove the same id a second time, perhaps after someone else had reserved it.
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  // Covers early returns and exceptions alike, so a failed preparation doesn't leave its card
  // marked as busy.
  ~Reservation() {
    if (!kept_) running::remove(id_);
  }
  void keep() { kept_ = true; }
  // Gives it up now rather than at the end of the scope.
  void release() {
    if (!kept_) running::remove(id_);
    // Stops the destructor from removing the id again, when a resume may already have reserved it
    // anew.
    kept_ = true;
  }

 private:
  std::string id_;
  // True once the destructor has nothing left to do, whether the entry was handed on or given up.
  bool kept_ = false;
};

// Finds out by trying to take the lock; a lock it does get belongs to a temporary and isn't kept
// for the caller. A journal that doesn't exist yet counts as not in use.
bool journal_in_use(const fs::path& journal) {
  std::error_code ec;
  if (!fs::exists(journal, ec)) return false;
  return !quenwick_offload::journal::lock_run(journal).has_value();
}

// Counts files, not copies: a single failed or pending copy leaves its file out.
std::uint64_t verified_everywhere(const engine::Outcome& o) {
  std::uint64_t n = 0;
  for (const auto& f : o.files) {
    bool all = true;
    for (const auto& d : f.dests) all = all && std::holds_alternative<engine::Verified>(d);
    n += all;
  }
  return n;
}

// Lets a full sentence sit in brackets inside another: "The share went away." becomes "(The share
// went away)" in finish_status.
std::string without_trailing_stops(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// First runs and resumes use the same limits. In binary units the byte values are 2 GiB for a
// batch, 8 MiB for a chunk and 64 MiB for the margin.
engine::Limits offload_limits() {
  engine::Limits l;
  l.batch_files = 512;
  l.batch_bytes = 2'147'483'648ULL;
  l.chunk_bytes = 8'388'608;
  l.space_margin = 67'108'864;
  l.max_tries = 2;
  l.fail_limit = 3;
  l.overlap = engine::OverlapMode::automatic;
  return l;
}

// The id is the time in hex seconds, a dash and 32 random bits padded to eight digits, as in
// "6a1f0c00-0badc0de". It names the files in the records folder, and prepare draws another if it
// is taken.
std::string new_id() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::uint32_t r = 0;
  auto* p = reinterpret_cast<unsigned char*>(&r);
  std::size_t got = 0;
  // getrandom may fill part of the buffer or be interrupted, so the loop goes on from the bytes it
  // already has.
  while (got < sizeof r) {
    ssize_t n = ::getrandom(p + got, sizeof r - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // A clock set before 1970 counts as 0, which keeps a minus sign out of the id.
  return fmt::format("{:x}-{:08x}", secs < 0 ? 0 : secs, r);
}

// Flattens the checks to one "path: problem" text per problem. prepare_resume searches these
// texts, so the ": " between the two parts must stay.
std::vector<std::string> dest_problems(const std::vector<DestCheck>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks)
    for (const auto& p : c.problems) out.push_back(fmt::format("{}: {}", c.path, p));
  return out;
}

bool source_is_whole_volume(std::string_view path) { return is_whole_volume(path); }

std::expected<std::pair<std::string, engine::Plan>, std::string> prepare(const fs::path& records, const StartArgs& args,
                                                                        const std::string& version) {
  auto checked = check_card(*volume_source(), records, args.source);
  if (!checked) return std::unexpected(checked.error());
  const auto& [check, listing] = *checked;
  const auto& identity = check.identity;
  // The caller's fingerprint is from an earlier check. Comparing it before anything is reserved or
  // written means a swapped card leaves no trace.
  if (identity.fingerprint != args.fingerprint)
    return std::unexpected(std::string("The card has changed since it was checked. Check it again before copying."));

  // The busy test and the reservation are one step under the running map's lock, so two
  // preparations of one card can't both pass it.
  std::string id;
  // An id that is already taken is the one result that goes round again. The entry is built afresh
  // each time because reserve takes it by move.
  for (;;) {
    id = new_id();
    Live live;
    live.fingerprint = identity.fingerprint;
    live.source = args.source;
    live.dests = args.dests;
    live.started_ms = now_ms();
    auto r = check.busy ? running::Reserved::card_busy : running::reserve(id, std::move(live));
    if (r == running::Reserved::card_busy) return std::unexpected(std::string("This card is being offloaded already."));
    if (r == running::Reserved::ok) break;
  }
  // From here on, each early return gives the card back.
  Reservation reservation(id);

  if (args.dests.empty()) return std::unexpected(std::string("Choose at least one drive."));
  std::vector<fs::path> dests(args.dests.begin(), args.dests.end());
  auto problems = dest_problems(check_dests(*volume_source(), args.source, dests, identity.bytes, check.biggest));
  // Problems of all the drives are reported together, one per line, so they can be put right in
  // one go.
  if (!problems.empty()) return std::unexpected(fmt::format("{}", fmt::join(problems, "\n")));

  std::error_code ec;
  fs::create_directories(records, ec);
  if (ec) return std::unexpected(ec.message());

  engine::Plan plan;
  plan.id = id;
  plan.source = args.source;
  plan.dests = dests;
  plan.algorithm = args.algorithm;
  plan.full_verify = args.full_verify;
  // The journal's path is stored in the plan, so a resume continues with this same file.
  plan.journal = records / fmt::format("{}.journal.jsonl", id);
  plan.hostname = host_name();
  plan.tool_version = version;
  plan.comment = args.comment;
  plan.tool = engine::default_tool();
  plan.report_folder = engine::default_report_folder();

  // Card and plan files are written before the history row, so a row stored here has a plan to
  // resume from. A failure in between leaves files but no row.
  if (auto ok = write_json(records / fmt::format("{}.card.json", id), CardFile{identity, listing}); !ok)
    return std::unexpected(ok.error());
  // The arguments are saved beside the plan because the end of the run still needs them:
  // min_copies reads its number from there.
  if (auto ok = write_json(records / fmt::format("{}.plan.json", id), SavedPlan{args, plan}); !ok)
    return std::unexpected(ok.error());

  HistoryRow row;
  row.id = id;
  row.started = now_text();
  // Stored as running before the first byte is copied, so an offload cut short still has its row.
  row.status = Status::running;
  row.source = args.source;
  row.volume_name = identity.volume_name;
  row.fingerprint = identity.fingerprint;
  row.volume_serial = identity.volume_serial;
  row.roll_path = args.roll_path;
  row.dests = args.dests;
  row.files = identity.files;
  row.bytes = identity.bytes;
  if (args.card_label) {
    // A label of nothing but spaces counts as no label.
    std::string label(quenwick_base::trim(*args.card_label));
    if (!label.empty()) row.card_label = std::move(label);
  }
  // Evidence from the caller is the base; clip times found on the card replace the caller's. Times
  // before 1970 are raised to 0, so -5 seconds is stored as the start of 1970.
  CardEvidence evidence = args.evidence.value_or(CardEvidence{});
  if (identity.first_s) evidence.first_clip = mhl_write::iso_utc(std::max<std::int64_t>(*identity.first_s, 0));
  if (identity.last_s) evidence.last_clip = mhl_write::iso_utc(std::max<std::int64_t>(*identity.last_s, 0));
  row.evidence = evidence;
  if (auto ok = put_row(records, row); !ok) return std::unexpected(ok.error());

  // The entry must outlast this function. If it were dropped here, a second preparation of the
  // card could get in before run claims it.
  reservation.keep();
  return std::pair{id, std::move(plan)};
}

std::expected<engine::Plan, std::string> prepare_resume(const fs::path& records, const std::string& id) {
  auto path = record_path(records, id, ".plan.json");
  std::optional<SavedPlan> saved;
  if (path) saved = read_json<SavedPlan>(*path);
  if (!saved) return std::unexpected(std::string("This offload's plan wasn't found."));
  const engine::Plan& plan = saved->plan;

  std::string fingerprint;
  // `found` points into this list, so the list has to live until the row is copied out of it.
  const auto rows = history(records);
  const HistoryRow* found = nullptr;
  for (const auto& r : rows) {
    if (r.id == id) {
      found = &r;
      break;
    }
  }
  // An offload without a row goes on with an empty fingerprint and is refused further down, after
  // the tests for a running offload, an absent card and unfit drives.
  if (found) fingerprint = found->fingerprint;
  Live live;
  live.fingerprint = fingerprint;
  live.source = io::display(plan.source);
  for (const auto& d : plan.dests) live.dests.push_back(io::display(d));
  live.started_ms = now_ms();
  // Unlike in prepare, the id is fixed here, so a taken id means this very offload is running.
  auto r = running::reserve(id, std::move(live));
  if (r == running::Reserved::id_taken) return std::unexpected(std::string("This offload is running."));
  if (r == running::Reserved::card_busy) return std::unexpected(std::string("This card is being offloaded already."));
  Reservation reservation(id);
  // run holds the journal's lock for its whole length, so this finds a run that the running map
  // didn't show.
  if (journal_in_use(plan.journal)) return std::unexpected(std::string("This offload is running."));

  std::error_code ec;
  if (!fs::is_directory(plan.source, ec))
    return std::unexpected(fmt::format("Put the card back in first: {} isn't there.", io::display(plan.source)));

  // Both sizes are passed as 0 because what is left to copy isn't known here. Space complaints are
  // then dropped by their wording: "/mnt/nas: Not enough space: ..." goes, while other problems
  // still refuse the resume. Rewording that message in the check means changing this search too.
  auto problems = dest_problems(check_dests(*volume_source(), plan.source, plan.dests, 0, 0));
  std::erase_if(problems, [](const std::string& p) { return p.find(": Not enough space:") != std::string::npos; });
  if (!problems.empty()) return std::unexpected(fmt::format("{}", fmt::join(problems, "\n")));

  if (!found) return std::unexpected(std::string("This offload isn't in the history."));
  HistoryRow row = *found;
  row.status = Status::running;
  // The old end time and error would contradict a running row; the other fields stay until run
  // replaces them.
  row.finished.reset();
  row.error.reset();
  if (auto ok = put_row(records, row); !ok) return std::unexpected(ok.error());

  reservation.keep();
  return plan;
}

// For a plan that was prepared but won't be run.
void release(const std::string& id) { running::remove(id); }

// Cancelling outranks everything, even when no copy is missing. Otherwise the offload is done if
// no file is left on any drive, and stopped if one is. With two files on two drives, the first
// verified on both and the second on neither, each drive has "1 file still to copy", and a drive
// that gave up adds its reason in brackets.
std::pair<Status, std::optional<std::string>> finish_status(const engine::Outcome& o) {
  std::vector<std::string> problems;
  for (std::size_t d = 0; d < o.dests.size(); ++d) {
    std::uint64_t left = 0;
    // A file with no result for this drive counts as still to copy, so a short list of results
    // can't pass for a finished one.
    for (const auto& f : o.files) left += !(d < f.dests.size() && std::holds_alternative<engine::Verified>(f.dests[d]));
    if (left == 0) continue;
    std::string why;
    if (o.dests[d].stopped) why = fmt::format(" ({})", without_trailing_stops(*o.dests[d].stopped));
    problems.push_back(fmt::format("{} file{} still to copy to {}{}", left, left == 1 ? "" : "s", o.dests[d].path, why));
  }
  if (o.cancelled) return {Status::stopped, "Stopped before it finished. Resume copies only what's missing."};
  if (problems.empty()) return {Status::done, std::nullopt};
  bool all_stopped = !o.dests.empty();
  for (const auto& d : o.dests) all_stopped = all_stopped && d.stopped.has_value();
  bool any_verified = false;
  for (const auto& f : o.files)
    for (const auto& s : f.dests) any_verified = any_verified || std::holds_alternative<engine::Verified>(s);
  const auto joined = fmt::format("{}", fmt::join(problems, "; "));
  // "Nothing was copied" needs both: all drives gave up and not one copy was verified. One
  // verified copy anywhere gives the "Not finished" text.
  if (all_stopped && !any_verified)
    return {Status::stopped, fmt::format("Nothing was copied: no drive could take this card. {}. Sort the drives out, then Resume.", joined)};
  return {Status::stopped,
          fmt::format("Not finished: {}. Resume when the card and drives are back; only what's missing is copied.", joined)};
}

// Rounds before choosing the form, so 999.6 becomes "1,000 MB/s" and not "1000 MB/s". The last
// three digits are padded: 1005 gives "1,005". Negative rates show as 0.
std::string rate_text(double mb_s) {
  const double r = std::round(mb_s);
  const std::uint64_t n = r < 0 ? 0 : static_cast<std::uint64_t>(r);
  if (n <= 999) return fmt::format("{} MB/s", n);
  return fmt::format("{},{:03} MB/s", n / 1000, n % 1000);
}

std::vector<std::string> speed_summary(VolumeSource& source, const engine::Outcome& o) {
  std::vector<std::string> lines;
  if (!o.speeds) return lines;
  // Candidates for the slowest link: reading the source and writing to each drive. Reading back
  // gets a line of its own but isn't compared.
  std::vector<std::pair<std::string, double>> links;
  if (o.speeds->card_read_mb_s) {
    const bool whole = source_is_whole_volume(o.source);
    lines.push_back(fmt::format("{} read at {}.", whole ? "The card" : "The folder", rate_text(*o.speeds->card_read_mb_s)));
    links.emplace_back(whole ? "the card (or its reader)" : "the drive the folder is on", *o.speeds->card_read_mb_s);
  }
  for (std::size_t i = 0; i < o.speeds->dests.size(); ++i) {
    const auto& s = o.speeds->dests[i];
    std::optional<std::string> name;
    if (i < o.dests.size()) name = drive_name_of(source, o.dests[i].path);
    // A drive without a name is called by its position counted from 1, so index 1 is "copy 2".
    const std::string label = name ? *name : fmt::format("copy {}", i + 1);
    std::vector<std::string> parts;
    if (s.write_mb_s) parts.push_back(fmt::format("wrote at {}", rate_text(*s.write_mb_s)));
    if (s.read_back_mb_s) parts.push_back(fmt::format("read back at {}", rate_text(*s.read_back_mb_s)));
    if (!parts.empty()) lines.push_back(fmt::format("{} {}.", label, fmt::join(parts, ", ")));
    if (s.write_mb_s) links.emplace_back(fmt::format("{} writing", label), *s.write_mb_s);
  }
  // A slowest link means something only beside another. On a tie the earlier one stays, so the
  // card is named before a drive.
  if (links.size() >= 2) {
    auto slowest = links.front();
    for (const auto& l : links)
      if (l.second < slowest.second) slowest = l;
    lines.push_back(fmt::format("The slowest link was {}, at {}: an offload goes at the speed of its slowest link.",
                                slowest.first, rate_text(slowest.second)));
    // The exact rate is tested, not the printed one: 59.6 shows as "60 MB/s" and still gets the
    // advice.
    if (slowest.second < 60.0)
      lines.emplace_back(
          "That's about USB 2 speed. Check the cable and the port: a charging cable, a USB 2 port or hub limits any "
          "drive or reader to about 40 MB/s.");
  }
  return lines;
}

namespace {

// Call it only when the outcome has speeds, as run does: they are read here without a test.
std::vector<std::pair<std::string, DeviceSpeed>> speed_records(VolumeSource& source, const HistoryRow& row,
                                                               const engine::Outcome& o) {
  std::vector<std::pair<std::string, DeviceSpeed>> out;
  const std::string at = now_text();
  for (std::size_t i = 0; i < o.dests.size() && i < o.speeds->dests.size(); ++i) {
    const auto& v = o.dests[i].volume;
    const auto& s = o.speeds->dests[i];
    // Rates are kept under the volume's id, so a drive without one has no key. Network drives and
    // drives with nothing measured are left out too.
    if (v.network || !v.volume_id || (!s.write_mb_s && !s.read_back_mb_s)) continue;
    out.emplace_back(*v.volume_id,
                     DeviceSpeed{drive_name_of(source, o.dests[i].path).value_or(o.dests[i].path), std::nullopt,
                                 s.write_mb_s, s.read_back_mb_s, at});
  }
  if (o.speeds->card_read_mb_s) {
    // The "card:" prefix keeps cards apart from drives in one list. A serial of "uuid:1234-ABCD"
    // gives "card:uuid:1234-ABCD"; without a serial the volume name is used.
    out.emplace_back(fmt::format("card:{}", row.volume_serial.value_or(row.volume_name)),
                     DeviceSpeed{row.volume_name, o.speeds->card_read_mb_s, std::nullopt, std::nullopt, at});
  }
  return out;
}

// Two copies are required when the plan can't be read or sets no number, and a stored 0 is raised
// to 1.
std::uint64_t min_copies(const fs::path& records, const std::string& id) {
  auto path = record_path(records, id, ".plan.json");
  std::optional<SavedPlan> saved;
  if (path) saved = read_json<SavedPlan>(*path);
  if (!saved || !saved->args.min_copies) return 2;
  return std::max<std::uint64_t>(*saved->args.min_copies, 1);
}

}  // namespace

Finished run(const fs::path& records, const engine::Plan& plan, std::shared_ptr<std::atomic<bool>> stop,
             const ProgressCallback& on_progress) {
  // The flag is shared with the running map's entry, so setting it there stops the engine here. A
  // caller that passes none still needs one for that.
  if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
  std::string fingerprint;
  for (const auto& r : history(records))
    if (r.id == plan.id) fingerprint = r.fingerprint;

  Live live;
  live.fingerprint = fingerprint;
  live.source = io::display(plan.source);
  for (const auto& d : plan.dests) live.dests.push_back(io::display(d));
  live.stop = stop;
  live.started_ms = now_ms();
  // Claims instead of reserving, because the preparation's entry for this id is normally there
  // already.
  running::claim(plan.id, std::move(live));
  // Held until the finished row is stored: until then the history must go on showing the
  // offload as running, never as one that stopped before it finished.
  Reservation claimed(plan.id);

  // Declared outside the try so that the lock lasts while the records are written, not just while
  // files are copied.
  std::optional<quenwick_offload::journal::RunLock> journal_lock;
  std::expected<engine::Outcome, std::string> result = std::unexpected(std::string());
  try {
    journal_lock = quenwick_offload::journal::lock_run(plan.journal);
    if (!journal_lock) {
      // This row is for the caller alone. Storing it would overwrite the row of the run that holds
      // the journal.
      HistoryRow row;
      for (const auto& r : history(records))
        if (r.id == plan.id) row = r;
      row.id = plan.id;
      row.status = Status::stopped;
      row.error = std::string(kNotInTwoPlaces);
      return Finished{plan.id, row, std::nullopt};
    }
    std::mutex throttle;
    // Starts a second in the past so that the first report gets through.
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    engine::ProgressFn cb = [&](const engine::Progress& p) {
      // Reports are handled one at a time, whichever thread sends them. The callback runs under
      // this lock too, so a slow one holds up the next report.
      std::lock_guard g(throttle);
      const auto now = std::chrono::steady_clock::now();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      // Copying and verifying reports are dropped within 249 ms of the last one passed on; other
      // phases go through at once, so a change of phase isn't lost.
      if (ms <= 249 && (p.phase == engine::kPhaseCopying || p.phase == engine::kPhaseVerifying)) return;
      last = now;
      running::set_progress(plan.id, p);
      if (on_progress) on_progress(p);
    };
    result = engine::run(volume_io(), plan, offload_limits(), cb, *stop);
  } catch (const std::exception& e) {
    result = std::unexpected(fmt::format("The offload failed: {}", e.what()));
  } catch (...) {
    result = std::unexpected(std::string("The offload failed."));
  }

  // Read again after the copying, since the stored row may have changed during a long run.
  std::optional<HistoryRow> stored;
  for (const auto& r : history(records))
    if (r.id == plan.id) stored = r;
  HistoryRow row;
  if (stored) {
    row = *stored;
  } else {
    // Without a stored row, one is made from the plan so that the end is still recorded.
    row.id = plan.id;
    row.started = now_text();
    row.source = io::display(plan.source);
    for (const auto& d : plan.dests) row.dests.push_back(io::display(d));
    row.status = Status::running;
  }
  row.finished = now_text();

  std::optional<engine::Outcome> outcome;
  if (!result) {
    row.status = Status::failed;
    row.safe = false;
    row.error = result.error();
  } else {
    outcome = std::move(*result);
    try {
      // Written straight from the outcome: a card of many files never becomes one JSON tree here.
      (void)write_text(records / fmt::format("{}.outcome.json", plan.id), engine::to_pretty(*outcome));
      row.verified_everywhere = verified_everywhere(*outcome);
      // On refusal the reasons come back as the error value, and they go into the row for the page
      // to list.
      auto safe = outcome->safe_to_format(min_copies(records, plan.id));
      row.safe = safe.has_value();
      row.not_safe_because = safe ? std::vector<std::string>{} : safe.error();
      // Set before the speeds and reports: if one of those throws, the status of the copies stands
      // and only the error text changes.
      auto [status, error] = finish_status(*outcome);
      row.status = status;
      row.error = error;
      auto source = volume_source();
      row.speed_summary = speed_summary(*source, *outcome);
      if (outcome->speeds) speeds_put(records, speed_records(*source, row, *outcome));
      // Comes last because the reports are made from the row, which must already hold the verdict,
      // its reasons and the speeds.
      row.reports = write_reports(records, row, *outcome);
    } catch (const std::exception& e) {
      // The copies are what they are; a record that couldn't be made must not hide the end.
      if (row.status == Status::running) row.status = Status::failed;
      row.error = fmt::format("The offload's records couldn't be written: {}", e.what());
    }
  }
  (void)put_finished_row(records, row);
  // The row is stored by now, so the entry can go. It goes before the push, so whoever reacts to
  // the finished offload no longer finds it in the running map.
  claimed.release();
  Finished finished{plan.id, row, std::move(outcome)};
  unseen::push(finished);
  return finished;
}

}  // namespace quenwick_lib::offload_cmd
