/*
 * Answers the info, frames and audio commands for a clip through RED's SDK. Each command starts
 * the SDK if it isn't running, opens the clip and turns any failure on the way into an error
 * reply. Frames and sound are handed to the shared flows as callbacks that decode into one reused
 * buffer, so what a callback returns holds only until its next call. The SDK's started flag lives
 * in the Red passed in, and a successful start is left for the caller to shut down.
 */
#include "r3d.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <expected>
#include <memory>

#include <fmt/format.h>

#include "flows.hpp"
#include "lib_dir.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/page_buffer.hpp"
#include "text.hpp"

namespace quenwick_vedezad {

namespace {

// Sound is decoded this many sample frames at a time, through one buffer of 4-byte samples.
constexpr std::uint64_t kSoundChunk = 48000;

// Ordered from the smallest resolution to the largest: the search takes the first row that is wide
// enough and falls back to the last, so full resolution must stay at the end.
constexpr std::array<R3dDecodeMode, 4> kDecodeModes = {{
    {8, kR3dEighthGood},
    {4, kR3dQuarterGood},
    {2, kR3dHalfGood},
    {1, kR3dFullPremium},
}};

// The SDK reports a failed open through the clip's status, not through a null pointer. On failure
// the clip is dropped, and so closed, when this returns.
std::expected<std::unique_ptr<R3dClip>, Reply> openClip(Red& red, const std::string& path) {
  auto clip = red.sdk.open(path);
  if (const int status = clip->status(); status != 0) {
    return std::unexpected(fail(fmt::format("R3D SDK couldn't open the clip (status {})", status)));
  }
  return clip;
}

std::expected<std::unique_ptr<R3dClip>, Reply> startAndOpen(Red& red, const std::string& path) {
  std::string error;
  if (!redInit(red, error)) return std::unexpected(fail(error));
  return openClip(red, path);
}

// The item's text; empty when the clip doesn't have it.
std::string item(const R3dClip& clip, std::string_view key) {
  return clip.metadata_exists(key) ? clip.metadata_item(key) : std::string();
}

}  // namespace

// The flag is set only after a successful start, so a second call returns at once after a success
// but tries again after a failure.
bool redInit(Red& red, std::string& error) {
  if (red.ready) return true;
  const std::string folder = libDir();
  const int status = red.sdk.start(folder);
  if (status == 0) {
    red.ready = true;
    return true;
  }
  // The version is read before the SDK is shut down. Since `ready` stays false, the dispatcher
  // won't shut it down a second time.
  error = fmt::format("R3D SDK didn't start (status {}, libraries in {}; {})", status, folder, red.sdk.version());
  red.sdk.finish();
  return false;
}

// The division truncates. For a width of 8192 and an edge of 1025, an eighth gives 1024, which is
// too small, so a quarter with 2048 is chosen. A negative edge counts as 0 and takes the first
// row.
R3dDecodeMode r3dDecodeMode(std::uint64_t width, int max_px) {
  for (const auto& row : kDecodeModes) {
    if (width / row.divisor >= static_cast<std::uint64_t>(std::max(max_px, 0))) return row;
  }
  return kDecodeModes.back();
}

Reply r3dInfo(Red& red, const std::string& path) {
  std::string error;
  if (!redInit(red, error)) return fail(error);
  // The type is asked by path, before the clip is opened, so starting the SDK and opening the clip
  // are separate steps here.
  const int type = red.sdk.identify(path);
  const char* format = type == kR3dFileNraw ? "N-RAW" : type == kR3dFileNe ? "R3D NE" : "R3D";
  auto opened = openClip(red, path);
  if (!opened) return opened.error();
  const R3dClip& clip = **opened;

  Json json;
  json.raw("ok", "true")
      .str("decoder", "R3D SDK " + red.sdk.version())
      .str("format", format)
      .integer("width", clip.width())
      .integer("height", clip.height())
      .integer("frames", clip.frame_count())
      .num("fps", clip.frame_rate());
  const std::string numerator = item(clip, "framerate_numerator");
  const std::string denominator = item(clip, "framerate_denominator");
  // Both halves of the fraction must be there, or neither is written. They go out as numbers, and
  // text without leading digits reads as 0.
  if (!numerator.empty() && !denominator.empty()) {
    json.raw("fpsNum", std::to_string(readLong(numerator))).raw("fpsDen", std::to_string(readLong(denominator)));
  }
  if (const auto timecode = clip.timecode(0)) json.str("timecode", *timecode);
  // The sensor name is compared in lower case, and a clip without one counts as RED.
  json.str("make", quenwick_base::ascii_lower(item(clip, "sensor_name")).find("nikon") != std::string::npos ? "Nikon" : "RED");
  for (const auto& [key, name] : {std::pair{"model", "camera_model"}, {"serial", "camera_pin"}, {"reel", "reel_id"},
                                  {"lens", "lens_name"}, {"localDate", "local_date"}, {"localTime", "local_time"},
                                  {"gmtDate", "gmt_date"}, {"gmtTime", "gmt_time"}}) {
    json.str(key, item(clip, name));
  }
  json.raw("hasAudio", clip.audio_block_count() != 0 ? "true" : "false");
  MetadataMap metadata;
  for (std::size_t i = 0; i < clip.metadata_count(); ++i) {
    // When a key occurs twice the later value wins, so this map can differ from the single items
    // above.
    metadata.insert_or_assign(clip.metadata_key(i), clip.metadata_value(i));
  }
  json.raw("metadata", mapJson(metadata));
  return answer(json);
}

Reply r3dFrames(Red& red, const std::string& path, int max_px, int count, const std::string& pattern) {
  auto opened = startAndOpen(red, path);
  if (!opened) return opened.error();
  R3dClip& clip = **opened;

  const R3dDecodeMode mode = r3dDecodeMode(clip.width(), max_px);
  const std::uint64_t width = clip.width() / mode.divisor;
  const std::uint64_t height = clip.height() / mode.divisor;
  std::uint64_t size = 0;
  // Checked before allocating: a wrapped product would give a buffer smaller than the frame the
  // SDK writes into it.
  if (__builtin_mul_overflow(width, height, &size) || __builtin_mul_overflow(size, 4, &size)) {
    return fail("out of memory");
  }
  // Aligned past the 16 bytes the SDK needs; one that can't be had throws std::bad_alloc, which
  // `run` answers with "out of memory".
  quenwick_base::PageBuffer buffer(size);

  R3dDecodeJob job;
  job.mode = mode.mode;
  job.pixel_type = kR3dPixelBgra8;
  job.buffer = buffer.data();
  job.buffer_size = buffer.size();
  // The clip's own settings come first because they would overwrite the two values set below, and
  // because the gamma curve is chosen by their colour version.
  clip.default_settings(job.settings);
  job.settings.colour_space = kR3dColourSpaceRec709;
  job.settings.gamma_curve =
      job.settings.colour_version >= kR3dColourVersionIpp2 ? kR3dGammaBt1886 : kR3dGammaRec709;

  // Every frame lands in the same buffer, so a view must be used up before the next decode. Rows
  // are packed, 4 bytes a pixel with no padding.
  const FrameDecoder decode = [&](std::uint64_t index) -> std::optional<FrameView> {
    if (clip.decode_frame(index, job) != 0) return std::nullopt;
    return FrameView{buffer.data(), width, height, 4 * width, Layout::bgrx};
  };
  return framesFlow({path, max_px, count, pattern}, clip.frame_count(), decode, "R3D SDK couldn't decode a frame");
}

Reply r3dAudio(Red& red, const std::string& path, const std::string& out, double max_seconds) {
  auto opened = startAndOpen(red, path);
  if (!opened) return opened.error();
  R3dClip& clip = **opened;

  const std::uint32_t channels = clip.audio_channel_count();
  const std::uint64_t sample_frames = clip.audio_sample_count();
  if (channels == 0 || sample_frames == 0) return fail("this clip has no sound");
  std::uint32_t rate = 0;
  if (const std::string text = item(clip, "samplerate"); !text.empty()) {
    // Clamping turns a negative rate into 0, which then takes the default like a missing one, and
    // keeps a huge one from wrapping in the cast.
    rate = static_cast<std::uint32_t>(std::clamp<long long>(readLong(text), 0, UINT32_MAX));
  }
  if (rate == 0) rate = 48000;

  quenwick_base::PageBuffer buffer(std::size_t{channels} * kSoundChunk * 4);  // aligned past 512 bytes, as above
  const SoundReader read = [&](std::uint64_t first, std::uint64_t most) -> std::optional<SoundChunk> {
    // Goes in as the number of sample frames wanted and comes back as the number delivered. It is
    // capped again afterwards so that the swap below can't run past the chunk.
    std::size_t frames = most;
    if (clip.decode_audio(first, frames, buffer.data(), buffer.size()) != 0) return std::nullopt;
    frames = std::min<std::size_t>(frames, most);
    // Decoded big-endian; a WAV file holds little-endian samples.
    auto* words = reinterpret_cast<std::uint32_t*>(buffer.data());
    for (std::size_t i = 0; i < frames * channels; ++i) words[i] = __builtin_bswap32(words[i]);
    return SoundChunk{frames, buffer.data(), frames * channels * 4};
  };
  const SoundFormat format{rate, static_cast<std::uint16_t>(std::min<std::uint32_t>(channels, UINT16_MAX)), 32};
  const auto written =
      writeSound(path, out, format, soundTotal(sample_frames, rate, max_seconds), kSoundChunk, read);
  if (!written) return written.error();
  // A read failure after some sound was written still counts as success, and the reply then gives
  // the shorter length; only a failure before the first sample frame is an error.
  if (written->read_failed && written->frames == 0) return fail("R3D SDK couldn't decode the sound");
  return audioReply(out, channels, rate, written->frames);
}

}  // namespace quenwick_vedezad
