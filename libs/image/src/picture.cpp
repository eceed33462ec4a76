// Decoding by format, and the one conversion every caller wants: a picture file to a JPEG.
#include <algorithm>

#include "codecs.hpp"
#include "quenwick_image/image.hpp"

namespace quenwick_image {
namespace {

std::expected<detail::Decoded, std::string> decode_any(Format format, std::string_view bytes, const DecodeOptions& options) {
  switch (format) {
    case Format::jpeg: return detail::decode_jpeg(bytes, options);
    case Format::png: return detail::decode_png(bytes, options);
    case Format::tiff: return detail::decode_tiff(bytes, options);
    case Format::heif: return detail::decode_heif(bytes, options);
  }
  // Reached only by a value outside the enumerators listed above.
  return std::unexpected(std::string("Unknown picture format."));
}

}  // namespace

std::expected<Picture, std::string> decode(Format format, std::string_view bytes, const DecodeOptions& options) {
  auto d = decode_any(format, bytes, options);
  if (!d) return std::unexpected(d.error());
  // Only the pixels go out; a profile the decoder found is dropped here, whereas to_jpeg passes it
  // on.
  return std::move(d->picture);
}

std::expected<std::string, std::string> to_jpeg(Format format, std::string_view bytes, const JpegOptions& options) {
  // fit is only a hint that lets a decoder shrink early. A 5,000-pixel JPEG with max_side 1,000
  // decodes at 1/4 to 1,250, and the resize below finishes the job.
  auto d = decode_any(format, bytes, {.fit = options.max_side, .max_pixels = options.max_pixels});
  if (!d) return std::unexpected(d.error());
  const std::uint32_t longer = std::max(d->picture.width, d->picture.height);
  if (options.max_side > 0 && longer > options.max_side) d->picture = resize_to_fit(d->picture, options.max_side);
  // A JPEG's profile travels in these segments, as decode_jpeg leaves icc unset; other formats
  // hand theirs over through d->icc. The pixels aren't turned here, so a kept EXIF orientation
  // still applies.
  const std::vector<std::string> segments = format == Format::jpeg ? kept_segments(bytes) : std::vector<std::string>{};
  return encode_jpeg(d->picture, options.quality, segments, d->icc);
}

}  // namespace quenwick_image
