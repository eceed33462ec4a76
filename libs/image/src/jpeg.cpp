// JPEG through TurboJPEG: decoding at a scale that still covers the wanted size, encoding with
// the source's EXIF, XMP and ICC segments, and the frame size read from the markers alone.
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "codecs.hpp"
#include "quenwick_base/page_buffer.hpp"
#include "sources.hpp"

namespace quenwick_image {
namespace detail {
namespace {

// std::unique_ptr calls this only for a non-null handle, so a failed tjInit call needs no special
// handling, and each early return still releases the handle.
struct TjDestroy {
  void operator()(void* h) const { tjDestroy(h); }
};
using Tj = std::unique_ptr<void, TjDestroy>;

// Needs a live handle, since the text belongs to the handle's last failed call. The copy into a
// std::string lets the message outlive the handle, which the callers destroy as they return.
std::string tj_text(tjhandle h) {
  const char* s = tjGetErrorStr2(h);
  return std::string("TurboJPEG: ") + (s && *s ? s : "unknown error");
}

// 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic conditioning) sit inside the frame
// header range but carry no frame size.
bool is_sof(unsigned m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// One segment before the first scan: its marker, where its marker starts, and its length field
// (which counts itself but not the marker).
struct Segment {
  unsigned marker;
  std::uint64_t at;
  std::uint32_t length;
};

// Walks the segments up to the first scan, calling visit(segment) until it answers true.
// Answers whether a visit answered true; errors for a file that isn't a JPEG or is cut.
template <class Visit>
std::expected<bool, std::string> walk(ByteSource& source, Visit visit) {
  unsigned char b[4];
  auto got = source.read_at(0, b, 2);
  if (!got) return std::unexpected(got.error());
  if (*got < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::unexpected(std::string("This isn't a JPEG."));
  std::uint64_t pos = 2;
  // The cap bounds the work on a file made of endless tiny segments or bare markers; reaching it
  // counts as damage.
  for (int segments = 0; segments < 100'000; ++segments) {
    got = source.read_at(pos, b, 1);
    if (!got) return std::unexpected(got.error());
    if (*got < 1 || b[0] != 0xFF) return std::unexpected(std::string("The JPEG's markers are damaged."));
    unsigned marker = 0xFF;
    const std::uint64_t at = pos;
    while (marker == 0xFF) {  // fill bytes before a marker
      got = source.read_at(++pos, b, 1);
      if (!got) return std::unexpected(got.error());
      if (*got < 1) return std::unexpected(std::string("The JPEG ends before its first scan."));
      marker = b[0];
    }
    ++pos;
    // End of image or start of scan: the headers are over without a visit answering true, which is
    // a normal result and not an error.
    if (marker == 0xD9 || marker == 0xDA) return false;
    // FF 00 is an escaped data byte that belongs inside a scan, so meeting it here means the walk
    // is no longer on a marker.
    if (marker == 0x00) return std::unexpected(std::string("The JPEG's markers are damaged."));
    // These markers stand alone with no length field. Reading one would take the next marker's
    // bytes as a length and throw the walk off.
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    got = source.read_at(pos, b, 2);
    if (!got) return std::unexpected(got.error());
    // A short read becomes length 0, so the check below reports it together with impossible
    // lengths.
    const std::uint32_t length = *got < 2 ? 0 : std::uint32_t(b[0]) << 8 | b[1];
    // The length counts its own two bytes, so less than 2 is invalid. The second test means a
    // visit is never given a segment whose data runs past the end of the source.
    if (length < 2 || pos + length > source.size()) return std::unexpected(std::string("The JPEG ends before its first scan."));
    if (visit(Segment{marker, at, length})) return true;
    // pos is still at the length field, which counts itself, so this lands on the next marker.
    pos += length;
  }
  return std::unexpected(std::string("The JPEG's markers are damaged."));
}

// substr clamps to the body's size, so a body shorter than the prefix compares unequal and nothing
// throws.
bool starts_with(std::string_view body, std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; }

// The lengths are spelled out because these identifiers contain NUL bytes, where a view built from
// the bare literal would stop.
constexpr std::string_view kExif("Exif\0\0", 6);
constexpr std::string_view kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kXmpExtension("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr std::string_view kIcc("ICC_PROFILE\0", 12);

// The ICC profile as APP2 chunks: "ICC_PROFILE\0", the chunk's number from 1, the count, data.
std::string icc_segments(std::string_view icc) {
  // A segment's length field holds at most 65,535 and counts itself, which leaves 65,533 bytes.
  // The identifier and the two numbering bytes take 14 of them, so a chunk carries up to 65,519.
  constexpr std::size_t kChunk = 65533 - kIcc.size() - 2;
  // Rounds up: a 70,000-byte profile gives 135,518 / 65,519 = 2 chunks, of 65,519 and 4,481 bytes.
  const std::size_t count = (icc.size() + kChunk - 1) / kChunk;
  // The chunk number and count are one byte each, so a profile needing more than 255 chunks is
  // left out whole.
  if (icc.empty() || count > 255) return {};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view part = icc.substr(i * kChunk, kChunk);
    const std::size_t length = 2 + kIcc.size() + 2 + part.size();
    out += "\xFF\xE2";
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += kIcc;
    out += static_cast<char>(i + 1);
    out += static_cast<char>(count);
    out += part;
  }
  return out;
}

// TurboJPEG's output less its start marker and its JFIF header, ready to follow our segments.
std::string_view after_jfif(std::string_view jpeg) {
  std::string_view rest = jpeg.substr(2);
  if (rest.size() >= 4 && static_cast<unsigned char>(rest[0]) == 0xFF && static_cast<unsigned char>(rest[1]) == 0xE0) {
    std::size_t length = std::size_t(static_cast<unsigned char>(rest[2])) << 8 | static_cast<unsigned char>(rest[3]);
    // The length excludes the two marker bytes, hence the 2: a header of length 16 removes 18
    // bytes. If the length overruns the data, nothing is removed.
    if (2 + length <= rest.size()) rest.remove_prefix(2 + length);
  }
  return rest;
}

// Adobe's CMYK JPEGs store inverted inks; multiplying by K gives the RGB a viewer shows.
void cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, std::vector<std::uint8_t>& rgb) {
  const std::size_t n = cmyk.size() / 4;
  rgb.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned k = cmyk[4 * i + 3];
    // Adding 127 rounds to nearest: an ink of 200 with K 128 gives (25,600 + 127) / 255 = 100. The
    // largest case, 255 with 255, stays at 255 and fits the byte.
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<std::uint8_t>((cmyk[4 * i + c] * k + 127) / 255);
  }
}

}  // namespace

std::expected<Size, std::string> jpeg_size(ByteSource& source) {
  // This error stands unless the visit below replaces it, so it is the answer when the walk
  // reaches the scan without a frame header.
  std::expected<Size, std::string> size = std::unexpected(std::string("The JPEG has no frame header."));
  auto walked = walk(source, [&](const Segment& s) {
    if (!is_sof(s.marker)) return false;
    unsigned char b[5];
    auto got = source.read_at(s.at + 4, b, 5);
    // Two length bytes plus the five read here make 7, the least a usable frame header can claim.
    if (!got || *got < 5 || s.length < 7) {
      size = std::unexpected(std::string("The JPEG's frame header is cut."));
    } else {
      // b[0] is the sample precision; height comes before width in the file. Bytes 0F A0 give 15 ×
      // 256 + 160 = 4,000.
      Size found{std::uint32_t(b[3]) << 8 | b[4], std::uint32_t(b[1]) << 8 | b[2]};
      if (found.width == 0 || found.height == 0)
        size = std::unexpected(std::string("The JPEG's frame header gives no size."));
      else
        size = found;
    }
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return size;
}

std::expected<Decoded, std::string> decode_jpeg(std::string_view bytes, const DecodeOptions& options) {
  Tj tj(tjInitDecompress());
  if (!tj) return std::unexpected(std::string("TurboJPEG: couldn't start the decoder."));
  const auto* buf = reinterpret_cast<const unsigned char*>(bytes.data());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), buf, bytes.size(), &width, &height, &subsamp, &colorspace) != 0)
    return std::unexpected(tj_text(tj.get()));
  if (width <= 0 || height <= 0) return std::unexpected(std::string("TurboJPEG: the picture has no size."));
  // The budget is checked on the full size, before scaling and before the pixel buffer is
  // allocated.
  if (auto ok = within_budget(std::uint64_t(width), std::uint64_t(height), options.max_pixels); !ok)
    return std::unexpected(ok.error());

  // The smallest scale whose longer side still covers `fit`; the factors come largest first.
  tjscalingfactor scale{1, 1};
  if (options.fit > 0) {
    int n = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&n);
    const int longer = std::max(width, height);
    for (int i = 0; factors && i < n; ++i) {
      const tjscalingfactor f = factors[i];
      // Factors above 1 would enlarge the picture, so they are passed over.
      if (f.num > f.denom) continue;
      // TJSCALED rounds up. With a longer side of 4,000 and fit 1,000, 1/4 gives 1,000 and stays
      // in the running, while 1/8 gives 500 and is skipped.
      if (static_cast<std::uint32_t>(TJSCALED(longer, f)) < options.fit) continue;
      // Compares the fractions by cross-multiplying, with no rounding: 1/4 replaces 3/8 because 1
      // × 8 < 3 × 4. If no factor qualifies, scale stays 1/1.
      if (std::int64_t(f.num) * scale.denom < std::int64_t(scale.num) * f.denom) scale = f;
    }
  }
  const int w = TJSCALED(width, scale), h = TJSCALED(height, scale);
  // TurboJPEG doesn't convert CMYK or YCCK to RGB, so these are decoded to four bytes a pixel and
  // converted afterwards.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  std::vector<std::uint8_t> out = quenwick_base::large_page_bytes(std::size_t(w) * std::size_t(h) * (cmyk ? 4 : 3));
  // Warnings (a cut file among them) stop the decode: a half-grey picture is no preview.
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  // The scale isn't passed as such: TurboJPEG derives it from w and h, so they must come from the
  // same TJSCALED as the buffer size. The pitch of 0 means rows without padding.
  if (tjDecompress2(tj.get(), buf, bytes.size(), out.data(), w, 0, h, cmyk ? TJPF_CMYK : TJPF_RGB, flags) != 0)
    return std::unexpected(tj_text(tj.get()));
  Decoded d;
  d.picture.width = static_cast<std::uint32_t>(w);
  d.picture.height = static_cast<std::uint32_t>(h);
  if (cmyk)
    cmyk_to_rgb(out, d.picture.rgb);
  else
    d.picture.rgb = std::move(out);
  return d;
}

}  // namespace detail

// The visit answers false throughout, so the walk goes on to the first scan and segments stay in
// file order. The walk's own error is dropped, which keeps whatever was collected before any
// damage.
std::vector<std::string> kept_segments(std::string_view jpeg) {
  std::vector<std::string> out;
  detail::MemorySource source(jpeg);
  (void)detail::walk(source, [&](const detail::Segment& s) {
    std::string_view body = jpeg.substr(s.at + 4, s.length - 2);
    const bool keep = (s.marker == 0xE1 && (detail::starts_with(body, detail::kExif) || detail::starts_with(body, detail::kXmp) ||
                                            detail::starts_with(body, detail::kXmpExtension))) ||
                      (s.marker == 0xE2 && detail::starts_with(body, detail::kIcc));
    if (keep) out.emplace_back(jpeg.substr(s.at, 2 + s.length));
    return false;
  });
  return out;
}

std::optional<int> exif_orientation(std::string_view jpeg) {
  std::optional<int> found;
  detail::MemorySource source(jpeg);
  (void)detail::walk(source, [&](const detail::Segment& s) {
    if (s.marker != 0xE1) return false;
    std::string_view body = jpeg.substr(s.at + 4, s.length - 2);
    // XMP shares the APP1 marker, so the walk goes on past it. The first Exif segment ends the
    // walk, whether or not it yields an orientation.
    if (!detail::starts_with(body, detail::kExif)) return false;
    std::string_view tiff = body.substr(detail::kExif.size());
    // Eight bytes hold the byte order mark, the magic number and the directory offset, so u32(4)
    // below stays in bounds.
    if (tiff.size() < 8 || (tiff.substr(0, 2) != "II" && tiff.substr(0, 2) != "MM")) return true;
    const bool le = tiff[0] == 'I';
    auto u16 = [&](std::size_t at) -> std::uint32_t {
      const auto a = static_cast<unsigned char>(tiff[at]), b = static_cast<unsigned char>(tiff[at + 1]);
      return le ? a | b << 8 : a << 8 | b;
    };
    auto u32 = [&](std::size_t at) -> std::uint64_t { return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    const std::uint64_t ifd = u32(4);
    // Offsets count from the start of the TIFF data. The sum is 64-bit, so an offset near 4 GiB
    // can't wrap past this test.
    if (ifd + 2 > tiff.size()) return true;
    const std::uint32_t count = u16(ifd);
    // Entries are 12 bytes after a 2-byte count. The bound admits an entry only if it fits whole,
    // so a false count can't lead to reads past the end.
    for (std::uint32_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
      const std::size_t e = ifd + 2 + 12 * i;
      if (u16(e) != 0x0112 || u16(e + 2) != 3) continue;
      // A 16-bit value sits in the first two bytes of the 4-byte value field in either byte order,
      // so u16 is right for both: 00 06 in an "MM" file gives 6.
      const std::uint32_t v = u16(e + 8);
      if (v >= 1 && v <= 8) found = static_cast<int>(v);
      break;
    }
    return true;
  });
  return found;
}

std::expected<std::string, std::string> encode_jpeg(const Picture& picture, int quality, std::span<const std::string> segments,
                                                    std::string_view icc_profile) {
  // Only a Picture knows its buffer's real size, so it is checked here, before view() reduces it
  // to a pointer. Zero sizes pass through to get the other overload's "empty" error.
  if (picture.width != 0 && picture.height != 0 && picture.rgb.size() != std::size_t(picture.width) * picture.height * 3)
    return std::unexpected(std::string("The picture's pixels don't match its size."));
  return encode_jpeg(view(picture), quality, segments, icc_profile);
}

std::expected<std::string, std::string> encode_jpeg(const PixelView& pixels, int quality, std::span<const std::string> segments,
                                                    std::string_view icc_profile) {
  if (pixels.data == nullptr || pixels.width == 0 || pixels.height == 0)
    return std::unexpected(std::string("The picture is empty."));
  if (pixels.width > 65535 || pixels.height > 65535)
    return std::unexpected(std::string("The picture is wider or higher than a JPEG can be (65,535 pixels)."));
  const std::size_t step = pixels.order == PixelOrder::rgb ? 3 : 4;
  // Rows may be padded, so a longer stride is fine: 100 rgbx pixels need at least 400 bytes. The
  // upper limit is there because TurboJPEG takes the stride as an int.
  if (pixels.bytes_per_row < std::size_t(pixels.width) * step || pixels.bytes_per_row > std::size_t(INT_MAX))
    return std::unexpected(std::string("The picture's pixels don't match its size."));
  const int format = pixels.order == PixelOrder::rgb ? TJPF_RGB : pixels.order == PixelOrder::rgbx ? TJPF_RGBX : TJPF_BGRX;
  detail::Tj tj(tjInitCompress());
  if (!tj) return std::unexpected(std::string("TurboJPEG: couldn't start the encoder."));
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int q = std::clamp(quality, 1, 100);
  const int rc = tjCompress2(tj.get(), pixels.data, static_cast<int>(pixels.width), static_cast<int>(pixels.bytes_per_row),
                             static_cast<int>(pixels.height), format, &out, &out_size, TJSAMP_420, q, 0);
  // Takes ownership before rc is looked at, so a buffer TurboJPEG allocated is freed on failure
  // too. encoded only points into it, so each return below copies.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, tjFree);
  if (rc != 0) return std::unexpected(detail::tj_text(tj.get()));
  std::string_view encoded(reinterpret_cast<const char*>(out), out_size);

  bool has_icc = false;
  // Skips the marker and length, four bytes, to reach the identifier. A profile among the segments
  // wins over icc_profile, so the file never gets both.
  for (const auto& s : segments) has_icc = has_icc || (s.size() > 4 && detail::starts_with(std::string_view(s).substr(4), detail::kIcc));
  std::string extra = has_icc ? std::string() : detail::icc_segments(icc_profile);
  if (segments.empty() && extra.empty()) return std::string(encoded);
  // A fresh start marker, then the kept segments, then the profile. The encoder's own start marker
  // and JFIF header are dropped, so EXIF can directly follow the start marker as its standard
  // asks.
  std::string result = "\xFF\xD8";
  for (const auto& s : segments) result += s;
  result += extra;
  result += detail::after_jfif(encoded);
  return result;
}

}  // namespace quenwick_image
