#include "picture.hpp"

#include "quenwick_base/files.hpp"

namespace quenwick_vision {

namespace {

// No picture file of the pixel budget comes near this; a bigger file is not read into memory.
constexpr std::uint64_t kMostFileBytes = 1ull << 30;

}  // namespace

std::expected<Picture, Answer> loadImage(const std::string& path) {
  auto unreadable = [&] { return std::unexpected(fail(2, "cannot read image: " + path)); };
  auto bytes = quenwick_base::read_file(path, {.limit = kMostFileBytes});
  if (!bytes) return unreadable();
  auto format = quenwick_image::format_of(path, std::string_view(*bytes).substr(0, 16));
  if (!format) return unreadable();
  auto picture = quenwick_image::decode(*format, *bytes);
  if (!picture || picture->width == 0 || picture->height == 0) return unreadable();
  return std::move(*picture);
}

}  // namespace quenwick_vision
