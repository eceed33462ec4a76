// The seam of r3d_sdk.hpp over RED's R3D SDK. Built only against the SDK a build is given; each
// call is the SDK's own call of the same name, with the SDK's statuses passed on as numbers.
#include <R3DSDK.h>

#include <memory>

#include "vendor/vendor_sdks.hpp"

namespace quenwick_vedezad {

namespace {

// Owns one SDK clip for as long as the adapter lives. settings_ links two calls: default_settings
// fills it and decode_frame starts from a copy of it, so default_settings has to be called before
// the first decode.
class RedClip final : public R3dClip {
 public:
  // A file the SDK can't load isn't reported here; the caller learns of it from status().
  explicit RedClip(const std::string& path) : clip_(std::make_unique<R3DSDK::Clip>(path.c_str())) {}

  int status() const override { return static_cast<int>(clip_->Status()); }
  std::uint64_t width() const override { return clip_->Width(); }
  std::uint64_t height() const override { return clip_->Height(); }
  std::uint64_t frame_count() const override { return clip_->VideoFrameCount(); }
  float frame_rate() const override { return clip_->VideoAudioFramerate(); }

  // A string_view need not end in a null character, so the key is copied into a string that does;
  // the copy lives until the call has returned.
  bool metadata_exists(std::string_view key) const override { return clip_->MetadataExists(std::string(key).c_str()); }
  std::string metadata_item(std::string_view key) const override {
    return clip_->MetadataItemAsString(std::string(key).c_str());
  }
  std::size_t metadata_count() const override { return clip_->MetadataCount(); }
  std::string metadata_key(std::size_t index) const override { return clip_->MetadataItemKey(index); }
  std::string metadata_value(std::size_t index) const override { return clip_->MetadataItemAsString(index); }

  std::optional<std::string> timecode(std::uint64_t frame) const override {
    const char* timecode = clip_->Timecode(static_cast<std::size_t>(frame));
    // Building a string from a null pointer is undefined, so a frame without a timecode has to be
    // caught before the copy.
    if (timecode == nullptr) return std::nullopt;
    return std::string(timecode);
  }

  std::size_t audio_block_count() const override {
    // The SDK hands back the block size through this pointer as well; only the count is passed on.
    std::size_t block_size = 0;
    return clip_->AudioBlockCountAndSize(&block_size);
  }
  std::uint32_t audio_channel_count() const override { return static_cast<std::uint32_t>(clip_->AudioChannelCount()); }
  std::uint64_t audio_sample_count() const override { return clip_->AudioSampleCount(); }
  // count is passed on by address, so whatever the SDK writes there reaches the caller.
  int decode_audio(std::uint64_t first, std::size_t& count, void* buffer, std::size_t size) override {
    return static_cast<int>(clip_->DecodeAudio(first, &count, buffer, size));
  }

  void default_settings(R3dImageSettings& settings) const override {
    // The whole set stays in settings_ for decode_frame; only three of its values go out to the
    // caller, as numbers.
    clip_->GetDefaultImageProcessingSettings(settings_);
    settings.colour_version = static_cast<int>(settings_.Version);
    settings.colour_space = static_cast<int>(settings_.ColorSpace);
    settings.gamma_curve = static_cast<int>(settings_.GammaCurve);
  }

  // The clip's own settings as the SDK gave them, with the three the helper sets.
  int decode_frame(std::uint64_t index, const R3dDecodeJob& job) override {
    // A copy, so that one job's colour space and gamma curve don't carry over into the next
    // decode.
    R3DSDK::ImageProcessingSettings settings = settings_;
    settings.ColorSpace = static_cast<decltype(settings.ColorSpace)>(job.settings.colour_space);
    settings.GammaCurve = static_cast<decltype(settings.GammaCurve)>(job.settings.gamma_curve);
    R3DSDK::VideoDecodeJob decode;
    decode.Mode = static_cast<decltype(decode.Mode)>(job.mode);
    decode.PixelType = static_cast<decltype(decode.PixelType)>(job.pixel_type);
    decode.OutputBuffer = job.buffer;
    decode.OutputBufferSize = job.buffer_size;
    // The job only points at the local copy, which is still alive while DecodeVideoFrame runs.
    decode.ImageProcessing = &settings;
    return static_cast<int>(clip_->DecodeVideoFrame(static_cast<std::size_t>(index), decode));
  }

 private:
  std::unique_ptr<R3DSDK::Clip> clip_;
  // Mutable because default_settings is const yet has to keep what the SDK filled in.
  mutable R3DSDK::ImageProcessingSettings settings_;
};

class RedSdk final : public R3dSdk {
 public:
  int start(const std::string& library_folder) override {
    return static_cast<int>(R3DSDK::InitializeSdk(library_folder.c_str(), 0));
  }
  void finish() override { R3DSDK::FinalizeSdk(); }
  // A null version becomes an empty text, as a string can't be built from null.
  std::string version() const override {
    const char* version = R3DSDK::GetSdkVersion();
    return version != nullptr ? version : "";
  }
  int identify(const std::string& path) const override { return static_cast<int>(R3DSDK::IdentifyFile(path.c_str())); }
  std::unique_ptr<R3dClip> open(const std::string& path) override { return std::make_unique<RedClip>(path); }
};

}  // namespace

// The one adapter is made on the first call and shared by each later one. RedSdk has no destructor
// that ends the SDK, so that takes a call to finish().
R3dSdk& vendorR3d() {
  static RedSdk sdk;
  return sdk;
}

}  // namespace quenwick_vedezad
