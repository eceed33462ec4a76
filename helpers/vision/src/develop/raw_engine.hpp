// The RAW engine of the development mode: a RAW file opened once and kept, and the camera
// pictures made from it. Files are read with the RAW decoder library's `load` (a Capture One
// EIP unwrapped, an unfinished IIQ repaired in memory; the file itself is never changed), then
// opened and unpacked by LibRaw, which this seam alone includes.
//
// An opened file keeps LibRaw's unpacked RAW and, made at opening, a half-size picture in the
// camera's own linear colours with no white balance, from which drafts and renders up to half
// size are made without LibRaw; larger pictures are demosaiced anew by LibRaw at full size.
// Every picture here is upright (LibRaw's flip applied). Nothing here throws: LibRaw's failures
// and exceptions become texts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "white_balance.hpp"

namespace quenwick_vision::develop {

// Linear camera RGB in 16 bits, 65535 the sensor's white; rows from the top.
struct CameraPicture {
  std::vector<std::uint16_t> rgb;
  std::uint32_t width = 0, height = 0;
};

struct RawFacts {
  std::uint32_t width = 0, height = 0;  // full size, upright
  Vec3 as_shot{1, 1, 1};                // the camera's white-balance multipliers, green 1
  Mat3 xyz_to_camera{};                 // the camera's colour matrix
  Mat3 camera_to_srgb{};                // balanced camera RGB to linear sRGB
};

class RawFile {
 public:
  virtual ~RawFile() = default;
  virtual const RawFacts& facts() const = 0;
  // The half-size picture made at opening, without white balance.
  virtual const CameraPicture& half() const = 0;
  // A picture balanced by `multipliers` (each channel clipped at white), at half or full size,
  // with LibRaw's wavelet noise reduction at `denoise` (0: none).
  virtual std::expected<CameraPicture, std::string> develop(const Vec3& multipliers, bool half, float denoise) = 0;
};

class RawEngine {
 public:
  virtual ~RawEngine() = default;
  // The file opened, unpacked and its half-size picture made, or why not.
  virtual std::expected<std::unique_ptr<RawFile>, std::string> open(const std::string& path) = 0;
};

// The engine on LibRaw.
std::unique_ptr<RawEngine> libraw_engine();

}  // namespace quenwick_vision::develop
