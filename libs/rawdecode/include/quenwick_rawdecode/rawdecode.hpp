// The program's own RAW still reader: a RAW file (or the RAW inside a Capture One EIP
// package) read into memory, an unfinished Phase One IIQ repaired there, identified by LibRaw
// without decoding, decoded at half size to 8-bit sRGB, or its stored thumbnail taken; and the
// small picture operations its callers need (shrink, rotate, a minimal TIFF).
//
// The file on disk is never changed: the repair of an unfinished IIQ is made in the bytes
// held in memory only. Everything read whole is held to kMaxRawBytes, LibRaw's own limit,
// both by the size the file or package declares and by what is actually read, and a member
// of a package also to eight times the package's own size (16 MiB at the least), so no file,
// nor a ZIP bomb named ".eip", can push the program out of memory. At most two LibRaw decodes run at once in the whole
// process (the decode gate); a third caller waits. Every function may be called from any
// thread; none keeps state but the gate.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// An RGB picture: rows top to bottom, each left to right, red, green, blue, nothing between
// rows. The pictures made here hold exactly width × height × 3 bytes.
struct Rgb8Image {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
};

// A RAW's stored thumbnail: its JPEG bytes unchanged, or an RGB picture already turned upright.
struct JpegThumb {
  std::string bytes;
};
using Thumb = std::variant<JpegThumb, Rgb8Image>;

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

// The picture at half size (a quarter of the pixels), 8-bit sRGB with the camera's white
// balance, upright, after waiting for a place at the decode gate. Errors: "LibRaw: {message}",
// "LibRaw gave a picture of the wrong size.".
std::expected<Rgb8Image, std::string> decode_half(std::string_view bytes);
// The same at full size, for callers that want more pixels than half size gives.
std::expected<Rgb8Image, std::string> decode_full(std::string_view bytes);

// The stored thumbnail (not gated). A JPEG comes as it is stored; an RGB thumbnail is turned
// by `flip` (callers pass RawInfo's, or 0). Errors: "LibRaw: {message}", "The stored thumbnail
// is the wrong size.", "The stored thumbnail is in a form Quenwick can't use.".
std::expected<Thumb, std::string> thumbnail(std::string_view bytes, std::int32_t flip);

// True for the stills that go to this decoder before anything else: extension "iiq" or "eip",
// any case.
bool prefers_decoder(const std::filesystem::path& path);

// A copy no larger than `max_side` on its longer side: with f = ⌈longer / max_side⌉, each
// output pixel is the rounded mean of an f × f block, and the rows and columns left over at
// the right and bottom are dropped (so a 10000 × 1 picture at 100 becomes 100 × 0, empty).
// max_side 0, or a picture that fits, gives an equal copy.
Rgb8Image shrink(const Rgb8Image& image, std::uint32_t max_side);

// The picture turned by LibRaw's flip code: 3 half a turn, 6 a quarter clockwise, 5 a quarter
// counter-clockwise; any other value gives an equal copy.
Rgb8Image rotate(const Rgb8Image& image, std::int32_t flip);

// Writes the picture as a minimal uncompressed little-endian RGB TIFF (142 bytes of header,
// one strip). The file is created new, never through a link and never over anything at the
// path. Errors: the system's text.
std::expected<void, std::string> write_tiff(const Rgb8Image& image, const std::filesystem::path& path);

// The extension of the path's last component, ASCII letters lowered; empty when none.
std::string ext_of(const std::filesystem::path& path);

// A fixed-size text field: the bytes before the first NUL among the first n, invalid UTF-8
// replaced, white space trimmed at both ends.
std::string cstr(const char* field, std::size_t n);

// "LibRaw: " and LibRaw's message for the code.
std::string err_text(int code);

}  // namespace quenwick_rawdecode
