/*
 * Runs the two loops that turn a clip into files, with the clip access passed in as callbacks.
 * Frames go from evenly spaced indices through the decoder to numbered JPEG files, and a frame
 * that fails is skipped. Sound is pulled chunk by chunk, from the position reached so far, into
 * one WAV file whose close decides whether the result counts. Both loops compare the output with
 * the clip before opening it.
 */
#include "flows.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "wav_writer.hpp"

namespace quenwick_vedezad {

namespace {

// Whether `path` names the clip's own file: a pattern or an output path that does must never
// truncate the clip it is read from.
bool namesClip(const std::string& path, const std::string& clip) {
  // Device and inode are compared instead of the text, so links and differently spelled paths are
  // caught too. An output that doesn't exist yet fails stat and can't be the clip.
  struct stat out {};
  struct stat in {};
  return ::stat(path.c_str(), &out) == 0 && ::stat(clip.c_str(), &in) == 0 && out.st_dev == in.st_dev &&
         out.st_ino == in.st_ino;
}

}  // namespace

std::string outPath(std::string_view pattern, std::uint64_t n) {
  std::string path(pattern);
  if (const auto at = path.find("{n}"); at != std::string::npos) path.replace(at, 3, std::to_string(n));
  return path;
}

std::vector<std::uint64_t> frameIndices(std::uint64_t frames, std::uint64_t wanted) {
  std::vector<std::uint64_t> indices;
  // An empty clip gives 0 slices, so the division below is never reached.
  const std::uint64_t slices = std::min(frames, wanted);
  for (std::uint64_t i = 0; i < slices; ++i) {
    // For 24 frames and 3 slices: 0.5 / 3 x 24 = 4, then 12 and 20.
    const double middle = (static_cast<double>(i) + 0.5) / static_cast<double>(slices) * static_cast<double>(frames);
    // Huge counts round up as doubles, so the comparison comes before the cast, which is undefined
    // for values beyond 64 bits.
    const std::uint64_t index =
        middle >= static_cast<double>(frames) ? frames - 1 : std::min(static_cast<std::uint64_t>(middle), frames - 1);
    if (indices.empty() || indices.back() != index) indices.push_back(index);
  }
  return indices;
}

Reply framesFlow(const FramesRequest& request, std::uint64_t frame_count, const FrameDecoder& decode,
                 std::string_view no_frame) {
  std::vector<std::string> written;
  std::uint64_t k = 0;
  for (const std::uint64_t index : frameIndices(frame_count, static_cast<std::uint64_t>(request.count))) {
    ++k;
    const auto frame = decode(index);
    if (!frame) continue;
    std::string path = outPath(request.pattern, k);
    if (namesClip(path, request.clip)) continue;
    if (writeJpeg(frame->pixels, frame->width, frame->height, frame->bytes_per_row, frame->layout, path,
                  static_cast<std::uint32_t>(request.max_px))) {
      written.push_back(std::move(path));
    }
  }
  if (written.empty()) return fail(no_frame);
  return framesReply(written);
}

std::uint64_t soundTotal(std::uint64_t sample_frames, std::uint32_t rate, double max_seconds) {
  // Written as a negation so that NaN also means no limit.
  if (!(max_seconds > 0)) return sample_frames;
  const double most = std::floor(static_cast<double>(rate) * max_seconds);
  // 2^64 as a double: at or beyond it there is no limit to speak of.
  if (most >= 18446744073709551616.0) return sample_frames;
  return std::min(sample_frames, static_cast<std::uint64_t>(most));
}

std::expected<SoundWritten, Reply> writeSound(const std::string& clip, const std::string& out,
                                              const SoundFormat& format, std::uint64_t total, std::uint64_t chunk,
                                              const SoundReader& read) {
  const auto cant_write = [&] { return std::unexpected(fail("couldn't write " + out)); };
  // This has to precede the open, which would truncate the clip.
  if (namesClip(out, clip)) return cant_write();
  WavWriter wav;
  if (!wav.open(out, format.rate, format.channels, format.bits)) return cant_write();
  SoundWritten written;
  while (written.frames < total) {
    // The last request is cut to what is left: 100 in chunks of 48 asks for 48, 48 and 4.
    const auto sound = read(written.frames, std::min(chunk, total - written.frames));
    // An empty chunk must end the loop, since it would never advance.
    if (!sound || sound->frames == 0) {
      written.read_failed = true;
      break;
    }
    written.any_read = true;
    // The break doesn't tell a refused write from a failed one; close does that below.
    if (!wav.write(sound->bytes, sound->size)) break;
    written.frames += sound->frames;
  }
  if (!wav.close()) return cant_write();
  return written;
}

Reply audioReply(const std::string& out, std::uint32_t channels, std::uint32_t rate, std::uint64_t frames) {
  return answer(Json()
                    .raw("ok", "true")
                    .str("file", out)
                    .integer("channels", channels)
                    .integer("rate", rate)
                    .num("seconds", static_cast<double>(frames) / static_cast<double>(rate)));
}

}  // namespace quenwick_vedezad
