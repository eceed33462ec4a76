// Compares the RAW clip helper's writers with ffmpeg, the tool a user would otherwise run, on the
// same input, in one run, and prints the ratios:
//  - 24 frames of 4096 x 2160 pixels in blue, green, red, unused order (what RED's SDK decodes),
//    bounded to 1024 and written as JPEG: `writeJpeg` for each frame, against one ffmpeg run per
//    frame (`-f rawvideo -pix_fmt bgr0 -s 4096x2160 -i frame.raw -vf scale=1024:-2 out.jpg`), as
//    the helper writes one file per decoded frame.
//  - Minutes of 8-channel 32-bit sound at 48 kHz, read from a file in the chunks RED's SDK decodes
//    (48,000 sample frames) and written through `WavWriter`, against ffmpeg's copy (`-f s32le -ar
//    48000 -ac 8 -i sound.raw -c:a pcm_s32le out.wav`). A WAV file holds at most 4 GiB of samples,
//    46.6 minutes of this sound: the writer stops there as the helper does, so the sound is
//    compared by bytes written per second.
// Both sides read their input from the system's cache (it was just written and synced) and write
// into it, each starting with no dirty pages of the other's.
//
//   bench_vedezad [minutes of sound, default 60] [folder for the files, default $TMPDIR or /tmp]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "jpeg_writer.hpp"
#include "wav_writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint64_t kWidth = 4096;
constexpr std::uint64_t kHeight = 2160;
constexpr int kFrames = 24;
constexpr std::uint32_t kMaxPx = 1024;
constexpr std::uint32_t kChannels = 8;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kChunk = std::size_t{kRate} * kChannels * 4;  // one second, as RED's SDK decodes it

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A picture with detail everywhere: gradients, edges and a little noise, as a real frame has.
std::vector<std::uint8_t> make_frame() {
  std::vector<std::uint8_t> frame(kWidth * kHeight * 4);
  std::uint32_t noise = 12345;
  for (std::uint64_t y = 0; y < kHeight; ++y) {
    for (std::uint64_t x = 0; x < kWidth; ++x) {
      noise = noise * 1664525 + 1013904223;
      std::uint8_t* p = &frame[(y * kWidth + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / kWidth + (noise >> 29));
      p[1] = static_cast<std::uint8_t>((x / 64 + y / 64) % 2 ? 200 : 40);
      p[2] = static_cast<std::uint8_t>(y * 255 / kHeight);
      p[3] = 0;
    }
  }
  return frame;
}

bool write_whole(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::uint64_t repeat) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::uint64_t i = 0; i < repeat && ok; ++i) {
    ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // On the disk before either side is timed, so that neither pays for the input's write-back.
  ok = ok && ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool run_ffmpeg(const std::string& args) {
  return std::system(fmt::format("ffmpeg -v error -nostdin -y {}", args).c_str()) == 0;
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(argc > 2 ? argv[2] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")) /
                        fmt::format("quenwick-bench-vedezad-{}", ::getpid());
  fs::create_directories(root);
  const unsigned cores = std::max(1u, static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)));
  fmt::print("RAW clip helper writers against ffmpeg, {} cores\n", cores);

  // Frames.
  const auto frame = make_frame();
  const fs::path raw = root / "frame.raw";
  if (!write_whole(raw, frame, 1)) {
    fmt::print(stderr, "couldn't write {}\n", raw.string());
    return 1;
  }
  auto start = Clock::now();
  for (int k = 1; k <= kFrames; ++k) {
    const std::string out = (root / fmt::format("ours_{}.jpg", k)).string();
    if (!quenwick_vedezad::writeJpeg(frame.data(), kWidth, kHeight, kWidth * 4, quenwick_vedezad::Layout::bgrx, out,
                                     kMaxPx)) {
      fmt::print(stderr, "writeJpeg failed for {}\n", out);
      return 1;
    }
  }
  const double ours_frames = seconds_since(start);
  start = Clock::now();
  for (int k = 1; k <= kFrames; ++k) {
    if (!run_ffmpeg(fmt::format("-f rawvideo -pix_fmt bgr0 -s {}x{} -i '{}' -vf scale={}:-2 '{}'", kWidth, kHeight,
                                raw.string(), kMaxPx, (root / fmt::format("ffmpeg_{}.jpg", k)).string()))) {
      fmt::print(stderr, "ffmpeg failed on the frames (is it installed? sudo apt install ffmpeg)\n");
      return 1;
    }
  }
  const double ffmpeg_frames = seconds_since(start);
  fmt::print("{} frames {}x{} to {}: writeJpeg {:.2f} s ({} KiB each), ffmpeg {:.2f} s ({} KiB each): {:.1f}x\n",
             kFrames, kWidth, kHeight, kMaxPx, ours_frames, size_of(root / "ours_1.jpg") / 1024, ffmpeg_frames,
             size_of(root / "ffmpeg_1.jpg") / 1024, ffmpeg_frames / ours_frames);
  fs::remove(raw);

  // Sound.
  const auto seconds = static_cast<std::uint64_t>(minutes * 60);
  std::vector<std::uint8_t> chunk(kChunk);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    chunk[i] = static_cast<std::uint8_t>(state);
  }
  const fs::path sound = root / "sound.raw";
  if (!write_whole(sound, chunk, seconds)) {
    fmt::print(stderr, "couldn't write {}\n", sound.string());
    return 1;
  }
  const fs::path ours_wav = root / "ours.wav";
  start = Clock::now();
  {
    const int fd = ::open(sound.c_str(), O_RDONLY | O_CLOEXEC);
    quenwick_vedezad::WavWriter wav;
    if (fd < 0 || !wav.open(ours_wav.string(), kRate, kChannels, 32)) return 1;
    ssize_t n = 0;
    while ((n = ::read(fd, chunk.data(), chunk.size())) > 0 && wav.write(chunk.data(), static_cast<std::size_t>(n))) {
    }
    ::close(fd);
    if (!wav.close()) {
      fmt::print(stderr, "couldn't write {}\n", ours_wav.string());
      return 1;
    }
  }
  const double ours_sound = seconds_since(start);
  const std::uint64_t ours_bytes = size_of(ours_wav);
  fs::remove(ours_wav);
  const fs::path ffmpeg_wav = root / "ffmpeg.wav";
  start = Clock::now();
  if (!run_ffmpeg(fmt::format("-f s32le -ar {} -ac {} -i '{}' -c:a pcm_s32le '{}'", kRate, kChannels, sound.string(),
                              ffmpeg_wav.string()))) {
    fmt::print(stderr, "ffmpeg failed on the sound\n");
    return 1;
  }
  const double ffmpeg_sound = seconds_since(start);
  const std::uint64_t ffmpeg_bytes = size_of(ffmpeg_wav);
  const auto mib_per_s = [](std::uint64_t bytes, double s) { return bytes / s / (1024 * 1024); };
  fmt::print("{:.1f} min of 8-channel sound: WavWriter {:.2f} s for {:.1f} min ({:.0f} MiB/s), ffmpeg {:.2f} s ({:.0f} "
             "MiB/s): {:.2f}x\n",
             minutes, ours_sound, (ours_bytes - quenwick_vedezad::kWavHeaderSize) / double(kChunk) / 60,
             mib_per_s(ours_bytes, ours_sound), ffmpeg_sound, mib_per_s(ffmpeg_bytes, ffmpeg_sound),
             mib_per_s(ours_bytes, ours_sound) / mib_per_s(ffmpeg_bytes, ffmpeg_sound));
  fs::remove_all(root);
  return 0;
}
