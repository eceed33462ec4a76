// The RED R3D SDK as this helper uses it for RED R3D and Nikon N-RAW clips: exactly the operations
// the R3D commands call, so that the commands (r3d.hpp) are written once against this seam and
// proven against a double.
//
// Three sides implement it: the absent SDK that a build without RED's SDK ships (absent.cpp), the
// tests' double, and the adapter over RED's own SDK (vendor/), compiled only when the build names
// the SDK's folder. Nothing above this seam includes a header of RED's. Every call is made from
// the command's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenwick_vedezad {

// Decode modes, as the four bytes the SDK reads, held as a little-endian 32-bit value.
inline constexpr std::uint32_t kR3dEighthGood = 0x44455247;   // "GRED": eighth resolution, good
inline constexpr std::uint32_t kR3dQuarterGood = 0x44515247;  // "GRQD": quarter resolution, good
inline constexpr std::uint32_t kR3dHalfGood = 0x44485247;     // "GRHD": half resolution, good
inline constexpr std::uint32_t kR3dFullPremium = 0x44465250;  // "PRFD": full resolution, premium
// Pixels of 8 bits per channel in the order blue, green, red, then an unused byte ("8ARB").
inline constexpr std::uint32_t kR3dPixelBgra8 = 0x42524138;

// The SDK's values for the colour space and gamma curve that frames are developed into.
inline constexpr int kR3dColourSpaceRec709 = 1;
inline constexpr int kR3dGammaRec709 = 1;
inline constexpr int kR3dGammaBt1886 = 15;
// Colour science from this version on is RED's IPP2.
inline constexpr int kR3dColourVersionIpp2 = 3;

// The parts of the SDK's image processing settings that the helper reads or sets; an adapter
// keeps everything else of the clip's own settings as the SDK gave them.
struct R3dImageSettings {
  int colour_version = 0;
  int colour_space = 0;
  int gamma_curve = 0;
};

// One decode request: the mode, the pixel type, where the frame goes and how it is developed.
struct R3dDecodeJob {
  std::uint32_t mode = kR3dFullPremium;
  std::uint32_t pixel_type = kR3dPixelBgra8;
  void* buffer = nullptr;  // aligned to 16 bytes
  std::size_t buffer_size = 0;
  R3dImageSettings settings;
};

// One clip, opened from its path; dropping it closes the clip.
class R3dClip {
 public:
  virtual ~R3dClip() = default;

  // 0 when the clip opened, else the SDK's status number; nothing else is asked of a clip that
  // didn't open.
  virtual int status() const = 0;

  virtual std::uint64_t width() const = 0;
  virtual std::uint64_t height() const = 0;
  virtual std::uint64_t frame_count() const = 0;
  virtual float frame_rate() const = 0;

  // One metadata item by key, as text; the text of an item that doesn't exist is empty.
  virtual bool metadata_exists(std::string_view key) const = 0;
  virtual std::string metadata_item(std::string_view key) const = 0;
  // Every item in turn, by index from 0 to metadata_count() - 1.
  virtual std::size_t metadata_count() const = 0;
  virtual std::string metadata_key(std::size_t index) const = 0;
  virtual std::string metadata_value(std::size_t index) const = 0;

  // The timecode of a frame, or none when the clip has none.
  virtual std::optional<std::string> timecode(std::uint64_t frame) const = 0;

  // The number of sound blocks: 0 when the clip carries no sound.
  virtual std::size_t audio_block_count() const = 0;
  virtual std::uint32_t audio_channel_count() const = 0;
  // Sample frames per channel.
  virtual std::uint64_t audio_sample_count() const = 0;
  // Decodes from sample frame `first` at most `count` sample frames into `buffer` (aligned to 512
  // bytes, `size` bytes long); `count` comes back as the sample frames delivered. Each sample is a
  // 32-bit big-endian word, channels interleaved. 0 when it decoded.
  virtual int decode_audio(std::uint64_t first, std::size_t& count, void* buffer, std::size_t size) = 0;

  // The clip's own development settings.
  virtual void default_settings(R3dImageSettings& settings) const = 0;
  // Decodes frame `index` into the job's buffer; 0 when it did.
  virtual int decode_frame(std::uint64_t index, const R3dDecodeJob& job) = 0;
};

class R3dSdk {
 public:
  virtual ~R3dSdk() = default;

  // Starts the SDK with its decoder library from `library_folder`, asking for no optional
  // components (no GPU back ends). 0 means started; any other status is reported with its number.
  virtual int start(const std::string& library_folder) = 0;
  // Shuts the SDK down.
  virtual void finish() = 0;
  virtual std::string version() const = 0;

  // The file type of a clip: kR3dFileNraw, kR3dFileNe, anything else a plain R3D clip.
  virtual int identify(const std::string& path) const = 0;
  // Opens a clip; never null, `status` tells whether it opened.
  virtual std::unique_ptr<R3dClip> open(const std::string& path) = 0;
};

inline constexpr int kR3dFileNraw = 3;
inline constexpr int kR3dFileNe = 4;

}  // namespace quenwick_vedezad
