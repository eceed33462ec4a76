/*
 * Answers for both camera makers' SDKs in a build that has neither, so the commands run the same
 * code and end in an ordinary error reply. The R3D side fails at its start and hands out clips
 * that report the same failure; the Blackmagic side has no factory to give, which stops a command
 * at its first step. Nothing here keeps state.
 */
#include "sdks.hpp"

namespace quenwick_vedezad {

namespace {

// A clip that never opened: the only kind an SDK that never starts hands out.
class ClosedClip final : public R3dClip {
 public:
  int status() const override { return kAbsentR3dStatus; }
  std::uint64_t width() const override { return 0; }
  std::uint64_t height() const override { return 0; }
  std::uint64_t frame_count() const override { return 0; }
  float frame_rate() const override { return 0; }
  bool metadata_exists(std::string_view) const override { return false; }
  std::string metadata_item(std::string_view) const override { return {}; }
  std::size_t metadata_count() const override { return 0; }
  std::string metadata_key(std::size_t) const override { return {}; }
  std::string metadata_value(std::size_t) const override { return {}; }
  std::optional<std::string> timecode(std::uint64_t) const override { return std::nullopt; }
  std::size_t audio_block_count() const override { return 0; }
  std::uint32_t audio_channel_count() const override { return 0; }
  std::uint64_t audio_sample_count() const override { return 0; }
  int decode_audio(std::uint64_t, std::size_t& count, void*, std::size_t) override {
    // The count is zeroed too, so a caller that looks only at it sees that nothing was read.
    count = 0;
    return kAbsentR3dStatus;
  }
  void default_settings(R3dImageSettings&) const override {}
  int decode_frame(std::uint64_t, const R3dDecodeJob&) override { return kAbsentR3dStatus; }
};

class AbsentR3d final : public R3dSdk {
 public:
  int start(const std::string&) override { return kAbsentR3dStatus; }
  void finish() override {}
  std::string version() const override { return std::string(kAbsentR3dVersion); }
  int identify(const std::string&) const override { return 0; }
  // A clip object comes back even here, so the caller can ask for its status without testing for
  // null.
  std::unique_ptr<R3dClip> open(const std::string&) override { return std::make_unique<ClosedClip>(); }
};

class AbsentBraw final : public BrawSdk {
 public:
  // With no factory from either folder, `brawOpen` answers that the library wasn't found.
  std::unique_ptr<BrawFactory> factory_from(const std::string&) override { return nullptr; }
};

}  // namespace

R3dSdk& absentR3d() {
  static AbsentR3d sdk;
  return sdk;
}

BrawSdk& absentBraw() {
  static AbsentBraw sdk;
  return sdk;
}

}  // namespace quenwick_vedezad
