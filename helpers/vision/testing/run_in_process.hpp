// Test support: one command line of the helper run in the test's own process on the engines
// given, with what it wrote to standard output and standard error; and the pictures the tests
// read, written by the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "captured.hpp"
#include "program.hpp"
#include "quenwick_image/image.hpp"
#include "temp_dir.hpp"

namespace quenwick_vision::testing {

using Ran = quenwick_base::testing::Captured;

inline Ran runInProcess(std::vector<std::string> args, const Engines& engines) {
  args.insert(args.begin(), "quenwick-vision");
  return quenwick_base::testing::captured([&](std::FILE* out, std::FILE* err) { return run(args, engines, out, err); });
}

// A picture of one grey.
inline quenwick_image::Picture flat(std::uint32_t width, std::uint32_t height, std::uint8_t grey = 128) {
  return quenwick_image::Picture{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, grey), width, height};
}

// An EXIF segment (APP1) that holds only an Orientation tag.
inline std::string orientation_segment(int orientation) {
  std::string tiff("MM\0\x2A\0\0\0\x08", 8);
  tiff += std::string("\0\x01", 2);                                       // one entry
  tiff += std::string("\x01\x12\0\x03\0\0\0\x01", 8);                     // Orientation, SHORT, 1
  tiff += std::string("\0", 1) + static_cast<char>(orientation) + std::string("\0\0", 2);
  tiff += std::string("\0\0\0\0", 4);                                     // no next directory
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const std::size_t length = body.size() + 2;
  return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + body;
}

// Writes the picture as a JPEG, with these segments after its start marker.
inline std::filesystem::path write_jpeg(const std::filesystem::path& path, const quenwick_image::Picture& picture,
                                        const std::vector<std::string>& segments = {}) {
  auto jpeg = quenwick_image::encode_jpeg(picture, 92, segments);
  quenwick_base::testing::write_file(path, jpeg ? *jpeg : std::string());
  return path;
}

// The portrait that scripts/deps.sh unpacks from Debian's python3-skimage (the astronaut of its
// data folder, a public-domain photograph); empty when it isn't there.
inline std::filesystem::path portrait() {
  std::filesystem::path p(QUENWICK_PORTRAIT);
  return std::filesystem::exists(p) ? p : std::filesystem::path();
}
inline constexpr const char* kNoPortrait = "the portrait fixture is missing: run scripts/deps.sh";

}  // namespace quenwick_vision::testing
