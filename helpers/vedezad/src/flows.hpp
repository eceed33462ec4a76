// The two flows that both clip kinds share: a frames command's frames written as numbered JPEG
// files, and an audio command's sound written into one WAV file. A kind supplies how one frame is
// decoded or one chunk of sound is read; the numbering, the bounds, the writers and the replies
// are here, once.
//
// Neither flow removes a file it wrote before a failure, and neither ever writes over the clip it
// reads.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jpeg_writer.hpp"
#include "reply.hpp"

namespace quenwick_vedezad {

// The path of frame file number n: the first "{n}" of the pattern replaced by n's decimal digits.
// Later "{n}" stay; a pattern without one comes back unchanged.
std::string outPath(std::string_view pattern, std::uint64_t n);

// Frame numbers at the middles of min(frames, wanted) equal slices of a clip of `frames` frames,
// rising, without two equal neighbours: 100 frames and 4 wanted give 12, 37, 62, 87.
std::vector<std::uint64_t> frameIndices(std::uint64_t frames, std::uint64_t wanted);

// One decoded frame, borrowed until the next decode.
struct FrameView {
  const std::uint8_t* pixels = nullptr;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t bytes_per_row = 0;
  Layout layout = Layout::bgrx;
};

struct FramesRequest {
  std::string clip;
  int max_px = 0;  // clamped
  int count = 0;   // clamped
  std::string pattern;
};

// Decodes frame `index`; none when it can't.
using FrameDecoder = std::function<std::optional<FrameView>(std::uint64_t index)>;

// For each of `frameIndices(frame_count, count)`, numbered k = 1, 2, ... by its place in that list
// whether or not it is written: decodes it and writes it with `writeJpeg` to `outPath(pattern, k)`.
// A frame that fails either step is left out without a message. The frames reply of the written
// paths, or the error reply `no_frame` when none was written.
Reply framesFlow(const FramesRequest& request, std::uint64_t frame_count, const FrameDecoder& decode,
                 std::string_view no_frame);

// One chunk of sound read from the clip, ready for the WAV file (little-endian samples).
struct SoundChunk {
  std::uint64_t frames = 0;  // sample frames in it; 0 ends the sound
  const void* bytes = nullptr;
  std::size_t size = 0;
};

// Reads at most `most` sample frames from sample frame `first` on; none when the read failed.
using SoundReader = std::function<std::optional<SoundChunk>(std::uint64_t first, std::uint64_t most)>;

struct SoundFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
};

// How far the sound got.
struct SoundWritten {
  std::uint64_t frames = 0;  // sample frames written
  bool any_read = false;     // some chunk came back with sample frames
  bool read_failed = false;  // a failed read or an empty chunk ended the sound early
};

// The sample frames an audio command reads: all of them, or with `max_seconds` above 0 at most
// rate x max_seconds, truncated (saturating: no limit is too large).
std::uint64_t soundTotal(std::uint64_t sample_frames, std::uint32_t rate, double max_seconds);

// Writes up to `total` sample frames into the WAV file `out`, asking `read` for at most `chunk` at
// a time. A refused write (the WAV size limit) ends the sound as written; a failed write ends it
// and fails the close. The error is the "couldn't write {out}" reply: the file couldn't be made
// (or `out` is the clip itself), a write failed, or closing failed.
std::expected<SoundWritten, Reply> writeSound(const std::string& clip, const std::string& out,
                                              const SoundFormat& format, std::uint64_t total, std::uint64_t chunk,
                                              const SoundReader& read);

// The audio reply: "ok", "file", "channels", "rate", "seconds" (sample frames written / rate).
Reply audioReply(const std::string& out, std::uint32_t channels, std::uint32_t rate, std::uint64_t frames);

}  // namespace quenwick_vedezad
