// The program's own RAW still reader: a RAW file (or the RAW inside a Capture One EIP
// package) read into memory, an unfinished Phase One IIQ repaired there, and identified by
// LibRaw without decoding.
//
// The file on disk is never changed: the repair of an unfinished IIQ is made in the bytes
// held in memory only. Everything read whole is held to kMaxRawBytes, LibRaw's own limit,
// both by the size the file or package declares and by what is actually read, so no file
// can push the program out of memory. Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenwick_rawdecode {

// The most bytes a RAW may have: the largest buffer LibRaw opens.
inline constexpr std::uint64_t kMaxRawBytes = 2'147'483'647;

struct RawBytes {
  std::string bytes;     // the whole RAW file, or the RAW member of an EIP package
  bool patched = false;  // the directory pointer of an unfinished IIQ was repaired in these bytes
};

struct RawInfo {
  std::string make, model, lens, serial;  // each empty when LibRaw has none
  std::int32_t flip = 0;                  // LibRaw's orientation code
  std::uint32_t width = 0, height = 0;    // before the flip is applied
};

// The RAW bytes of the file: an ".eip" path (any case) is unwrapped with `eip_raw`, any other
// file read whole. Then, for an unfinished IIQ whose trailing directory is found, the pointer
// at offset 16 is set to the directory's offset - 8 and `patched` is set. Errors: the system's
// text, the texts of `eip_raw`, or the size limit's.
std::expected<RawBytes, std::string> load(const std::filesystem::path& path);

// The RAW member of a Capture One EIP package (a ZIP archive): the member that manifest.xml
// names between <RawPath> and </RawPath> when there is one of that name, else the first member
// (in the archive's order) whose name holds no "/" and doesn't end in ".xml" (any case).
// Errors: "This EIP can't be opened as a Capture One package ({reader's text})."; "This EIP
// holds no raw file."; the reader's text when the member can't be read; the size limit's.
std::expected<std::string, std::string> eip_raw(const std::filesystem::path& path);

// LibRaw's identification of the bytes, or "LibRaw: {its message}".
std::expected<RawInfo, std::string> identify(std::string_view bytes);

// The extension of the path's last component, ASCII letters lowered; empty when none.
std::string ext_of(const std::filesystem::path& path);

// A fixed-size text field: the bytes before the first NUL among the first n, invalid UTF-8
// replaced, white space trimmed at both ends.
std::string cstr(const char* field, std::size_t n);

// "LibRaw: " and LibRaw's message for the code.
std::string err_text(int code);

}  // namespace quenwick_rawdecode
