// The format modules of the image tool, as the public functions call them. Each decoder checks
// the claimed size against the budget before it allocates pixels, and answers its own text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quenwick_image/image.hpp"

namespace quenwick_image::detail {

// A picture with the colour profile its file carries (ICC bytes; empty when none).
struct Decoded {
  Picture picture;
  std::string icc;
};

// Reads up to `n` bytes at `offset` into `out`; answers how many were read (0 at the end) or
// the system's text. The headers-only readers walk a file through this.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset, void* out, std::size_t n) = 0;
  virtual std::uint64_t size() const = 0;
};

// "The picture is {w}×{h} pixels, more than …" when w × h exceeds the budget.
std::expected<void, std::string> within_budget(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels);

std::expected<Decoded, std::string> decode_jpeg(std::string_view bytes, const DecodeOptions& options);
std::expected<Decoded, std::string> decode_png(std::string_view bytes, const DecodeOptions& options);
std::expected<Decoded, std::string> decode_tiff(std::string_view bytes, const DecodeOptions& options);
std::expected<Decoded, std::string> decode_heif(std::string_view bytes, const DecodeOptions& options);

std::expected<Size, std::string> jpeg_size(ByteSource& source);
std::expected<Size, std::string> png_size(ByteSource& source);
std::expected<Size, std::string> tiff_size(ByteSource& source);
std::expected<Size, std::string> heif_size(ByteSource& source);

// True when the TIFF's first directory holds DNGVersion (tag 50706): a RAW, never read here.
bool tiff_is_dng(ByteSource& source);

}  // namespace quenwick_image::detail
