// The decoder's own picture operations: the integer box shrink, the flip turns and the
// minimal TIFF that hands a decoded picture on.
#include <unistd.h>

#include <algorithm>

#include "quenwick_base/files.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"

namespace quenwick_rawdecode {
namespace {

// Low byte first, as the "II" mark at the head of the TIFF promises; put32 keeps the same order.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Where the pixels start: 8 bytes of file header, 2 for the entry count, 10 entries of 12, 4 for
// the next-directory offset, 6 for the bit depths and 2 of padding. Adding an entry changes this
// and the 134 below.
constexpr std::uint32_t kTiffHeader = 142;

}  // namespace

// Goes by the name alone and never opens the file. The comparison is exact, so treating "IIQ" like
// "iiq" depends on ext_of.
bool prefers_decoder(const std::filesystem::path& path) {
  const std::string ext = ext_of(path);
  return ext == "iiq" || ext == "eip";
}

Rgb8Image shrink(const Rgb8Image& image, std::uint32_t max_side) {
  const std::uint32_t longer = std::max(image.width, image.height);
  if (max_side == 0 || longer <= max_side) return image;
  // Rounded up, so the longer side never ends above `max_side`: 6000 to at most 1600 gives f = 4
  // and a side of 1500, where rounding down to 3 would give 2000.
  const std::uint32_t f = (longer + max_side - 1) / max_side;
  Rgb8Image out;
  // Rounded down: input columns and rows that don't fill a whole box are dropped. At f = 4 a width
  // of 1001 gives 250, and the last column is unused.
  out.width = image.width / f;
  out.height = image.height / f;
  out.pixels.resize(std::size_t(out.width) * out.height * 3);
  const std::uint64_t area = std::uint64_t(f) * f;
  // One sum per channel of one output row, cleared for each row. That lets the input be read row
  // by row in memory order.
  std::vector<std::uint64_t> sums(std::size_t(out.width) * 3);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t dy = 0; dy < f; ++dy) {
      const std::uint8_t* row = image.pixels.data() + (std::size_t(y) * f + dy) * image.width * 3;
      for (std::uint32_t x = 0; x < out.width; ++x)
        for (std::uint32_t dx = 0; dx < f; ++dx)
          for (int c = 0; c < 3; ++c) sums[3 * x + c] += row[(std::size_t(x) * f + dx) * 3 + c];
    }
    std::uint8_t* dst = out.pixels.data() + std::size_t(y) * out.width * 3;
    // Adding half the area rounds to the nearest value: a sum of 11 over 4 pixels gives 13 / 4 =
    // 3, not 2. Even all 255s stay at 255, so the cast loses nothing.
    for (std::size_t i = 0; i < sums.size(); ++i) dst[i] = static_cast<std::uint8_t>((sums[i] + area / 2) / area);
  }
  return out;
}

// 3 is a half turn, 5 a quarter turn counter-clockwise, 6 a quarter turn clockwise; other values
// return the picture unchanged. With rows "abc" and "def", 6 gives "da", "eb", "fc" and 5 gives
// "cf", "be", "ad".
Rgb8Image rotate(const Rgb8Image& image, std::int32_t flip) {
  const std::uint32_t w = image.width, h = image.height;
  if (flip != 3 && flip != 5 && flip != 6) return image;
  Rgb8Image out;
  out.width = flip == 3 ? w : h;
  out.height = flip == 3 ? h : w;
  if (w == 0 || h == 0) return out;
  out.pixels.resize(std::size_t(w) * h * 3);
  std::uint8_t* dst = out.pixels.data();
  // The output is filled strictly front to back, so the loops below only choose the order of
  // reading. Each must visit every input pixel exactly once to match the size set above.
  auto copy = [&](std::uint32_t x, std::uint32_t y) {
    std::copy_n(image.pixels.data() + (std::size_t(y) * w + x) * 3, 3, dst);
    dst += 3;
  };
  if (flip == 3) {
    for (std::size_t i = std::size_t(w) * h; i-- > 0;) copy(static_cast<std::uint32_t>(i % w), static_cast<std::uint32_t>(i / w));
  } else if (flip == 6) {
    // Output row r is input column r, read from the bottom row up.
    for (std::uint32_t r = 0; r < w; ++r)
      for (std::uint32_t y = h; y-- > 0;) copy(r, y);
  } else {
    // Output row r is input column W - 1 - r, read from the top row down.
    for (std::uint32_t r = 0; r < w; ++r)
      for (std::uint32_t y = 0; y < h; ++y) copy(w - 1 - r, y);
  }
  return out;
}

std::expected<void, std::string> write_tiff(const Rgb8Image& image, const std::filesystem::path& path) {
  const auto n = static_cast<std::uint32_t>(image.pixels.size());
  std::string header;
  header.reserve(kTiffHeader);
  header += "II";
  put16(header, 42);
  put32(header, 8);
  // Must equal the number of entry() calls below, which stay in ascending tag order as TIFF
  // requires.
  put16(header, 10);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    put16(header, tag);
    put16(header, type);
    put32(header, tag == 258 ? 3 : 1);
    // A short fills the first two bytes of the four-byte value field and zeros fill the rest. Tag
    // 258 has three values, too many for the field, so its 134 is read as an offset, and the zeros
    // make it a valid 32-bit one.
    if (type == 3) {
      put16(header, static_cast<std::uint16_t>(value));
      put16(header, 0);
    } else {
      put32(header, value);
    }
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  entry(256, kLong, image.width);
  entry(257, kLong, image.height);
  entry(258, kShort, 134);  // BitsPerSample: three values, held at 134
  entry(259, kShort, 1);
  entry(262, kShort, 2);
  // The whole picture is one strip: it starts right after the header, has `height` rows and takes
  // `n` bytes.
  entry(273, kLong, kTiffHeader);
  entry(277, kShort, 3);
  entry(278, kLong, image.height);
  entry(279, kLong, n);
  entry(284, kShort, 1);
  put32(header, 0);
  put16(header, 8);
  put16(header, 8);
  put16(header, 8);
  put16(header, 0);

  // An error here returns before anything can be unlinked, so a file already at this path isn't
  // removed.
  auto file = quenwick_base::create_new(path, 0644);
  if (!file) return std::unexpected(file.error().text);
  // The file is ours from here: a failed write takes it away again.
  auto failed = [&](const quenwick_base::SystemError& e) {
    ::unlink(path.c_str());
    return std::unexpected(e.text);
  };
  if (auto w = quenwick_base::write_all(file->get(), header); !w) return failed(w.error());
  std::string_view pixels(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  if (auto w = quenwick_base::write_all(file->get(), pixels); !w) return failed(w.error());
  // Closing is checked too, since some write errors show up only then.
  if (auto c = file->close(); !c) return failed(c.error());
  return {};
}

}  // namespace quenwick_rawdecode
