/*
 * Carries out the info, frames and audio commands on Blackmagic RAW clips. Each one first opens
 * factory, codec and clip in that order through `brawOpen` and stops with its message if one is
 * missing. Info then queries the clip directly, and audio pulls sound through one buffer into a
 * WAV file. Frames go through the SDK's threads: a read job leads to a decode job, whose image is
 * copied into the callback's fields, and a flush must return before the command's thread looks at
 * them.
 */
#include "braw.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "flows.hpp"
#include "lib_dir.hpp"
#include "quenwick_base/ascii.hpp"
#include "text.hpp"

namespace quenwick_vedezad {

const std::string_view kBrawDefaultFolder = QUENWICK_BRAW_DEFAULT_DIR;

namespace {

// The value's type must match the format, as it passes through a variable argument list. Integers
// and "%g" texts are far shorter than the 64 bytes.
std::string printed(const char* format, auto value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Unsets the codec's callback however the command ends, before the callback it points at goes.
struct CallbackSet {
  BrawCodec& codec;
  // The codec is held by reference and must outlive this object, and so must the callback.
  CallbackSet(BrawCodec& codec, BrawSdkCallback& callback) : codec(codec) { codec.set_callback(&callback); }
  CallbackSet(const CallbackSet&) = delete;
  CallbackSet& operator=(const CallbackSet&) = delete;
  ~CallbackSet() { codec.set_callback(nullptr); }
};

}  // namespace

std::string cfString(const std::optional<std::string>& text) {
  if (!text) return {};
  // Without a NUL byte `find` gives npos, and `substr` then takes the whole text.
  return text->substr(0, text->find('\0'));
}

std::string variantText(const BrawVariant& value) {
  switch (value.type) {
    // Each integer is narrowed to the type its tag names before it is printed, so higher bits
    // don't count: 65535 tagged as kBrawS16 prints as -1, tagged as kBrawU16 as 65535.
    case kBrawU8: return printed("%u", unsigned{static_cast<std::uint8_t>(value.integer)});
    case kBrawS16: return printed("%d", int{static_cast<std::int16_t>(value.integer)});
    case kBrawU16: return printed("%u", unsigned{static_cast<std::uint16_t>(value.integer)});
    case kBrawS32: return printed("%d", static_cast<std::int32_t>(value.integer));
    case kBrawU32: return printed("%u", static_cast<std::uint32_t>(value.integer));
    case kBrawFloat32:
    // "%g" keeps six significant digits, which hides the rounding of a float: 172.8f prints as
    // 172.8.
    case kBrawFloat64: return printed("%g", value.real);
    case kBrawString: return cfString(value.text);
    default: return {};
  }
}

std::unique_ptr<BrawFactory> brawFactory(BrawSdk& sdk, std::string_view default_folder) {
  auto factory = sdk.factory_from(libDir());
  if (!factory && !default_folder.empty()) factory = sdk.factory_from(std::string(default_folder));
  return factory;
}

bool brawOpen(BrawSdk& sdk, Braw& braw, const std::string& path, std::string& error) {
  braw.factory = brawFactory(sdk);
  if (!braw.factory) {
    error = "Blackmagic RAW library not found";
    return false;
  }
  // A status of 0 with an empty pointer counts as a failure as well, here and for the clip, so
  // callers can use both without another test once this returns true.
  if (braw.factory->create_codec(braw.codec) != 0 || !braw.codec) {
    error = "Blackmagic RAW codec didn't start";
    return false;
  }
  if (braw.codec->open_clip(path, braw.clip) != 0 || !braw.clip) {
    error = "Blackmagic RAW couldn't open the clip";
    return false;
  }
  return true;
}

std::uint32_t brawScale(std::uint32_t width, int max_px) {
  // The division rounds down, and the comparison is signed in 64 bits so that no value of `max_px`
  // wraps. For a width of 6144 an eighth is 768, which reaches 768 but not 769; 769 then takes the
  // quarter, 1536.
  const auto reaches = [&](std::uint32_t divisor) { return std::int64_t{width / divisor} >= max_px; };
  if (reaches(8)) return kBrawScaleEighth;
  if (reaches(4)) return kBrawScaleQuarter;
  if (reaches(2)) return kBrawScaleHalf;
  return kBrawScaleFull;
}

void preferAttribute(BrawAttributes& attributes, std::uint32_t attribute, std::initializer_list<std::string_view> words) {
  std::uint32_t count = 0;
  bool read_only = true;
  // The first call passes no array and learns only the number of values, which sizes the array for
  // the second.
  if (attributes.allowed_values(attribute, nullptr, count, read_only) != 0 || count == 0 || read_only) return;
  std::vector<BrawVariant> values(count);
  if (attributes.allowed_values(attribute, values.data(), count, read_only) != 0) return;
  // The second call may report fewer values than the first. A larger number is held to the array's
  // size, since growing it would only add empty variants.
  values.resize(std::min<std::size_t>(count, values.size()));
  // The words are the outer loop, so an earlier word wins over an earlier place in the list: with
  // "video" before "709", a list of "REC.709" and "Design Video" gives the latter. Words must be
  // passed in lower case, as only the values are lowered.
  for (const std::string_view word : words) {
    for (const BrawVariant& value : values) {
      if (value.type != kBrawString) continue;
      if (quenwick_base::ascii_lower(cfString(value.text)).find(word) != std::string::npos) {
        attributes.set(attribute, value);
        return;
      }
    }
  }
}

void BrawCallback::read_complete([[maybe_unused]] std::unique_ptr<BrawJob> job, int result, BrawFrame* frame) {
  // Returning here leaves `done` false, which is how the waiting command learns that the frame was
  // dropped.
  if (result != 0 || frame == nullptr) return;
  // The format goes with `process_complete`, which counts 4 bytes a pixel. Both settings are made
  // on the frame before its decode job is created.
  frame->set_resource_format(kBrawFormatRgba);
  frame->set_resolution_scale(scale);
  std::unique_ptr<BrawJob> process;
  // The decode job is submitted while the read callback is still running, so one flush covers both
  // stages. Without attributes a null pointer is passed.
  if (frame->decode_and_process_job(attributes.get(), process) == 0 && process) submitJob(std::move(process));
  // The read job, and a decode job that wasn't submitted, are released as they go out of scope.
}

void BrawCallback::process_complete([[maybe_unused]] std::unique_ptr<BrawJob> job, int result,
                                    BrawProcessedImage* image) {
  // The job is released as it goes out of scope, whatever came of it.
  if (result != 0 || image == nullptr) return;
  const void* resource = nullptr;
  std::uint32_t size = 0;
  if (image->width(width) != 0 || image->height(height) != 0 || image->resource(resource) != 0 ||
      resource == nullptr || image->resource_size(size) != 0) {
    return;
  }
  // In 64 bits: a size that overflows 32 bits must never pass for a small one.
  std::uint64_t needed = 0;
  // The product of two 32-bit sizes fits in 64 bits, so only the step by 4 needs the overflow
  // check. A 320 x 180 image needs 230400 bytes and is left out with one byte fewer; a larger
  // buffer is accepted and its tail ignored.
  if (__builtin_mul_overflow(std::uint64_t{width} * height, 4, &needed) || size < needed) return;
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(resource);
    // The bytes must be copied now, because the image's pixels go when this call returns. `done`
    // is set after the copy, so an allocation that fails leaves it false.
    pixels.assign(bytes, bytes + needed);
    done = true;
  } catch (const std::bad_alloc&) {
    // On the SDK's thread nothing may escape: the frame is left out.
  }
}

// Only a failed opening makes this an error. After that a number the SDK doesn't give becomes 0,
// and a missing timecode or camera type leaves its key out.
Reply brawInfo(BrawSdk& sdk, const std::string& path) {
  Braw braw;
  std::string error;
  if (!brawOpen(sdk, braw, path, error)) return fail(error);
  BrawClip& clip = *braw.clip;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float rate = 0;
  std::uint64_t frames = 0;
  if (clip.width(width) != 0) width = 0;
  if (clip.height(height) != 0) height = 0;
  if (clip.frame_rate(rate) != 0) rate = 0;
  if (clip.frame_count(frames) != 0) frames = 0;
  Json json;
  json.raw("ok", "true")
      .str("decoder", "Blackmagic RAW SDK")
      .str("format", "BRAW")
      .integer("width", width)
      .integer("height", height)
      .integer("frames", frames)
      .num("fps", rate);
  if (std::optional<std::string> timecode; clip.timecode(0, timecode) == 0 && timecode) {
    json.str("timecode", cfString(timecode));
  }
  if (std::optional<std::string> type; clip.camera_type(type) == 0 && type) json.str("model", cfString(type));
  json.str("make", "Blackmagic Design");

  MetadataMap metadata;
  if (std::unique_ptr<BrawMetadataIterator> items; clip.metadata(items) == 0 && items) {
    // The iterator already stands on the first item, so it is read before the first `next`. An
    // item whose key or value can't be read is skipped and the walk goes on.
    do {
      std::optional<std::string> key;
      BrawVariant value;
      if (items->key(key) == 0 && key && items->value(value) == 0) {
        // A later item replaces an earlier one of the same key: "iso" 800 followed by "iso" 1600
        // leaves 1600.
        metadata.insert_or_assign(cfString(key), variantText(value));
      }
    } while (items->next() == 0);
  }
  json.raw("metadata", mapJson(metadata));

  bool has_audio = false;
  if (std::unique_ptr<BrawAudio> audio; clip.audio(audio) == 0 && audio) {
    std::uint64_t samples = 0;
    // A clip may offer the sound interface and still hold no samples; that counts as having no
    // audio.
    has_audio = audio->sample_count(samples) == 0 && samples > 0;
  }
  json.raw("hasAudio", has_audio ? "true" : "false");
  return answer(json);
}

Reply brawFrames(BrawSdk& sdk, const std::string& path, int max_px, int count, const std::string& pattern) {
  Braw braw;
  std::string error;
  if (!brawOpen(sdk, braw, path, error)) return fail(error);
  BrawClip& clip = *braw.clip;
  std::uint32_t width = 0;
  std::uint64_t frames = 0;
  if (clip.width(width) != 0) width = 0;
  if (clip.frame_count(frames) != 0) frames = 0;

  BrawCallback callback;
  callback.scale = brawScale(width, max_px);
  if (clip.clone_attributes(callback.attributes) == 0 && callback.attributes) {
    preferAttribute(*callback.attributes, kBrawGamma, {"extended video", "video", "709"});
    preferAttribute(*callback.attributes, kBrawGamut, {"709"});
  } else {
    // A failed call may still have filled the pointer, and the frames must then be decoded without
    // attributes.
    callback.attributes.reset();
  }
  // Declared after `braw` and `callback`, so it is destroyed before them and unsets the callback
  // while both still exist.
  const CallbackSet set(*braw.codec, callback);

  // One frame in flight at a time: its read job, then the flush that returns once the frame has
  // been developed (or dropped) on the SDK's threads.
  const FrameDecoder decode = [&](std::uint64_t index) -> std::optional<FrameView> {
    // Without this reset a dropped frame would pass off the pixels of the one before it as its
    // own.
    callback.done = false;
    if (std::unique_ptr<BrawJob> read; clip.read_job(index, read) == 0 && read) submitJob(std::move(read));
    braw.codec->flush();
    if (!callback.done) return std::nullopt;
    // The view points into the callback's buffer and holds only until the next decode. Its size is
    // the one the image reported, already scaled; at a width of 768 a row is 3072 bytes.
    return FrameView{callback.pixels.data(), callback.width, callback.height, std::uint64_t{4} * callback.width,
                     Layout::rgbx};
  };
  return framesFlow({path, max_px, count, pattern}, frames, decode, "Blackmagic RAW couldn't decode a frame");
}

Reply brawAudio(BrawSdk& sdk, const std::string& path, const std::string& out, double max_seconds) {
  Braw braw;
  std::string error;
  if (!brawOpen(sdk, braw, path, error)) return fail(error);
  std::unique_ptr<BrawAudio> audio;
  if (braw.clip->audio(audio) != 0 || !audio) return fail("this clip has no sound");

  std::uint32_t bits = 0;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  std::uint64_t samples = 0;
  if (audio->bit_depth(bits) != 0) bits = 0;
  if (audio->channel_count(channels) != 0) channels = 0;
  if (audio->sample_rate(rate) != 0) rate = 0;
  if (audio->sample_count(samples) != 0) samples = 0;
  // A value the SDK didn't give was set to 0 above, so it is refused here together with depths
  // other than 16, 24 and 32 bits.
  if (channels == 0 || rate == 0 || samples == 0 || (bits != 16 && bits != 24 && bits != 32)) {
    return fail("this clip has no readable sound");
  }

  // One second of sound at a time, through one buffer.
  const std::uint64_t frame_bytes = std::uint64_t{bits / 8} * channels;
  std::uint64_t second = 0;
  if (__builtin_mul_overflow(frame_bytes, std::uint64_t{rate}, &second) || second > SIZE_MAX) {
    return fail("out of memory");
  }
  std::vector<std::uint8_t> buffer(second);
  // The SDK takes the buffer's size as a 32-bit number, so no more than that much of a larger
  // buffer is offered.
  const auto buffer_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), UINT32_MAX));
  const SoundReader read = [&](std::uint64_t first, std::uint64_t most) -> std::optional<SoundChunk> {
    std::uint32_t frames_read = 0;
    std::uint32_t bytes_read = 0;
    const auto ask = static_cast<std::uint32_t>(std::min<std::uint64_t>(most, UINT32_MAX));
    // A read that succeeds but brings no sample frames is answered like a failed one.
    if (audio->read(first, buffer.data(), buffer_size, ask, frames_read, bytes_read) != 0 || frames_read == 0) {
      return std::nullopt;
    }
    // The SDK's counts are held to what was asked and to the buffer, so a chunk can't reach past
    // its end. When no byte count is reported it is worked out: 501 frames of 6 bytes give 3006.
    const std::uint64_t frames = std::min<std::uint64_t>(frames_read, ask);
    const std::uint64_t bytes = bytes_read != 0 ? bytes_read : frames * frame_bytes;
    return SoundChunk{frames, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffer_size))};
  };
  const SoundFormat format{rate, static_cast<std::uint16_t>(std::min<std::uint32_t>(channels, UINT16_MAX)),
                           static_cast<std::uint16_t>(bits)};
  const auto written = writeSound(path, out, format, soundTotal(samples, rate, max_seconds), rate, read);
  if (!written) return written.error();
  // Only a sound of which nothing was read is an error. If a later read fails, the reply gives the
  // length that was written.
  if (!written->any_read) return fail("Blackmagic RAW couldn't read the sound");
  return audioReply(out, channels, rate, written->frames);
}

}  // namespace quenwick_vedezad
