// The records of the folder scans. `ScanProgress` is the payload of the "scan-progress"
// event that the photo scan ("photos") and the clip scan ("clips", "clip GPS") send while
// they work; the page shows it as a count with a progress bar.
#pragma once

#include <cstdint>
#include <string>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

struct ScanProgress {
  std::string stage;  // "photos", "clips" or "clip GPS"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
QW_RECORD(ScanProgress, stage, done, total)

}  // namespace quenwick_lib
