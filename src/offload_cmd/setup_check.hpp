// The device speed test before a shoot: how fast each card reads through its reader, and how
// fast each drive writes (flushed to the medium) and reads back past the cache, each turned into
// a verdict, a tone and advice. Drive speeds go to the speed store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "offload_cmd/volumes.hpp"
#include "quenwick_json/json.hpp"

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
};

// MB/s with one decimal, or nothing below 32 MiB moved or without elapsed time.
std::optional<double> measured_speed(std::uint64_t bytes, double seconds);
Judgement judge(const std::string& kind, const std::optional<std::string>& link_note, std::optional<double> read_mb_s,
                std::optional<double> write_mb_s);
std::optional<double> check_card_read(const std::filesystem::path& card);
std::vector<DeviceCheck> setup_check(VolumeSource& source, const std::filesystem::path& records,
                                     const std::vector<std::string>& cards, const std::vector<std::string>& drives);

}  // namespace quenwick_lib::offload_cmd
