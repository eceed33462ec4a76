// The offload records: what one offload is to do (`Plan`), how a running one stands (`Progress`),
// and what it gave (`Outcome`, with a `FileResult` per card file holding a `DestState` per
// destination, a `DestResult` per destination and the measured `Speeds`).
//
// Their JSON forms are fixed: keys in declaration order (camelCase), absent optional fields
// written as null, except a destination volume's "mount", "volumeId" and "disks", which are left
// out when absent (stored records have always held them so; see `io::VolumeInfo`). Pretty form
// with two-space indentation in files, compact form on the command bridge and in events. Readers
// take one whole document, match keys exactly, skip unknown keys, refuse duplicate keys, trailing
// text, counts out of range and null for anything but optional fields. The records are plain
// values without locks; whoever keeps one beyond a call keeps a copy.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quenwick_json/json.hpp"
#include "quenwick_json/writer.hpp"
#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/io.hpp"

namespace quenwick_offload::engine {

// "Quenwick": the tool named in ASC MHL records when a plan names none.
std::string default_tool();
// "Quenwick Offload": the folder made on every destination for the offload's report files.
std::string default_report_folder();

// What one offload is to do. Paths are UTF-8 texts (they come from the user interface); a plan
// with another path can't be written (`write_plan`).
struct Plan {
  std::string id;
  io::Path source;              // the card, or a folder on it
  std::vector<io::Path> dests;  // destination folders; their order is the destination index
  hash::Algorithm algorithm = hash::Algorithm::xxh64;
  bool full_verify = false;     // read every card file a second time and compare
  io::Path journal;             // the offload's journal file
  std::string hostname;
  std::string tool_version;
  std::optional<std::string> comment;
  std::optional<std::vector<std::string>> files;  // card-relative paths that restrict the offload
  std::string tool = default_tool();
  std::string report_folder = default_report_folder();
};
QW_RECORD(Plan, id, source, dests, algorithm, full_verify, journal, hostname, tool_version, comment, files, tool,
          report_folder)
QW_DEFAULTED(Plan, tool, report_folder)

// The state of one file on one destination. JSON: {"state":"verified","hash":…,"existing":…},
// {"state":"failed","reason":…} or {"state":"pending"}; `state` may stand anywhere when read.
struct Pending {
  bool operator==(const Pending&) const = default;
};
struct Verified {
  hash::Hex hash;         // the read-back digest, equal to the card's
  bool existing = false;  // found already there with the card's content and kept
  bool operator==(const Verified&) const = default;
};
struct Failed {
  std::string reason;  // the message for the user
  bool operator==(const Failed&) const = default;
};
using DestState = std::variant<Pending, Verified, Failed>;
QW_RECORD(Verified, hash, existing)
QW_RECORD(Failed, reason)
QW_TAGGED(DestState, "state", "pending", "verified", "failed")

inline bool is_verified(const DestState& s) { return std::holds_alternative<Verified>(s); }
inline bool is_pending(const DestState& s) { return std::holds_alternative<Pending>(s); }

struct FileResult {
  std::string rel;
  std::uint64_t size = 0;
  std::optional<hash::Hex> source_hash;
  bool source_verified = false;
  std::vector<DestState> dests;  // one per destination, in plan order
};
QW_RECORD(FileResult, rel, size, source_hash, source_verified, dests)

struct DestResult {
  std::string path;
  io::VolumeInfo volume;
  std::optional<std::string> stopped;  // why the destination took no further files
  std::optional<std::string> mhl;      // the latest ASC MHL generation of this offload on it
  std::uint64_t verified_files = 0;
  std::uint64_t cached_readbacks = 0;  // verified read-backs that could not bypass the cache
};
QW_RECORD(DestResult, path, volume, stopped, mhl, verified_files, cached_readbacks)

struct DestSpeed {
  std::optional<double> write_mb_s;
  std::optional<double> read_back_mb_s;
};
QW_RECORD(DestSpeed, write_mb_s, read_back_mb_s)

struct Speeds {
  std::optional<double> card_read_mb_s;
  std::vector<DestSpeed> dests;
  bool overlapped = false;
};
QW_RECORD(Speeds, card_read_mb_s, dests, overlapped)
QW_DEFAULTED(Speeds, overlapped)

struct Outcome {
  std::string id;
  std::string source;
  hash::Algorithm algorithm = hash::Algorithm::xxh64;
  bool full_verify = false;
  std::string started;   // UTC time text, 2024-05-01T09:30:00Z
  std::string finished;
  std::vector<FileResult> files;
  std::vector<DestResult> dests;
  std::vector<std::string> links;
  std::vector<std::string> card_changed;
  bool cancelled = false;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
  std::optional<Speeds> speeds;
  // Files that the card's own ASC MHL history records but the card no longer holds: the history
  // carried onto the drives lists them without a copy. JSON "historyMissing", written only when
  // not empty; outcomes written before it read with none.
  std::vector<std::string> history_missing;

  // Whether the card may be formatted with `copies_needed` separate complete copies: success, or
  // the reasons in this order: stopped; files verified nowhere; (full verify) files not re-read;
  // too few complete verified copies on separate drives; the card changed while copied; files of
  // the card's own history no longer on it.
  std::expected<void, std::vector<std::string>> safe_to_format(std::uint64_t copies_needed) const;

  // The complete verified copies (every file verified there, its ASC MHL generation written) that
  // stand on separate physical drives: the count `safe_to_format` judges by, and the one every
  // other reader of an outcome must give, so that nobody counts more copies than the verdict.
  std::uint64_t separate_verified_copies() const;
};
QW_RECORD(Outcome, id, source, algorithm, full_verify, started, finished, files, dests, links, card_changed, cancelled,
          warnings, notes, speeds, history_missing)
QW_DEFAULTED(Outcome, notes, history_missing)
QW_OMITTED(Outcome, history_missing)

// A snapshot of a running offload; only ever written.
struct Progress {
  std::string phase;  // one of the kPhase texts
  std::string file;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t done_files = 0;  // files settled: verified, or given up, on every destination
  std::uint64_t total_files = 0;
  std::uint64_t work_done = 0;
  std::uint64_t work_total = 0;
  std::uint64_t work_base = 0;
  std::vector<std::string> alerts;
  // Files copied so far (read from the card and written to every drive that takes them), settled
  // ones included: it moves while a batch is copied, before its read-back settles its files. Left
  // out of the JSON while absent; a run always gives it.
  std::optional<std::uint64_t> copied_files;
};
QW_RECORD(Progress, phase, file, done_bytes, total_bytes, done_files, total_files, work_done, work_total, work_base,
          alerts, copied_files)
QW_OMITTED(Progress, copied_files)

inline constexpr std::string_view kPhaseCopying = "copying";
inline constexpr std::string_view kPhaseNoDrive = "no drive";
inline constexpr std::string_view kPhaseVerifying = "verifying";
inline constexpr std::string_view kPhaseCheckingCard = "checking the card";
inline constexpr std::string_view kPhaseWritingRecords = "writing records";
inline constexpr std::string_view kPhaseDone = "done";

// The two written forms of any record, written straight from the record: no JSON tree of it is
// built, which on a card of many files would take many times the text's size.
template <class T>
std::string to_pretty(const T& record) { return quenwick_json::text_of(record, quenwick_json::Form::pretty); }
template <class T>
std::string to_compact(const T& record) { return quenwick_json::text_of(record); }

// The outcome's pretty form, byte for byte `to_pretty(outcome)`, handed to `sink` in blocks of
// about `kStreamBlock`, in order, so that it can be written out without ever being held whole.
inline constexpr std::size_t kStreamBlock = 1 << 20;
void outcome_pretty_streamed(const Outcome& outcome, const std::function<void(std::string_view)>& sink);

// A plan as pretty JSON; fails when a path in it is not UTF-8.
std::expected<std::string, std::string> write_plan(const Plan& plan);

// Reading a whole document (file content); the error is for logs, never for the user.
std::expected<Plan, std::string> read_plan(std::string_view text);
std::expected<Outcome, std::string> read_outcome(std::string_view text);

}  // namespace quenwick_offload::engine

// Written as its tagged variant; read by a reader of its own, whose texts name the kinds in the order
// verified, failed, pending.
template <>
struct quenwick_json::Codec<quenwick_offload::engine::DestState> {
  using Tagged = TaggedCodec<quenwick_offload::engine::DestState>;
  static Decoded<quenwick_offload::engine::DestState> read(const Json& v);
  static Json write(const quenwick_offload::engine::DestState& v) { return Tagged::write(v); }
  template <class W>
  static void put(W& w, const quenwick_offload::engine::DestState& v) { Tagged::put(w, v); }
};
