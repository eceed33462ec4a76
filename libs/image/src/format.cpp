// Which format a file is, and its size from the headers.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "codecs.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"
#include "quenwick_image/image.hpp"
#include "sources.hpp"

namespace quenwick_image {
namespace {

// The text after the last dot, in lower case: "a.b.JPG" gives "jpg". A name without a dot, or
// whose only dot comes first (".jpg"), has no extension and is therefore sniffed by `format_of`.
std::string lower_ext(const std::filesystem::path& name) {
  std::string n = name.filename().string();
  std::size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return quenwick_base::ascii_lower(std::string_view(n).substr(dot + 1));
}

bool is_jpeg(std::string_view h) { return h.size() >= 3 && h.substr(0, 3) == "\xFF\xD8\xFF"; }
bool is_png(std::string_view h) { return h.size() >= 8 && h.substr(0, 8) == "\x89PNG\r\n\x1A\n"; }
bool is_tiff(std::string_view h) {
  // The signatures hold a NUL byte, so their length is given; as plain C strings they would end
  // early. "II" and "MM" are the two byte orders, "*" (42) marks classic TIFF and "+" (43)
  // BigTIFF.
  return h.size() >= 4 && (h.substr(0, 4) == std::string_view("II*\0", 4) || h.substr(0, 4) == std::string_view("MM\0*", 4) ||
                           h.substr(0, 4) == std::string_view("II+\0", 4) || h.substr(0, 4) == std::string_view("MM\0+", 4));
}
// An ISO-BMFF file whose major brand is one of HEIF's (a Canon CR3's "crx " is not).
bool is_heif(std::string_view h) {
  // Twelve bytes cover the box size (0-3), the box type (4-7) and the major brand (8-11). The
  // compatible brands that follow are not looked at.
  if (h.size() < 12 || h.substr(4, 4) != "ftyp") return false;
  static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};
  std::string_view brand = h.substr(8, 4);
  for (auto b : kBrands)
    if (brand == b) return true;
  return false;
}

std::expected<Size, std::string> size_from(Format format, detail::ByteSource& source) {
  switch (format) {
    case Format::jpeg: return detail::jpeg_size(source);
    case Format::png: return detail::png_size(source);
    case Format::heif: return detail::heif_size(source);
    case Format::tiff:
      // Checked before libtiff is asked for a size, so that a DNG named .tif is refused here as
      // well.
      if (detail::tiff_is_dng(source)) return std::unexpected(std::string(detail::kDngIsRaw));
      return detail::tiff_size(source);
  }
  // Reached only by a value outside the enumeration, as each named format returns above.
  return std::unexpected(std::string(detail::kNotAPicture));
}

}  // namespace

std::optional<Format> format_of(const std::filesystem::path& name, std::string_view head) {
  const std::string ext = lower_ext(name);
  // A known extension is binding: when the bytes disagree the answer is nothing, with no sniffing
  // afterwards. A PNG named a.jpg is thus refused.
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return is_jpeg(head) ? std::optional(Format::jpeg) : std::nullopt;
  if (ext == "png") return is_png(head) ? std::optional(Format::png) : std::nullopt;
  if (ext == "tif" || ext == "tiff") return is_tiff(head) ? std::optional(Format::tiff) : std::nullopt;
  if (ext == "heic" || ext == "heif" || ext == "hif" || ext == "avif") return is_heif(head) ? std::optional(Format::heif) : std::nullopt;
  // Other names, and names without an extension, come here. `is_tiff` is left out on purpose,
  // since a TIFF-shaped file named a.NEF must end as nothing.
  if (is_jpeg(head)) return Format::jpeg;
  if (is_png(head)) return Format::png;
  if (is_heif(head)) return Format::heif;
  return std::nullopt;
}

std::expected<Size, std::string> read_size(const std::filesystem::path& path) {
  auto opened = quenwick_base::open_regular(path, true);
  if (!opened) return std::unexpected(opened.error().text);
  // The descriptor still belongs to `opened`, which has to stay alive as long as `source` is read.
  detail::FileSource source(opened->fd.get(), opened->size);
  char head[16] = {};
  auto got = source.read_at(0, head, sizeof head);
  if (!got) return std::unexpected(got.error());
  // Only the bytes really read are passed on, so a file shorter than 16 bytes is judged without
  // the zero padding.
  auto format = format_of(path, std::string_view(head, *got));
  if (!format) return std::unexpected(std::string(detail::kNotAPicture));
  return size_from(*format, source);
}

std::expected<Size, std::string> read_size(Format format, std::string_view bytes) {
  detail::MemorySource source(bytes);
  return size_from(format, source);
}

namespace detail {

std::expected<void, std::string> within_budget(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
  // Each side is at most 32 bits, so the product can't overflow 64.
  if (width * height > max_pixels)
    return std::unexpected(fmt::format("The picture is {}×{} pixels, more than the {} megapixels Quenwick reads.", width, height,
                                       max_pixels / 1'000'000));
  // A picture of exactly `max_pixels` passes.
  return {};
}

std::expected<std::size_t, std::string> FileSource::read_at(std::uint64_t offset, void* out, std::size_t n) {
  std::size_t done = 0;
  // pread may return less than asked, so it is repeated until `n` bytes are there or the file
  // ends. A short count therefore means the end of the file, which callers rely on.
  while (done < n) {
    ssize_t r = ::pread(fd_, static_cast<char*>(out) + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(quenwick_base::os_error(errno));
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

std::expected<std::size_t, std::string> MemorySource::read_at(std::uint64_t offset, void* out, std::size_t n) {
  // This test also keeps the subtraction below from wrapping. With 10 bytes, offset 8 and n 4, two
  // bytes are copied.
  if (offset >= bytes_.size()) return 0;
  std::size_t take = std::min<std::uint64_t>(n, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, take);
  return take;
}

bool tiff_is_dng(ByteSource& source) {
  unsigned char h[8];
  auto got = source.read_at(0, h, 8);
  // An unreadable or cut file answers false, not an error; `size_from` then goes on to
  // `tiff_size`, which gives its own answer.
  if (!got || *got < 8) return false;
  const bool le = h[0] == 'I';
  auto u16 = [le](const unsigned char* p) { return le ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; };
  auto u32 = [le](const unsigned char* p) {
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
              : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
  };
  if (u16(h + 2) != 42) return false;  // BigTIFF: no DNG is one
  const std::uint64_t ifd = u32(h + 4);
  unsigned char count_bytes[2];
  got = source.read_at(ifd, count_bytes, 2);
  if (!got || *got < 2) return false;
  const unsigned count = u16(count_bytes);
  // The count has 16 bits, so a false one costs at most 65535 × 12 = 786,420 bytes.
  std::string entries(std::size_t(count) * 12, '\0');
  got = source.read_at(ifd + 2, entries.data(), entries.size());
  if (!got) return false;
  // Walks only the whole 12-byte entries that were read, so a directory cut short is searched as
  // far as it goes. An entry's tag is its first two bytes.
  for (std::size_t i = 0; i + 12 <= *got; i += 12)
    if (u16(reinterpret_cast<const unsigned char*>(entries.data()) + i) == 50706) return true;
  return false;
}

}  // namespace detail
}  // namespace quenwick_image
