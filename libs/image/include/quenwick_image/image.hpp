// The program's own image tool: the size of a picture file from its headers, decoding JPEG
// (TurboJPEG, with scaled DCT decoding), PNG (libpng), TIFF (libtiff) and HEIF (libheif) to
// 8-bit RGB, an area-average resize, and a JPEG encoder that keeps a JPEG's EXIF, XMP and ICC.
//
// What it never does:
//  - It never reads a RAW. Camera RAWs are TIFF- or ISO-BMFF-shaped, so a TIFF is read only
//    when its name says .tif/.tiff and it has no DNGVersion, and a file of any other name only
//    when its first bytes are a JPEG's, a PNG's or a HEIF's. The RAW decoder is elsewhere.
//  - It never allocates what a header claims before checking it: a picture of more than
//    `max_pixels` fails with a text before its pixels are read.
//  - It never enlarges: a resize to a longest side that is already met answers a copy.
//  - It never crashes or aborts on a damaged or cut file: every failure is a text beginning
//    with the name of the decoder that found it ("TurboJPEG: …", "libpng: …").
//  - It never touches a file but to read it: writing results is its callers' business.
// Every function may be called from any number of threads at once; nothing keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick_image {

// 8-bit RGB: rows from top to bottom, each left to right, red, green and blue bytes, nothing
// between rows. `rgb` holds exactly width × height × 3 bytes.
struct Picture {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0, height = 0;
};

struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The byte order of one pixel of 8-bit channels. The fourth byte of rgbx and bgrx is never read.
enum class PixelOrder { rgb, rgbx, bgrx };

// Pixels that their owner holds, read where they are (never copied, never changed): `height` rows
// from top to bottom, `bytes_per_row` apart, each `width` pixels in `order`. Resizing and encoding
// take a picture as a view, so that a decoder's frame in its own layout needs no copy of its own.
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0, height = 0;
  std::size_t bytes_per_row = 0;
  PixelOrder order = PixelOrder::rgb;
};

// A view of the picture's own pixels, valid while the picture is unchanged.
PixelView view(const Picture& picture);

enum class Format { jpeg, png, tiff, heif };

// The JPEG quality used when none is given.
inline constexpr int kDefaultQuality = 88;
// The most pixels a picture may claim: 200 megapixels, 600 MB of RGB.
inline constexpr std::uint64_t kMaxPixels = 200'000'000;

// Which of the formats a file is, by its name and its first bytes (16 are enough): a name
// ending .jpg/.jpeg/.jpe/.jfif, .png, .tif/.tiff, .heic/.heif/.hif/.avif takes that format when
// the bytes agree; any other name is sniffed for JPEG, PNG and HEIF only (never TIFF, the shape
// of most RAWs). Nothing for a RAW, a clip or anything else. A TIFF's DNGVersion is checked
// when it is read.
std::optional<Format> format_of(const std::filesystem::path& name, std::string_view head);

// The pixel size as stored (before any Orientation tag is applied), from the headers only: a
// JPEG's first frame header, a PNG's IHDR, a TIFF's first directory; for a HEIF its primary
// image as `decode` gives it (HEIF's rotation is part of the picture, not a tag).
// Reads no more of the file than the headers. Errors: the system's text, or the decoder's.
std::expected<Size, std::string> read_size(const std::filesystem::path& path);
// The same from the bytes of a picture already read, of a format already known.
std::expected<Size, std::string> read_size(Format format, std::string_view bytes);

struct DecodeOptions {
  // When non-zero, the decoder may hand back a smaller picture whose longer side is still at
  // least `fit` (a JPEG is then decoded at 1/2, 3/8, 1/4 … of its size); never smaller.
  std::uint32_t fit = 0;
  std::uint64_t max_pixels = kMaxPixels;
};

// The picture in `bytes`, as stored: a JPEG's pixels are not turned by its Orientation tag; a
// TIFF's are (its tag lives in no JPEG); HEIF's own rotation and mirroring are applied.
std::expected<Picture, std::string> decode(Format format, std::string_view bytes, const DecodeOptions& options = {});

// A PNG's samples as the file stores them, for callers that convert them by rules of their own:
// palette entries and grey of fewer than 8 bits expanded to 8 bits, a tRNS chunk made an alpha
// channel; no gamma, no colour conversion, no compositing of the alpha.
struct Samples {
  std::uint32_t width = 0, height = 0;
  unsigned channels = 0;           // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha
  unsigned depth = 8;              // bits a sample: 8, or 16 (two bytes, high byte first)
  std::vector<std::uint8_t> data;  // rows from the top, nothing between them
};
// Fails with libpng's text, or the budget's before anything is allocated for the pixels.
std::expected<Samples, std::string> decode_png_samples(std::string_view bytes, std::uint64_t max_pixels = kMaxPixels);

// The picture with its longer side at most `max_side`, the shorter side in proportion
// (rounded, at least 1); each output pixel the exact area-weighted mean of the input pixels it
// covers. A picture that fits already, or a `max_side` of 0, gives an equal copy.
Picture resize_to_fit(const Picture& picture, std::uint32_t max_side);

// The pixels at exactly `size`, each output pixel the exact area-weighted mean of the input pixels
// it covers, as RGB. A side larger than the source's is taken as the source's (nothing is
// enlarged); a side of 0 as 1. An empty view, or one whose rows are shorter than its pixels,
// gives an empty picture.
Picture resize_to(const PixelView& pixels, Size size);

// The picture turned upright by an EXIF Orientation value (1-8); other values: a copy.
Picture orient(const Picture& picture, int orientation);

// The segments of a JPEG that must survive a re-encoding: APP1 EXIF and XMP, APP2 ICC
// profile chunks, each whole (marker, length, body), in file order, up to the first scan.
std::vector<std::string> kept_segments(std::string_view jpeg);

// The Orientation value (1-8) in a JPEG's EXIF segment, read from the segments before its
// first scan (the first 64 KiB or so are enough); nothing when it has none or it is unreadable.
std::optional<int> exif_orientation(std::string_view jpeg);

// A baseline JPEG of the picture at `quality` (1-100, clamped), 4:2:0, with `segments` placed
// right after its start marker (and then no JFIF header of its own). An empty picture is
// refused ("The picture is empty."). A colour profile given as ICC bytes is written as APP2
// chunks when there is no such segment already.
std::expected<std::string, std::string> encode_jpeg(const Picture& picture, int quality,
                                                    std::span<const std::string> segments = {},
                                                    std::string_view icc_profile = {});
// The same from pixels in any order, read where they are; a view whose rows are shorter than its
// pixels is refused ("The picture's pixels don't match its size.").
std::expected<std::string, std::string> encode_jpeg(const PixelView& pixels, int quality,
                                                    std::span<const std::string> segments = {},
                                                    std::string_view icc_profile = {});

struct JpegOptions {
  std::uint32_t max_side = 0;  // 0: the picture's own size
  int quality = kDefaultQuality;
  std::uint64_t max_pixels = kMaxPixels;
};

// A JPEG made from a picture file's bytes: decoded (a JPEG at the smallest scale that still
// covers `max_side`), fitted within `max_side`, encoded at `quality`. A JPEG source keeps its
// EXIF, XMP and ICC segments, and with them its Orientation, as its pixels are not turned; the
// others come out upright, with their colour profile when they carry one.
std::expected<std::string, std::string> to_jpeg(Format format, std::string_view bytes, const JpegOptions& options = {});

}  // namespace quenwick_image
