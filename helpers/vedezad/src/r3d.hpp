// RED R3D and Nikon N-RAW clips ("r3d", "nev"), read through RED's SDK (r3d_sdk.hpp): the three
// clip commands of this kind, and the SDK's start, which the version command shares.
//
// Each command answers one reply and leaves frame files or a WAV file it wrote before a failure
// on disk.
#pragma once

#include <cstdint>
#include <string>

#include "r3d_sdk.hpp"
#include "reply.hpp"

namespace quenwick_vedezad {

// RED's SDK for one run of the helper, with its started flag: the SDK starts at most once and the
// dispatcher shuts it down after the command when `ready` is set.
struct Red {
  R3dSdk& sdk;
  bool ready = false;
};

// Starts the SDK with the library folder of `libDir`, unless it has started. On failure `error`
// is "R3D SDK didn't start (status {status}, libraries in {folder}; {version})", the SDK is shut
// down again and the failure isn't remembered.
bool redInit(Red& red, std::string& error);

// One row of the decode mode table: frames are decoded at the smallest of eighth, quarter and
// half resolution whose width still reaches max_px (only the width counts), else at full.
struct R3dDecodeMode {
  std::uint32_t divisor = 1;
  std::uint32_t mode = kR3dFullPremium;
};
R3dDecodeMode r3dDecodeMode(std::uint64_t width, int max_px);

Reply r3dInfo(Red& red, const std::string& clip);
Reply r3dFrames(Red& red, const std::string& clip, int max_px, int count, const std::string& pattern);
Reply r3dAudio(Red& red, const std::string& clip, const std::string& out, double max_seconds);

}  // namespace quenwick_vedezad
