/*
 * Turns picture files into JPEG bytes, puts them in place, and reads a file's size and
 * orientation. The format is settled from the name and first bytes before the whole file is read,
 * so a refused file costs one short read; then come the full read, the conversion and, for
 * `to_jpeg` and `shrink_in_place`, an atomic write. Errors end as nothing, false, (0, 0) or an
 * untouched file, without their texts. No state is kept between calls.
 */
#include "lib/previews/img.hpp"

#include <algorithm>

#include "quenwick_image/image.hpp"

namespace quenwick_lib::img {
namespace {

namespace image = quenwick_image;

// The first bytes of a file, at most `n`; empty when it can't be read.
std::string head_of(const std::filesystem::path& path, std::size_t n) { return quenwick_base::read_head(path, n).value_or(std::string()); }

// What the image tool reads the file as, from its name and first bytes: a RAW is never read
// whole only to be refused.
std::optional<image::Format> format_of(const std::filesystem::path& path) { return image::format_of(path, head_of(path, 16)); }

std::optional<std::string> read_whole(quenwick_base::Files& files, const std::filesystem::path& path) {
  auto bytes = files.read_file(path, {.limit = kMaxPictureBytes});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A missing `longest` becomes 0, which stands for no limit on the side.
std::optional<std::string> convert(image::Format format, std::string_view bytes, std::optional<std::uint32_t> longest,
                                   std::optional<int> quality) {
  auto jpeg = image::to_jpeg(format, bytes, {.max_side = longest.value_or(0), .quality = quality.value_or(image::kDefaultQuality)});
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

}  // namespace

std::optional<std::string> jpeg_of(quenwick_base::Files& files, const std::filesystem::path& source, std::optional<std::uint32_t> longest,
                                   std::optional<int> quality) {
  const auto format = format_of(source);
  if (!format) return std::nullopt;
  auto bytes = read_whole(files, source);
  if (!bytes) return std::nullopt;
  return convert(*format, *bytes, longest, quality);
}

bool to_jpeg(quenwick_base::Files& files, const std::filesystem::path& source, const std::filesystem::path& destination,
             std::optional<std::uint32_t> longest, std::optional<int> quality) {
  auto jpeg = jpeg_of(files, source, longest, quality);
  return jpeg && files.write_atomic(destination, *jpeg, {.create_folders = false}).has_value();
}

std::pair<std::uint32_t, std::uint32_t> size(const std::filesystem::path& path) {
  auto s = image::read_size(path);
  if (!s) return {0, 0};
  return {s->width, s->height};
}

std::optional<int> orientation(const std::filesystem::path& path) {
  // A JPEG segment can't exceed 64 KiB and EXIF stands near the start, so this much normally
  // covers it.
  const std::string head = head_of(path, 128 * 1024);
  if (image::format_of(path, head) != image::Format::jpeg) return std::nullopt;
  return image::exif_orientation(head);
}

void shrink_in_place(quenwick_base::Files& files, const std::vector<std::filesystem::path>& paths, std::uint32_t longest,
                     std::optional<int> quality) {
  // With 0 every readable picture would count as too large and be encoded again without getting
  // smaller.
  if (longest == 0) return;
  for (const auto& path : paths) {
    auto [w, h] = size(path);
    // An unreadable file measures (0, 0) and is skipped here too. At 1024 a 1024x768 picture
    // stays; at 1023 it becomes 1023x767.
    if (std::max(w, h) <= longest || format_of(path) != image::Format::jpeg) continue;
    auto bytes = read_whole(files, path);
    if (!bytes) continue;
    if (auto jpeg = convert(image::Format::jpeg, *bytes, longest, quality)) (void)files.write_atomic(path, *jpeg, {.create_folders = false});
  }
}

}  // namespace quenwick_lib::img
