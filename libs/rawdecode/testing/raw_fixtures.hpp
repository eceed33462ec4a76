// Test support: RAW files built byte by byte, so the decoder and the photo reader can be
// tested against LibRaw without sample files: a small CFA DNG from a minimal TIFF writer,
// and Phase One IIQ files, finished or left unfinished as a camera that lost power leaves them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenwick_rawdecode::testing {

// A 64×64 16-bit CFA DNG (RGGB) that LibRaw opens, with these texts in its Make, Model and
// CameraSerialNumber tags (an empty text leaves the tag out).
struct DngTexts {
  std::string make = "Quenwick";
  std::string model = "Test DNG";
  std::string serial = "DNG0042";
};
std::string cfa_dng(const DngTexts& texts = {});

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
