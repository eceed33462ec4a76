// Which frames of a clip stand for it: the middles of equal slices, so that a few pictures
// cover the whole clip and none sits on its first or last frame. Frame extraction, ARRI's
// renderer and the RAW clip helper all take their frames at these middles. A plain function.
#pragma once

#include <cstdint>
#include <vector>

namespace quenwick_lib::vedezad {

// With `total` frames and `wanted` pictures: none for a total of 0; else n = `wanted` (1 for 0,
// at most `total`), and frame i of n is floor((i + 0.5) / n × total), rising, each index once.
// 100 and 3 give 16, 50, 83; 2 and 5 give 0, 1; 10 and 0 give 5.
std::vector<std::uint64_t> pick_frames(std::uint64_t total, std::uint64_t wanted);

}  // namespace quenwick_lib::vedezad
