/*
 * Builds DNG and IIQ files as strings in memory, without touching the disk. For a DNG, the pixels
 * and tags are gathered into nested directories first, and `layout` then turns the tree into
 * bytes, working out each offset from the position it is handed. For an IIQ, the entry list is
 * made separately, so a test can change it before `iiq` places the long values and writes the
 * directory behind them. In both formats the sizes must be settled before the offsets that depend
 * on them.
 */
#include "raw_fixtures.hpp"

#include <algorithm>

#include "picture_files.hpp"

namespace quenwick_rawdecode::testing {
namespace {

std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// `layout` writes `count` as it stands, so it must agree with `type` and the length of `bytes`;
// the helpers below keep them in step.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
  std::uint32_t count;
  std::string bytes;   // the value, little-endian
};

// The count is of values, not bytes: three shorts give count 3 and 6 bytes.
TiffEntry shorts(std::uint16_t tag, std::vector<std::uint16_t> v) {
  std::string b;
  for (auto x : v) b += le16(x);
  return {tag, 3, static_cast<std::uint32_t>(v.size()), b};
}
TiffEntry longs(std::uint16_t tag, std::vector<std::uint32_t> v) {
  std::string b;
  for (auto x : v) b += le32(x);
  return {tag, 4, static_cast<std::uint32_t>(v.size()), b};
}
TiffEntry bytes_of(std::uint16_t tag, std::string b) { return {tag, 1, static_cast<std::uint32_t>(b.size()), b}; }
// TIFF counts the closing NUL as part of an ASCII value, hence the extra byte.
TiffEntry ascii(std::uint16_t tag, const std::string& s) {
  return {tag, 2, static_cast<std::uint32_t>(s.size() + 1), s + std::string(1, '\0')};
}
// `type` is 5 or 10. The cast to unsigned keeps the bits of a negative number, so -1 is written as
// four 0xFF bytes.
TiffEntry rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<std::int32_t, std::int32_t>> v) {
  std::string b;
  for (auto [n, d] : v) b += le32(static_cast<std::uint32_t>(n)) + le32(static_cast<std::uint32_t>(d));
  return {tag, type, static_cast<std::uint32_t>(v.size()), b};
}

// Rounds to the nearest ten-thousandth. The cast cuts towards zero, so the half has to carry the
// value's sign: 0.12346 becomes 1234.6 + 0.5, cut to 1235, and -0.25 becomes -2500.
template <std::size_t N>
std::vector<std::pair<std::int32_t, std::int32_t>> over_10000(const std::array<double, N>& values) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (double v : values) out.emplace_back(static_cast<std::int32_t>(v * 10000 + (v < 0 ? -0.5 : 0.5)), 10000);
  return out;
}

// One TIFF directory: its entries (sorted when written), its strip (StripOffsets is filled
// in), and the directories its SubIFDs tag points to (filled in too).
struct Ifd {
  std::vector<TiffEntry> entries;
  std::string strip;
  std::vector<Ifd> subs;
};

// Rounds up to an even length (5 to 6, 6 stays 6), because TIFF offsets must fall on even bytes.
std::uint32_t padded(std::size_t n) { return static_cast<std::uint32_t>((n + 1) & ~std::size_t(1)); }

// The directory laid out at `at`: entries, next-directory 0, values, strip, then its subs.
std::string layout(Ifd ifd, std::uint32_t at) {
  // The zeros hold the place of offsets not known yet. The entry has to exist now, since it adds
  // to the table and, with two or more subs, to the value area.
  if (!ifd.subs.empty()) ifd.entries.push_back(longs(330, std::vector<std::uint32_t>(ifd.subs.size(), 0)));
  // TIFF wants the entries in ascending tag order, so callers may append theirs in any order.
  std::sort(ifd.entries.begin(), ifd.entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  // Two bytes of entry count, 12 per entry and 4 for the next directory: 14 entries take 174
  // bytes.
  const std::uint32_t table = 2 + 12 * static_cast<std::uint32_t>(ifd.entries.size()) + 4;
  std::uint32_t values = 0;
  // This sum must match what the writing loop below puts into `data`, padding included, or the
  // strip and sub offsets would be wrong.
  for (const auto& e : ifd.entries)
    if (e.bytes.size() > 4) values += padded(e.bytes.size());
  const std::uint32_t strip_at = at + table + values;
  std::uint32_t sub_at = strip_at + padded(ifd.strip.size());
  std::string subs;
  std::vector<std::uint32_t> sub_offsets;
  for (auto& sub : ifd.subs) {
    sub_offsets.push_back(sub_at);
    // TIFF offsets count from the start of the file, so each sub is laid out for its final
    // position. With an even `at` the returned length is even too, which keeps the next sub
    // aligned.
    std::string bytes = layout(std::move(sub), sub_at);
    sub_at += static_cast<std::uint32_t>(bytes.size());
    subs += bytes;
  }
  std::string out = le16(static_cast<std::uint16_t>(ifd.entries.size()));
  std::string data;
  const std::uint32_t data_at = at + table;
  for (auto& e : ifd.entries) {
    // One offset is written, so a directory holds its picture as a single strip.
    if (e.tag == 273) e.bytes = le32(strip_at);
    // Same count and byte length as the zeros it replaces, so the sizes worked out above still
    // hold.
    if (e.tag == 330) e = longs(330, sub_offsets);
    out += le16(e.tag) + le16(e.type) + le32(e.count);
    // A value of up to 4 bytes sits in the entry itself, filled with zeros at the end; a longer
    // one leaves its offset there.
    if (e.bytes.size() <= 4) {
      std::string v = e.bytes;
      v.resize(4, '\0');
      out += v;
    } else {
      out += le32(data_at + static_cast<std::uint32_t>(data.size()));
      data += e.bytes;
      if (data.size() % 2) data.push_back('\0');
    }
  }
  out += le32(0) + data + ifd.strip;
  if (ifd.strip.size() % 2) out.push_back('\0');
  return out + subs;
}

// The header is 8 bytes long, so the 8 in it and the 8 given to `layout` must stay equal.
std::string tiff(Ifd ifd0) { return "II" + le16(42) + le32(8) + layout(std::move(ifd0), 8); }

// The tags that describe the CFA picture itself.
std::vector<TiffEntry> cfa_entries(std::uint32_t width, std::uint32_t height, std::uint32_t strip_bytes) {
  // Rows per strip equals the height, which makes the picture one strip. The 2×2 pattern 0, 1, 1,
  // 2 is red, green, green, blue.
  return {
      longs(254, {0}),         longs(256, {width}),      longs(257, {height}),         shorts(258, {16}),
      shorts(259, {1}),        shorts(262, {32803}),     longs(273, {0}),              shorts(277, {1}),
      longs(278, {height}),    longs(279, {strip_bytes}), shorts(284, {1}),            shorts(33421, {2, 2}),
      bytes_of(33422, std::string{0, 1, 1, 2}),          longs(50717, {65535}),
  };
}

}  // namespace

std::string le32(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                     static_cast<char>(v >> 24)};
}

std::string cfa_dng(const Dng& dng) {
  std::string strip;
  strip.reserve(std::size_t(dng.width) * dng.height * 2);
  // Row by row, with y % 2 + x % 2 giving the colour: 0 at (0, 0), 1 at (1, 0) and (0, 1), 2 at
  // (1, 1). The default stripes run from 4096 to 7936.
  for (std::uint32_t y = 0; y < dng.height; ++y)
    for (std::uint32_t x = 0; x < dng.width; ++x)
      strip += le16(dng.sample ? dng.sample(x, y, static_cast<int>(y % 2 + x % 2))
                               : static_cast<std::uint16_t>(4096 + 256 * ((x + y) % 16)));
  // Taken before the cut, so the directory still promises the full strip: at 64×64 it says 8192
  // bytes while a cut file holds 1024.
  const auto strip_bytes = static_cast<std::uint32_t>(strip.size());
  if (dng.cut_raw) strip.resize(strip.size() / 8);

  // The camera's tags, in IFD0 whatever else is there.
  std::vector<TiffEntry> camera{
      shorts(274, {dng.orientation}),
      bytes_of(50706, std::string{1, 4, 0, 0}),
      bytes_of(50707, std::string{1, 1, 0, 0}),
      ascii(50708, dng.make + " " + dng.model),
      rationals(50721, 10, over_10000(dng.color_matrix)),
      rationals(50728, 5, over_10000(dng.as_shot_neutral)),
      shorts(50778, {21}),
  };
  if (!dng.make.empty()) camera.push_back(ascii(271, dng.make));
  if (!dng.model.empty()) camera.push_back(ascii(272, dng.model));
  if (!dng.serial.empty()) camera.push_back(ascii(50735, dng.serial));
  if (dng.frame_rate != 0) camera.push_back(rationals(51044, 10, {{dng.frame_rate, 1}}));

  // One claimed side replaces both width and height in the tags; the strip and its byte count keep
  // the real size.
  const std::uint32_t w = dng.claimed_side ? dng.claimed_side : dng.width, h = dng.claimed_side ? dng.claimed_side : dng.height;
  Ifd raw{cfa_entries(w, h, strip_bytes), std::move(strip), {}};
  std::vector<Ifd> subs;
  if (dng.preview_width > 0) {
    std::string jpeg = dng.preview_jpeg;
    if (jpeg.empty()) {
      const auto picture = quenwick_image::testing::gradient(dng.preview_width, dng.preview_height);
      jpeg = dng.preview_bytes > 0 ? quenwick_image::testing::jpeg_of_size(picture, dng.preview_bytes) : quenwick_image::testing::jpeg(picture);
    }
    // The whole JPEG stream serves as the directory's one strip, so its length is the strip's byte
    // count.
    const auto n = static_cast<std::uint32_t>(jpeg.size());
    subs.push_back(Ifd{{longs(254, {1}), longs(256, {dng.preview_width}), longs(257, {dng.preview_height}),
                        shorts(258, {8, 8, 8}), shorts(259, {7}), shorts(262, {6}), longs(273, {0}), shorts(277, {3}),
                        longs(278, {dng.preview_height}), longs(279, {n}), shorts(284, {1})},
                       std::move(jpeg),
                       {}});
  }

  if (dng.thumb_width == 0) {
    // The CFA picture is IFD0 itself, as in the smallest DNGs.
    raw.entries.insert(raw.entries.end(), camera.begin(), camera.end());
    // With no thumbnail, a preview hangs directly under the CFA directory.
    raw.subs = std::move(subs);
    return tiff(std::move(raw));
  }
  // As cameras write them: an 8-bit RGB thumbnail in IFD0, the CFA picture in a SubIFD.
  const auto thumb = quenwick_image::testing::gradient(dng.thumb_width, dng.thumb_height);
  std::string thumb_strip(thumb.rgb.begin(), thumb.rgb.end());
  std::vector<TiffEntry> first{longs(254, {1}), longs(256, {dng.thumb_width}), longs(257, {dng.thumb_height}),
                               shorts(258, {8, 8, 8}), shorts(259, {1}), shorts(262, {2}), longs(273, {0}), shorts(277, {3}),
                               longs(278, {dng.thumb_height}), longs(279, {static_cast<std::uint32_t>(thumb_strip.size())}),
                               shorts(284, {1})};
  first.insert(first.end(), camera.begin(), camera.end());
  // Goes in front, so the first SubIFD offset leads to the CFA picture and a preview comes second.
  subs.insert(subs.begin(), std::move(raw));
  return tiff(Ifd{std::move(first), std::move(thumb_strip), std::move(subs)});
}

std::vector<IiqEntry> iiq_entries(const std::string& serial, std::uint32_t capture_seconds) {
  // Two bytes for each of the 64×64 pixels, 8192 in all, every one 0x10.
  std::string picture(64 * 64 * 2, '\x10');
  return {
      {0x0102, 2, static_cast<std::uint32_t>(serial.size() + 1), 0, serial + std::string(1, '\0')},
      {0x0108, 4, 4, 64, {}},
      {0x0109, 4, 4, 64, {}},
      {0x010c, 4, 4, 64, {}},
      {0x010d, 4, 4, 64, {}},
      {0x010e, 4, 4, 1, {}},
      {0x010f, 4, static_cast<std::uint32_t>(picture.size()), 0, picture},
      {0x0112, 4, 4, capture_seconds, {}},
  };
}

std::string iiq(const std::vector<IiqEntry>& entries, bool unfinished) {
  std::string values;
  // A copy, because the offsets are filled in here and the caller's list stays as it was.
  std::vector<IiqEntry> placed = entries;
  // The 8 zeros, "IIII", the magic and the directory pointer: 8 + 4 + 4 + 4.
  const std::uint32_t values_at = 20;  // absolute offset of the value area
  for (auto& e : placed) {
    if (e.value.size() > 4) {
      // Offsets count from byte 8, where "IIII" stands, so the first long value gets 12.
      e.data = values_at + static_cast<std::uint32_t>(values.size()) - 8;
      values += e.value;
      while (values.size() % 4) values.push_back('\0');
    } else if (!e.value.empty()) {
      // Packed with the first character lowest, so that `le32` writes the text back in order:
      // "AB1" becomes 0x00314241. Going through unsigned char stops a byte above 0x7F from
      // spreading its sign bit.
      std::string v = e.value;
      v.resize(4, '\0');
      e.data = static_cast<std::uint32_t>(static_cast<unsigned char>(v[0])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(v[1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(v[2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(v[3])) << 24;
    }
  }
  const std::uint32_t dir_at = values_at + static_cast<std::uint32_t>(values.size());
  std::string out(8, '\0');
  out += "IIII";
  out += le32(0x52617701);
  // An unfinished file differs only in this pointer; its values and directory are still written.
  out += le32(unfinished ? 0x0BAD0BAD : dir_at - 8);
  out += values;
  out += le32(static_cast<std::uint32_t>(placed.size())) + le32(0);
  // Sixteen bytes an entry. `size` is written as given, not measured from `value`.
  for (const auto& e : placed) out += le32(e.tag) + le32(e.type) + le32(e.size) + le32(e.data);
  return out;
}

}  // namespace quenwick_rawdecode::testing
