// A stand-in for Blackmagic's SDK in tests: synthetic clips by path, jobs run on a thread of the
// codec's own (as the SDK runs its callbacks), every object it hands out counted until released,
// and what the helper asked for recorded.
//
// Developed frames are one colour per frame in red, green, blue, unused order (`brawColour`);
// sound is a count per sample (`brawSample`) in little-endian words of the clip's bit depth.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "braw_sdk.hpp"

namespace quenwick_vedezad::testing {

struct BrawDoubleAttribute {
  std::vector<BrawVariant> allowed;
  bool read_only = false;
};

struct BrawDoubleAudio {
  std::uint32_t bits = 24;
  std::uint32_t channels = 2;
  std::uint32_t rate = 48000;
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> fails_from;  // a read that starts here or later fails
  bool reports_bytes = true;                // false: reads answer 0 bytes, leaving the count to the caller
};

struct BrawDoubleClip {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  std::uint64_t frames = 0;
  std::optional<std::string> timecode;
  std::optional<std::string> camera_type;
  std::optional<std::vector<std::pair<std::string, BrawVariant>>> metadata;  // none: no iterator
  std::map<std::uint32_t, BrawDoubleAttribute> attributes;
  std::optional<BrawDoubleAudio> audio;   // none: the clip has no audio interface
  std::set<std::uint64_t> bad_reads;      // reading these frames completes with a failure
  std::set<std::uint64_t> short_images;   // these frames develop into one byte too few
  // Frames whose developed image reports another size (width, height) than it holds.
  std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> odd_sizes;
};

inline std::uint32_t brawDivisor(std::uint32_t scale) {
  switch (scale) {
    case kBrawScaleEighth: return 8;
    case kBrawScaleQuarter: return 4;
    case kBrawScaleHalf: return 2;
    default: return 1;
  }
}

struct Rgb {
  std::uint8_t r, g, b;
};
inline Rgb brawColour(std::uint64_t index) {
  return {static_cast<std::uint8_t>(230 - index % 5 * 40), 60, static_cast<std::uint8_t>(30 + index % 7 * 30)};
}

inline std::uint32_t brawSample(std::uint64_t frame, std::uint32_t channel) {
  return static_cast<std::uint32_t>(frame * 8 + channel + 1);
}

class BrawDouble final : public BrawSdk {
 public:
  BrawDouble() = default;
  BrawDouble(const BrawDouble&) = delete;
  BrawDouble& operator=(const BrawDouble&) = delete;

  std::unique_ptr<BrawFactory> factory_from(const std::string& folder) override;

  // Set up by the test.
  std::set<std::string> library_folders;       // folders whose library loads
  std::map<std::string, BrawDoubleClip> clips;  // by path; another path doesn't open
  bool codec_fails = false;

  // Recorded.
  std::vector<std::string> folders_asked;
  std::map<std::uint32_t, std::string> attributes_set;  // attribute → the text of the value set
  std::vector<std::uint32_t> scales;                     // per developed frame
  std::vector<std::uint32_t> formats;
  std::vector<std::uint64_t> reads;  // frame indices of read jobs submitted
  // Every object handed out and not yet released.
  std::atomic<int> live{0};

  // The threads the callbacks ran on.
  std::set<std::thread::id> callback_threads() const;

  // For the double's own objects.
  void note_callback_thread();
  mutable std::mutex mutex;

 private:
  std::set<std::thread::id> callback_threads_;
};

}  // namespace quenwick_vedezad::testing
