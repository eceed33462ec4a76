// The offload journal: an append-only file of JSON lines in which the engine writes down, as it
// goes, what it has established about an offload, so that an interrupted offload resumes where it
// stopped. One line per record, `t` (the kind) first; one synced append per call however many
// records it holds.
//
// The journal is never truncated, rewritten or removed. Reading never fails: an unreadable file
// gives no records, a torn last line is ignored, an undecodable line is skipped. An append after a
// torn line starts on a fresh line, so the torn text never swallows a new record.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quenwick_base/fd.hpp"
#include "quenwick_json/json.hpp"
#include "quenwick_offload/io.hpp"

namespace quenwick_offload::journal {

// A destination is named by its index in the plan's destinations; a file by the `rel` of the
// card listing.
struct Start {
  std::string id;
  std::string source;
  std::vector<std::string> dests;
  std::string algorithm;  // "xxh64", "xxh128", "md5" or "sha1"
  bool full_verify = false;
  std::string time;       // when the run that wrote it began (iso_utc)
  std::vector<io::Entry> files;
  // Which volume each destination was on when the offload started (one text per destination, ""
  // when it couldn't be told), so that a resume never trusts copies on another drive mounted at
  // the same folder. JSON "volumes", after "files", written only when not empty; journals written
  // before it read with an empty list.
  std::vector<std::string> volumes;
  bool operator==(const Start&) const = default;
};
struct Verified {
  std::uint64_t dest = 0;
  std::string rel;
  std::uint64_t size = 0;
  std::string hash;
  bool existing = false;
  bool operator==(const Verified&) const = default;
};
struct SourceVerified {
  std::string rel;
  std::string hash;
  bool operator==(const SourceVerified&) const = default;
};
struct Failed {
  std::optional<std::uint64_t> dest;  // none when the failure concerns the file itself
  std::string rel;
  std::string reason;
  bool operator==(const Failed&) const = default;
};
struct DestStopped {
  std::uint64_t dest = 0;
  std::string reason;
  bool operator==(const DestStopped&) const = default;
};
struct Mhl {
  std::uint64_t dest = 0;
  std::string file;  // the ASC MHL generation just written on that destination
  bool operator==(const Mhl&) const = default;
};
struct Done {
  std::string time;
  bool operator==(const Done&) const = default;
};
// A copy recorded as verified that no longer counts: a later run found it gone or changed on its
// drive, or no generation on the drive listing it, and deals with it again. It undoes the earlier
// `Verified` of the pair and the `Mhl` cover of it, so that a run broken off after it never
// brings the old mark back. Written after the kinds above; a journal without it reads as before.
struct CopyAgain {
  std::uint64_t dest = 0;
  std::string rel;
  bool operator==(const CopyAgain&) const = default;
};

// The JSON form of each kind: "t" first, then its members in order, camelCase keys.
QW_RECORD(Start, id, source, dests, algorithm, full_verify, time, files, volumes)
QW_OMITTED(Start, volumes)
QW_DEFAULTED(Start, volumes)
QW_RECORD(Verified, dest, rel, size, hash, existing)
QW_RECORD(SourceVerified, rel, hash)
QW_RECORD(Failed, dest, rel, reason)
QW_RECORD(DestStopped, dest, reason)
QW_RECORD(Mhl, dest, file)
QW_RECORD(Done, time)
QW_RECORD(CopyAgain, dest, rel)

using Record = std::variant<Start, Verified, SourceVerified, Failed, DestStopped, Mhl, Done, CopyAgain>;
QW_TAGGED(Record, "t", "start", "verified", "sourceVerified", "failed", "destStopped", "mhl", "done", "copyAgain")

// The line of a record without its line feed; fails when a text in it is not UTF-8.
std::expected<std::string, std::string> encode_line(const Record& record);
// One line (without its line feed) as a record; nothing when the line can't be read.
std::optional<Record> decode_line(std::string_view line);

// The writer. It holds no open file: every append opens and closes the journal.
class Journal {
 public:
  explicit Journal(io::Path path) : path_(std::move(path)) {}
  const io::Path& path() const { return path_; }

  // Appends the records in order with one write and one sync; an empty list touches nothing. A
  // record that can't be encoded writes nothing and fails with kind invalid_input.
  io::Status append(io::Io& io, std::span<const Record> records) const;

 private:
  io::Path path_;
};

// Every record that can be read, in file order. Never fails.
std::vector<Record> read_records(io::Io& io, const io::Path& path);

// What replay rebuilds.
struct State {
  std::optional<Start> start;                                                   // the first Start
  std::map<std::pair<std::uint64_t, std::string>, std::pair<std::string, std::uint64_t>> verified;  // (dest, rel) → (hash, size)
  std::map<std::string, std::string> source_verified;  // rel → hash
  std::map<std::uint64_t, std::string> stopped;         // dest → reason
  std::map<std::uint64_t, std::string> mhl;             // dest → latest generation file
};

// Folds the records into the resume state: the first Start wins; the latest Verified,
// SourceVerified, DestStopped and Mhl of each key win; a CopyAgain removes the pair's Verified;
// Failed and Done change nothing (a later Failed does not undo a Verified). Checks nothing
// against the plan.
State replay(std::span<const Record> records);

// The copies already listed in an ASC MHL generation: an Mhl record of a destination covers every
// Verified record of that destination since its previous Mhl record; a CopyAgain of a pair takes
// it out until a later Mhl covers a later Verified of it.
std::set<std::pair<std::uint64_t, std::string>> in_mhl(std::span<const Record> records);

// An exclusive hold on an offload's journal file for the whole of one run. Every program that
// runs an offload (the application, offload_run) takes it first, so one offload never runs twice
// at once, in this process or another. Released when destroyed (or when the process ends).
class RunLock {
 public:
  RunLock(RunLock&& other) noexcept : fd_(std::move(other.fd_)), created_(std::exchange(other.created_, {})) {}
  RunLock& operator=(RunLock&& other) noexcept;
  ~RunLock();

 private:
  friend std::optional<RunLock> lock_run(const io::Path& journal);
  RunLock(int fd, io::Path created) : fd_(fd), created_(std::move(created)) {}
  void forget_if_empty();
  quenwick_base::Fd fd_;
  io::Path created_;  // the journal, when this hold created it
};

// The hold, or nothing when another run holds it. A journal that can't be opened (its folder
// missing, say) gives a hold on nothing: the engine then reports the journal itself. The file is
// created empty when it doesn't exist, which reads as a journal with no records; a hold that
// created it removes it again when it is still empty at the end (a run refused before its first
// record leaves no journal behind).
std::optional<RunLock> lock_run(const io::Path& journal);

// The text for a run refused because another holds its journal.
inline constexpr std::string_view kRunElsewhere = "This offload is being copied by another Quenwick right now.";

}  // namespace quenwick_offload::journal
