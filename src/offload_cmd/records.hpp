// The records of offload control: what the page hands over to start an offload (`StartArgs`
// with `CardEvidence` and `ReportBranding`), what the records folder keeps for each offload
// (`SavedPlan`, `CardFile`, the history's `HistoryRow`), and the speed store's `DeviceSpeed`.
//
// Their JSON keys are camelCase in declaration order. Reading skips unknown keys and refuses a
// key given twice, a missing required key and a value of the wrong type (naming the record).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quenwick_json/json.hpp"
#include "quenwick_offload/card.hpp"
#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/io.hpp"
#include "quenwick_offload/records.hpp"

namespace quenwick_lib::offload_cmd {

namespace engine = quenwick_offload::engine;
namespace io = quenwick_offload::io;
namespace card = quenwick_offload::card;
namespace hash = quenwick_offload::hash;

// What identifies the card's camera and content. Absent keys are left out when written.
struct CardEvidence {
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::string> camera_serial;
  std::optional<std::string> camera_code;
  std::optional<std::string> first_clip;  // UTC, 2024-05-01T09:30:00Z
  std::optional<std::string> last_clip;
  std::optional<std::string> person;
  bool operator==(const CardEvidence&) const = default;
};
QW_RECORD(CardEvidence, camera_make, camera_model, camera_serial, camera_code, first_clip, last_clip, person)

// Company name and logo (a data: address of a PNG or JPEG) for the offload reports.
struct ReportBranding {
  std::string company;
  std::optional<std::string> logo;
  bool operator==(const ReportBranding&) const = default;
};
QW_RECORD(ReportBranding, company, logo)
QW_DEFAULTED(ReportBranding, company)

// What the page asks one offload to do. "branding" is left out when absent; the other optional
// keys are written as null.
struct StartArgs {
  std::string source;
  std::vector<std::string> dests;
  std::string roll_path;
  std::string fingerprint;
  hash::Algorithm algorithm = hash::Algorithm::xxh64;
  bool full_verify = true;
  std::optional<std::uint64_t> min_copies;
  std::optional<std::string> comment;
  std::optional<std::string> card_label;
  std::optional<CardEvidence> evidence;
  std::optional<ReportBranding> branding;
};
QW_RECORD(StartArgs, source, dests, roll_path, fingerprint, algorithm, full_verify, min_copies, comment, card_label,
          evidence, branding)

// "<id>.plan.json": the start arguments as sent and the plan the engine runs.
struct SavedPlan {
  StartArgs args;
  engine::Plan plan;
};
QW_RECORD(SavedPlan, args, plan)

// "<id>.card.json": the card as preparation found it.
struct CardFile {
  card::CardIdentity identity;
  std::vector<io::Entry> listing;
};
QW_RECORD(CardFile, identity, listing)

// Where an offload stands.
enum class Status : std::uint8_t { running, done, stopped, failed };

// One offload of the history "index.json". All 21 keys are written, absent values as null.
struct HistoryRow {
  std::string id;
  std::string started;                  // UTC time text
  std::optional<std::string> finished;  // null while it runs
  Status status = Status::running;
  std::string source;
  std::string volume_name;
  std::string fingerprint;
  std::optional<std::string> volume_serial;
  std::string roll_path;
  std::vector<std::string> dests;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t verified_everywhere = 0;
  bool safe = false;
  bool acknowledged = false;
  std::optional<std::string> card_label;
  std::optional<CardEvidence> evidence;
  std::vector<std::string> not_safe_because;
  std::optional<std::string> error;
  std::vector<std::string> reports;
  std::vector<std::string> speed_summary;
};
QW_RECORD(HistoryRow, id, started, finished, status, source, volume_name, fingerprint, volume_serial, roll_path, dests,
          files, bytes, verified_everywhere, safe, acknowledged, card_label, evidence, not_safe_because, error, reports,
          speed_summary)
QW_DEFAULTED(HistoryRow, verified_everywhere, safe, acknowledged, not_safe_because, reports, speed_summary)

// One device of the speed store "speeds.json". Speeds in MB/s with one decimal; all five keys
// are written, absent speeds as null.
struct DeviceSpeed {
  std::string name;
  std::optional<double> read_mb_s;
  std::optional<double> write_mb_s;
  std::optional<double> read_back_mb_s;
  std::string at;  // UTC time text of the newest measurement
  bool operator==(const DeviceSpeed&) const = default;
};
QW_RECORD(DeviceSpeed, name, read_mb_s, write_mb_s, read_back_mb_s, at)

}  // namespace quenwick_lib::offload_cmd

template <>
struct quenwick_json::Codec<quenwick_lib::offload_cmd::Status> {
  static Decoded<quenwick_lib::offload_cmd::Status> read(const Json& v);
  static Json write(quenwick_lib::offload_cmd::Status v);
};
template <>
struct quenwick_json::Codec<quenwick_lib::offload_cmd::CardEvidence> {
  static Decoded<quenwick_lib::offload_cmd::CardEvidence> read(const Json& v);
  static Json write(const quenwick_lib::offload_cmd::CardEvidence& v);
};
template <>
struct quenwick_json::Codec<quenwick_lib::offload_cmd::StartArgs> {
  static Decoded<quenwick_lib::offload_cmd::StartArgs> read(const Json& v);
  static Json write(const quenwick_lib::offload_cmd::StartArgs& v);
};
