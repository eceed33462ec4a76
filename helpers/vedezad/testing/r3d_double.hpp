// A stand-in for RED's SDK in tests: synthetic clips by path, with every request recorded.
//
// Frames are filled with one colour per frame in blue, green, red, unused order; sound is a count
// per sample as 32-bit big-endian words (see `r3dSample`), so a test can tell each sample frame
// and channel apart in the WAV file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "r3d_sdk.hpp"

namespace quenwick_vedezad::testing {

struct R3dDoubleClip {
  int status = 0;  // what `status` answers; not 0: the clip didn't open
  int file_type = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t frames = 0;
  float fps = 0;
  std::vector<std::pair<std::string, std::string>> metadata;  // in item order; a key may repeat
  std::optional<std::string> timecode;
  int colour_version = 3;
  std::set<std::uint64_t> bad_frames;  // decoding these fails
  std::size_t audio_blocks = 0;
  std::uint32_t channels = 0;
  std::uint64_t samples = 0;  // sample frames per channel
  // Sound decoding fails for a chunk that starts here or later.
  std::optional<std::uint64_t> sound_fails_from;
};

// The sample of sample frame `frame` and channel `channel`.
inline std::uint32_t r3dSample(std::uint64_t frame, std::uint32_t channel) {
  return static_cast<std::uint32_t>(frame * 16 + channel + 1);
}

// The colour of decoded frame `index`: blue, green, red.
struct Bgr {
  std::uint8_t b, g, r;
};
inline Bgr r3dColour(std::uint64_t index) {
  return {static_cast<std::uint8_t>(40 + index % 7 * 30), 90, static_cast<std::uint8_t>(250 - index % 5 * 40)};
}

class R3dDouble final : public R3dSdk {
 public:
  int start(const std::string& library_folder) override;
  void finish() override { ++finished; }
  std::string version() const override { return sdk_version; }
  int identify(const std::string& path) const override;
  std::unique_ptr<R3dClip> open(const std::string& path) override;

  // Set up by the test.
  std::map<std::string, R3dDoubleClip> clips;  // by path; another path doesn't open (status 2)
  int start_status = 0;
  std::string sdk_version = "8.6.0 test double";

  // Recorded.
  std::vector<std::string> started_with;
  int finished = 0;
  std::vector<std::uint64_t> decoded;  // frame indices asked for, in order
  std::vector<R3dDecodeJob> jobs;      // the job of each decode
  std::vector<std::pair<std::uint64_t, std::size_t>> sound_asked;  // (first, count) of each decode
  bool misaligned = false;  // a buffer wasn't aligned as the SDK needs
};

}  // namespace quenwick_vedezad::testing
