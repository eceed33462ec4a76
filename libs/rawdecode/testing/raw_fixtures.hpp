// Test support: RAW files built byte by byte, so the decoder and the photo reader can be
// tested against LibRaw without sample files: a small CFA DNG from a minimal TIFF writer,
// and Phase One IIQ files, finished or left unfinished as a camera that lost power leaves them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenwick_rawdecode::testing {

// A 16-bit CFA DNG (RGGB) that LibRaw opens and ExifTool reads.
struct Dng {
  // Make, Model and CameraSerialNumber (an empty text leaves the tag out).
  std::string make = "Quenwick";
  std::string model = "Test DNG";
  std::string serial = "DNG0042";
  // The FrameRate tag (51044) of a CinemaDNG frame, as n/1, when not 0: a cinema camera's frame.
  std::int32_t frame_rate = 0;
  std::uint32_t width = 64, height = 64;  // the CFA picture's size, even numbers
  std::uint16_t orientation = 1;          // IFD0's Orientation tag
  // A JPEG preview in a SubIFD (as ExifTool's PreviewImage) of this size in pixels, none when
  // 0, and of exactly `preview_bytes` bytes when that is not 0 (comments pad it).
  std::uint32_t preview_width = 0, preview_height = 0;
  std::size_t preview_bytes = 0;
  std::string preview_jpeg;  // these bytes as the preview, when given (its size as above)
  // An 8-bit RGB thumbnail in IFD0 of this size, the CFA picture then moving to a SubIFD as
  // cameras write it; none when 0.
  std::uint32_t thumb_width = 0, thumb_height = 0;
  // The CFA picture's strip cut to an eighth: LibRaw opens the file but can't decode it.
  bool cut_raw = false;
  // When not 0, the size the CFA picture's directory claims, whatever its strip holds.
  std::uint32_t claimed_side = 0;
  // AsShotNeutral (the camera's neutral, green 1) and ColorMatrix1 (XYZ to camera, rows),
  // written as rationals over 10000, under a D65 calibration illuminant.
  std::array<double, 3> as_shot_neutral{0.5, 1, 0.5};
  std::array<double, 9> color_matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The CFA sample at (x, y) of colour 0 (red), 1 (green) or 2 (blue), RGGB from the top left;
  // when empty, diagonal stripes of 16 greys the same in every colour.
  std::function<std::uint16_t(std::uint32_t x, std::uint32_t y, int colour)> sample;
};
std::string cfa_dng(const Dng& dng = {});

// One Phase One directory entry. A `value` longer than 4 bytes is stored in the file and
// `data` is set to its offset (relative to 8); else `data` is written as given.
struct IiqEntry {
  std::uint32_t tag = 0;
  std::uint32_t type = 4;
  std::uint32_t size = 4;
  std::uint32_t data = 0;
  std::string value;
};

// The entries of a 64×64 IIQ that LibRaw identifies as a Phase One: sizes, format, picture
// data, and the body serial (tag 258) and capture time (tag 274, seconds since 1970).
std::vector<IiqEntry> iiq_entries(const std::string& serial, std::uint32_t capture_seconds);

// The IIQ file: 8 bytes of zeros, "IIII", the magic, the directory pointer, the values and
// picture data, then the directory at the very end. `unfinished` writes 0x0BAD0BAD in place of
// the pointer, as a camera that never finished the file does.
std::string iiq(const std::vector<IiqEntry>& entries, bool unfinished);

// Little-endian 32-bit value as 4 bytes.
std::string le32(std::uint32_t v);

}  // namespace quenwick_rawdecode::testing
