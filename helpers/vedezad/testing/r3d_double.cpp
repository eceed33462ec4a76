/*
 * Plays back the clips that a test described in `clips`, as if an SDK had decoded them. `open`
 * wraps a copy of the description in a `DoubleClip`, which answers queries from that copy and
 * fills the caller's buffers with computed samples and colours. Each decode call writes its
 * request into the shared `R3dDouble` before it can fail, so the double must outlive its clips.
 * The records have no lock, so decodes must not run at the same time.
 */
#include "r3d_double.hpp"

#include <algorithm>
#include <cstring>

namespace quenwick_vedezad::testing {

namespace {

// A mode not listed counts as full size, so it divides by 1.
std::uint32_t divisor(std::uint32_t mode) {
  switch (mode) {
    case kR3dEighthGood: return 8;
    case kR3dQuarterGood: return 4;
    case kR3dHalfGood: return 2;
    default: return 1;
  }
}

class DoubleClip final : public R3dClip {
 public:
  DoubleClip(R3dDouble& sdk, const R3dDoubleClip& clip) : sdk_(sdk), clip_(clip) {}

  int status() const override { return clip_.status; }
  std::uint64_t width() const override { return clip_.width; }
  std::uint64_t height() const override { return clip_.height; }
  std::uint64_t frame_count() const override { return clip_.frames; }
  float frame_rate() const override { return clip_.fps; }

  bool metadata_exists(std::string_view key) const override { return find(key) != nullptr; }
  // A missing key and an empty value both give an empty string; `metadata_exists` tells them
  // apart.
  std::string metadata_item(std::string_view key) const override {
    const auto* value = find(key);
    return value ? *value : std::string();
  }
  std::size_t metadata_count() const override { return clip_.metadata.size(); }
  std::string metadata_key(std::size_t index) const override { return clip_.metadata.at(index).first; }
  std::string metadata_value(std::size_t index) const override { return clip_.metadata.at(index).second; }

  std::optional<std::string> timecode(std::uint64_t frame) const override {
    return frame == 0 ? clip_.timecode : std::nullopt;
  }

  std::size_t audio_block_count() const override { return clip_.audio_blocks; }
  std::uint32_t audio_channel_count() const override { return clip_.channels; }
  std::uint64_t audio_sample_count() const override { return clip_.samples; }

  int decode_audio(std::uint64_t first, std::size_t& count, void* buffer, std::size_t size) override {
    // Recorded before `count` is cut down below, so a test sees the size that was asked for.
    sdk_.sound_asked.emplace_back(first, count);
    if (reinterpret_cast<std::uintptr_t>(buffer) % 512 != 0) sdk_.misaligned = true;
    if (clip_.sound_fails_from && first >= *clip_.sound_fails_from) return 5;
    // The inner `min` keeps the subtraction from wrapping. With 1000 samples, a read of 256 from
    // 900 gives 100, and one from 1200 gives 0 and still succeeds.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, clip_.samples - std::min(first, clip_.samples)));
    if (count * clip_.channels * 4 > size) return 6;
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t f = 0; f < count; ++f) {
      for (std::uint32_t c = 0; c < clip_.channels; ++c) {
        const std::uint32_t sample = r3dSample(first + f, c);
        // Highest byte first: frame 16, channel 1 is 258, written as 0, 0, 1, 2.
        for (int b = 0; b < 4; ++b) *out++ = static_cast<unsigned char>(sample >> (24 - 8 * b));
      }
    }
    return 0;
  }

  void default_settings(R3dImageSettings& settings) const override {
    settings = {};
    settings.colour_version = clip_.colour_version;
    settings.colour_space = 99;
    settings.gamma_curve = 99;
  }

  int decode_frame(std::uint64_t index, const R3dDecodeJob& job) override {
    sdk_.decoded.push_back(index);
    sdk_.jobs.push_back(job);
    if (reinterpret_cast<std::uintptr_t>(job.buffer) % 16 != 0) sdk_.misaligned = true;
    if (index >= clip_.frames || clip_.bad_frames.contains(index) || job.pixel_type != kR3dPixelBgra8) return 3;
    // Rounds down, so a width of 4100 at an eighth gives 512.
    const std::uint64_t width = clip_.width / divisor(job.mode);
    const std::uint64_t height = clip_.height / divisor(job.mode);
    if (job.buffer == nullptr || job.buffer_size < width * height * 4) return 4;
    const Bgr colour = r3dColour(index);
    auto* out = static_cast<unsigned char*>(job.buffer);
    for (std::uint64_t i = 0; i < width * height; ++i) {
      out[4 * i] = colour.b;
      out[4 * i + 1] = colour.g;
      out[4 * i + 2] = colour.r;
      out[4 * i + 3] = 0;  // never read as alpha
    }
    return 0;
  }

 private:
  const std::string* find(std::string_view key) const {
    // The first match wins when a key repeats; later ones are reached only by index.
    for (const auto& [k, v] : clip_.metadata) {
      if (k == key) return &v;
    }
    return nullptr;
  }

  R3dDouble& sdk_;
  R3dDoubleClip clip_;
};

}  // namespace

int R3dDouble::start(const std::string& library_folder) {
  started_with.push_back(library_folder);
  return start_status;
}

int R3dDouble::identify(const std::string& path) const {
  const auto it = clips.find(path);
  return it == clips.end() ? 0 : it->second.file_type;
}

// Never returns null: an unknown path gives a clip with status 2, so callers have to check
// `status`.
std::unique_ptr<R3dClip> R3dDouble::open(const std::string& path) {
  const auto it = clips.find(path);
  R3dDoubleClip clip;
  if (it == clips.end()) {
    clip.status = 2;
  } else {
    clip = it->second;
  }
  return std::make_unique<DoubleClip>(*this, clip);
}

}  // namespace quenwick_vedezad::testing
