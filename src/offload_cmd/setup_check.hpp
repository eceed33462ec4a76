// The speed test of a whole set-up before a shoot: how fast each card reads through its reader,
// and how fast each destination drive writes (to the medium, flushed) and reads back, every
// read bypassing the system's cache. Each speed becomes a verdict with a tone and advice; the
// drive speeds go to the speed store. The only file written on a drive is the test file of
// this process, which is removed on every road out of the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "offload_cmd/records.hpp"
#include "offload_cmd/volumes.hpp"

namespace quenwick_lib::offload_cmd {

struct DeviceCheck {
  std::string path;
  std::string name;
  std::string kind;  // "card" or "drive"
  std::optional<std::string> link_note;
  std::optional<double> read_mb_s;
  std::optional<double> write_mb_s;
  std::optional<double> read_back_mb_s;
  std::string verdict;
  std::string tone;  // "ok", "warn" or "bad"
  std::optional<std::string> advice;
};
QW_RECORD(DeviceCheck, path, name, kind, link_note, read_mb_s, write_mb_s, read_back_mb_s, verdict, tone, advice)

struct Judgement {
  std::string verdict;
  std::string tone;
  std::optional<std::string> advice;
  bool operator==(const Judgement&) const = default;
};

// MB/s of 10^6 bytes, one decimal, halves away from zero; nothing below 32 MiB or without time.
std::optional<double> speed_of(std::uint64_t bytes, double seconds);

// The verdict on a card's read speed ("card") or a drive's write speed (any other kind).
Judgement judge(const std::string& kind, const std::optional<std::string>& link_note,
                const std::optional<double>& read_mb_s, const std::optional<double>& write_mb_s);

// The drive's verdict from its write speed. On this computer's own disk (no mounted drive
// holds the path) a measured speed that a drive would be warned about is fine for a copy; an
// unmeasured one stays "Not measured.".
Judgement judge_drive(const std::optional<std::string>& link_note, const std::optional<double>& write_mb_s,
                      bool own_disk);

// Reads the card's largest files (at most 20) for at most 5 seconds or 1 GiB, uncached.
std::optional<double> check_card_read(io::Io& io, const std::filesystem::path& card);

// One row per card, then one per drive, in the order given; never fails as a whole. `io` is
// the file access (volume_io() in the program), `source` answers names, links and drives.
std::vector<DeviceCheck> setup_check(io::Io& io, VolumeSource& source, const std::filesystem::path& records,
                                     const std::vector<std::filesystem::path>& cards,
                                     const std::vector<std::filesystem::path>& drives);

}  // namespace quenwick_lib::offload_cmd
