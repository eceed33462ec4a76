// The Blackmagic RAW SDK as this helper uses it: exactly the operations the BRAW commands call,
// so that the commands (braw.hpp) are written once against this seam and proven against a double.
//
// Three sides implement it: the absent SDK that a build without Blackmagic's SDK ships
// (absent.cpp), the tests' double, and the adapter over Blackmagic's own SDK (vendor/), compiled
// only when the build names the SDK's folder. Nothing above this seam includes a header of
// Blackmagic's.
//
// Every call answers a status, 0 meaning success, and fills what it was asked for. An object
// handed out is owned by the caller's pointer: dropping it releases it, and a call that "gives
// none" leaves the pointer empty. Texts are UTF-8 and may carry a NUL byte that `cfString` cuts
// at. The SDK runs the callback on threads of its own choosing; everything else is called from
// the command's one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quenwick_vedezad {

// The SDK's four-character codes, as 32-bit numbers whose bytes spell the code from the most
// significant byte down.
inline constexpr std::uint32_t kBrawScaleEighth = 0x65697468;   // eith
inline constexpr std::uint32_t kBrawScaleQuarter = 0x71727472;  // qrtr
inline constexpr std::uint32_t kBrawScaleHalf = 0x68616C66;     // half
inline constexpr std::uint32_t kBrawScaleFull = 0x66756C6C;     // full
// 8 bits per channel: red, green, blue, alpha.
inline constexpr std::uint32_t kBrawFormatRgba = 0x72676261;    // rgba
inline constexpr std::uint32_t kBrawGamma = 0x67616D61;         // gama
inline constexpr std::uint32_t kBrawGamut = 0x67616D74;         // gamt

// The SDK's tagged value. `type` says which member holds it.
inline constexpr int kBrawEmpty = 0;
inline constexpr int kBrawU8 = 1;
inline constexpr int kBrawS16 = 2;
inline constexpr int kBrawU16 = 3;
inline constexpr int kBrawS32 = 4;
inline constexpr int kBrawU32 = 5;
inline constexpr int kBrawFloat32 = 6;
inline constexpr int kBrawString = 7;
inline constexpr int kBrawArray = 8;
inline constexpr int kBrawFloat64 = 9;

struct BrawVariant {
  int type = kBrawEmpty;
  std::int64_t integer = 0;  // kBrawU8 to kBrawU32
  double real = 0;           // kBrawFloat32 (the float's exact value) and kBrawFloat64
  std::string text;          // kBrawString
};

class BrawAttributes;

// A read job or a decode-and-process job. Dropping a job that wasn't submitted releases it.
class BrawJob {
 public:
  virtual ~BrawJob() = default;
  // Queues the job. On 0 the job belongs to the SDK from then on: it comes back to the callback,
  // and whoever held it lets go without dropping it (`submitJob`).
  virtual int submit() = 0;
};

// A frame read from the clip, handed to `BrawSdkCallback::read_complete`.
class BrawFrame {
 public:
  virtual ~BrawFrame() = default;
  virtual int set_resource_format(std::uint32_t format) = 0;
  virtual int set_resolution_scale(std::uint32_t scale) = 0;
  // A job that decodes and develops the frame with the clip processing attributes given (no frame
  // processing attributes).
  virtual int decode_and_process_job(BrawAttributes* clip_attributes, std::unique_ptr<BrawJob>& job) = 0;
};

// A developed frame, handed to `BrawSdkCallback::process_complete`; its pixels live as long as it.
class BrawProcessedImage {
 public:
  virtual ~BrawProcessedImage() = default;
  virtual int width(std::uint32_t& width) const = 0;
  virtual int height(std::uint32_t& height) const = 0;
  virtual int resource(const void*& pixels) const = 0;
  virtual int resource_size(std::uint32_t& bytes) const = 0;
};

// What the SDK calls when a job is done. The job comes back to be dropped (released) there; the
// frame and the image are the SDK's and live until the call returns.
class BrawSdkCallback {
 public:
  virtual ~BrawSdkCallback() = default;
  virtual void read_complete(std::unique_ptr<BrawJob> job, int result, BrawFrame* frame) = 0;
  virtual void process_complete(std::unique_ptr<BrawJob> job, int result, BrawProcessedImage* image) = 0;
};

class BrawMetadataIterator {
 public:
  virtual ~BrawMetadataIterator() = default;
  virtual int key(std::optional<std::string>& key) = 0;
  virtual int value(BrawVariant& value) = 0;
  // Moves to the next item; not 0 at the end.
  virtual int next() = 0;
};

// A clip's processing attributes (a copy: setting them changes only how this helper decodes).
class BrawAttributes {
 public:
  virtual ~BrawAttributes() = default;
  // The allowed values of an attribute and whether it is read-only. With `values` null it gives
  // their number in `count`; else it fills `count` variants from `values` on.
  virtual int allowed_values(std::uint32_t attribute, BrawVariant* values, std::uint32_t& count, bool& read_only) = 0;
  virtual int set(std::uint32_t attribute, const BrawVariant& value) = 0;
};

class BrawAudio {
 public:
  virtual ~BrawAudio() = default;
  virtual int bit_depth(std::uint32_t& bits) = 0;
  virtual int channel_count(std::uint32_t& channels) = 0;
  virtual int sample_rate(std::uint32_t& rate) = 0;
  // Sample frames per channel.
  virtual int sample_count(std::uint64_t& frames) = 0;
  // Reads from sample frame `first` at most `max_frames` sample frames into `buffer`
  // (`buffer_size` bytes), answering the sample frames and the bytes read.
  virtual int read(std::uint64_t first, void* buffer, std::uint32_t buffer_size, std::uint32_t max_frames,
                   std::uint32_t& frames_read, std::uint32_t& bytes_read) = 0;
};

class BrawClip {
 public:
  virtual ~BrawClip() = default;
  virtual int width(std::uint32_t& width) = 0;
  virtual int height(std::uint32_t& height) = 0;
  virtual int frame_rate(float& rate) = 0;
  virtual int frame_count(std::uint64_t& frames) = 0;
  virtual int timecode(std::uint64_t frame, std::optional<std::string>& timecode) = 0;
  virtual int camera_type(std::optional<std::string>& type) = 0;
  virtual int metadata(std::unique_ptr<BrawMetadataIterator>& items) = 0;
  virtual int clone_attributes(std::unique_ptr<BrawAttributes>& attributes) = 0;
  virtual int read_job(std::uint64_t frame, std::unique_ptr<BrawJob>& job) = 0;
  // The clip's sound, by the SDK's interface identifier for clip audio.
  virtual int audio(std::unique_ptr<BrawAudio>& audio) = 0;
};

class BrawCodec {
 public:
  virtual ~BrawCodec() = default;
  virtual int open_clip(const std::string& path, std::unique_ptr<BrawClip>& clip) = 0;
  // The callback for every job from now on, or none.
  virtual int set_callback(BrawSdkCallback* callback) = 0;
  // Returns once every submitted job has finished and its callbacks have run.
  virtual int flush() = 0;
};

class BrawFactory {
 public:
  virtual ~BrawFactory() = default;
  virtual int create_codec(std::unique_ptr<BrawCodec>& codec) = 0;
};

class BrawSdk {
 public:
  virtual ~BrawSdk() = default;
  // The factory of the SDK library inside `folder`, or none when the folder holds no library
  // that loads.
  virtual std::unique_ptr<BrawFactory> factory_from(const std::string& folder) = 0;
};

// Submits the job: on success the SDK holds it (and the callback drops it), on failure it is
// dropped here. True when it was submitted.
inline bool submitJob(std::unique_ptr<BrawJob> job) {
  if (job->submit() != 0) return false;
  (void)job.release();
  return true;
}

}  // namespace quenwick_vedezad
