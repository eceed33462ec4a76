// Pictures on the device against the plain way, in one run; prints the ratios.
//
//   bench_sense_pictures [pictures, default 50] [face finds, default 20]
//
// The pictures are 6000 x 4000 JPEGs of a camera's kind (4:2:0, quality 90, with detail
// everywhere) in all eight EXIF orientations. Targets: `open_upright` (which decodes and turns)
// at least 3 x as fast as running `ffmpeg -i photo.jpg -f rawvideo -pix_fmt rgb24 -` per file
// (which only decodes); `quality_of` of the opened pictures in at most a tenth of the opening's
// time; `FaceFinder::find` of a 2048-pixel picture within 1.2 x of its resize and the detector's
// run alone, on a detector of YuNet's shape and about its cost (make_face_models.py).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quenwick_base/files.hpp"
#include "quenwick_image/image.hpp"
#include "quenwick_sense/faces.hpp"
#include "quenwick_sense/quality.hpp"
#include "quenwick_sense/runtime.hpp"
#include "quenwick_sense/upright.hpp"
#include "quenwick_sense/vision.hpp"

namespace {

namespace fs = std::filesystem;
namespace vision = quenwick_sense::vision;
namespace faces = quenwick_sense::faces;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A scene-like picture: broad gradients, fine stripes and a little noise, so that the JPEG holds
// detail across the frame as a camera's does.
quenwick_image::Picture scene(std::uint32_t width, std::uint32_t height) {
  quenwick_image::Picture p{std::vector<std::uint8_t>(std::size_t{width} * height * 3), width, height};
  std::uint32_t state = 2024;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28) - 8;
      const double stripes = 40 * std::sin(x * 0.05) * std::cos(y * 0.031);
      std::uint8_t* px = p.rgb.data() + (std::size_t{y} * width + x) * 3;
      px[0] = static_cast<std::uint8_t>(std::clamp(60 + 120.0 * x / width + stripes + noise, 0.0, 255.0));
      px[1] = static_cast<std::uint8_t>(std::clamp(90 + 100.0 * y / height - stripes + noise, 0.0, 255.0));
      px[2] = static_cast<std::uint8_t>(std::clamp(140 + stripes / 2 + noise, 0.0, 255.0));
    }
  return p;
}

// The JPEG with an EXIF APP1 segment of this orientation after its start marker.
std::string with_orientation(const std::string& jpeg, int orientation) {
  std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18);
  tiff += static_cast<char>(orientation);
  tiff += std::string(7, '\0');
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body +
         jpeg.substr(2);
}

// The bytes ffmpeg writes for the file, or 0 when it fails.
std::size_t ffmpeg_decode(const fs::path& file) {
  const std::string command = "ffmpeg -v error -nostdin -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 -";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  static std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) total += n;
  return ::pclose(pipe) == 0 ? total : 0;
}

int fail(const std::string& text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int finds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  std::string pattern = (fs::temp_directory_path() / "quenwick-bench-pictures-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{work};

  fmt::print("Making {} JPEGs of 6000 x 4000 and the face models...\n", count);
  auto encoded = quenwick_image::encode_jpeg(scene(6000, 4000), 90);
  if (!encoded) return fail(encoded.error());
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(work / fmt::format("photo-{:02}.jpg", i));
    if (auto written = quenwick_base::write_atomic(files.back(), with_orientation(*encoded, i % 8 + 1)); !written)
      return fail(written.error().text);
  }
  const fs::path models = work / "models";
  if (std::system(("/usr/bin/python3 " QUENWICK_BENCH_DIR "/make_face_models.py '" + models.string() + "'").c_str()) != 0)
    return fail("The face models couldn't be made");

  // The plain way: ffmpeg decodes each file to RGB, unturned.
  auto start = Clock::now();
  for (const fs::path& file : files)
    if (ffmpeg_decode(file) != std::size_t{6000} * 4000 * 3) return fail("ffmpeg failed on " + file.string());
  const double ffmpeg_ms = ms_since(start);

  // Ours: each opened upright, then rated.
  double open_ms = 0, quality_ms = 0;
  std::int64_t scores = 0;
  for (const fs::path& file : files) {
    start = Clock::now();
    auto image = vision::open_upright(file);
    open_ms += ms_since(start);
    if (!image) return fail(image.error());
    start = Clock::now();
    scores += vision::quality_of(*image).score;
    quality_ms += ms_since(start);
  }

  // Faces in a 2048 x 1365 picture: the whole find, against the resize and the model run alone.
  vision::set_runtime_path(QUENWICK_BENCH_RUNTIME);
  vision::set_models_dir(models);
  auto finder = faces::FaceFinder::open();
  if (!finder) return fail(finder.error());
  const quenwick_image::Picture face_source = scene(2048, 1365);
  const quenwick_sense::picture::Image picture{2048, 1365, face_source.rgb};
  auto detector = vision::session(models / faces::kDetectorFile, 1);
  if (!detector) return fail(detector.error());
  const std::vector<float> tensor = faces::detector_input(picture).tensor;
  const vision::Input input{"input", {1, 3, 640, 640}, std::span<const float>(tensor)};
  if (!(*finder)->find(picture)) return fail("The face finder failed");
  double find_ms = 0, alone_ms = 0;
  for (int i = 0; i < finds; ++i) {
    start = Clock::now();
    if (!(*finder)->find(picture)) return fail("The face finder failed");
    find_ms += ms_since(start);
    start = Clock::now();
    const auto resized = quenwick_sense::picture::resize(picture, 640, 427);
    if (!(*detector)->run({&input, 1}, faces::detector_outputs()) || resized.rgb.empty()) return fail("The detector failed");
    alone_ms += ms_since(start);
  }

  fmt::print("On {} cores, {} pictures of 6000 x 4000 (mean score {}), {} face finds.\n",
             std::thread::hardware_concurrency(), count, scores / count, finds);
  fmt::print("open_upright {:.1f} ms a picture, ffmpeg {:.1f} ms: {:.2f}x as fast (target at least 3x)\n",
             open_ms / count, ffmpeg_ms / count, ffmpeg_ms / open_ms);
  fmt::print("quality_of {:.1f} ms a picture: {:.3f} of open_upright's time (target at most 0.1)\n", quality_ms / count,
             quality_ms / open_ms);
  fmt::print("FaceFinder::find {:.1f} ms, the resize and the detector's run alone {:.1f} ms: {:.2f}x (target at most 1.2x)\n",
             find_ms / finds, alone_ms / finds, find_ms / alone_ms);
  return 0;
}
