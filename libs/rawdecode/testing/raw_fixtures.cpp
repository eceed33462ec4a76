#include "raw_fixtures.hpp"

#include <algorithm>

namespace quenwick_rawdecode::testing {
namespace {

std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
  std::uint32_t count;
  std::string bytes;   // the value, little-endian
};

std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case 3: return 2;
    case 4: return 4;
    case 5:
    case 10: return 8;
    default: return 1;
  }
}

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
TiffEntry ascii(std::uint16_t tag, const std::string& s) {
  return {tag, 2, static_cast<std::uint32_t>(s.size() + 1), s + std::string(1, '\0')};
}
TiffEntry rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<std::int32_t, std::int32_t>> v) {
  std::string b;
  for (auto [n, d] : v) b += le32(static_cast<std::uint32_t>(n)) + le32(static_cast<std::uint32_t>(d));
  return {tag, type, static_cast<std::uint32_t>(v.size()), b};
}

// A little-endian TIFF with one directory of `entries` (sorted here), and `strip` as the
// picture data (StripOffsets is filled in).
std::string tiff(std::vector<TiffEntry> entries, const std::string& strip) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  const std::uint32_t ifd = 8;
  const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::uint32_t data_at = ifd + ifd_size;
  std::string data;
  std::uint32_t total_values = 0;
  for (const auto& e : entries)
    if (e.bytes.size() > 4) total_values += static_cast<std::uint32_t>((e.bytes.size() + 1) & ~1u);
  const std::uint32_t strip_at = data_at + total_values;
  std::string out = "II" + le16(42) + le32(ifd) + le16(static_cast<std::uint16_t>(entries.size()));
  for (auto& e : entries) {
    if (e.tag == 273) e.bytes = le32(strip_at);
    out += le16(e.tag) + le16(e.type) + le32(e.count);
    if (e.bytes.size() <= 4) {
      std::string v = e.bytes;
      v.resize(4, '\0');
      out += v;
    } else {
      out += le32(data_at + static_cast<std::uint32_t>(data.size()));
      data += e.bytes;
      if (data.size() % 2) data.push_back('\0');
    }
    (void)type_size;
  }
  out += le32(0);
  return out + data + strip;
}

}  // namespace

std::string le32(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                     static_cast<char>(v >> 24)};
}

std::string cfa_dng(const DngTexts& texts) {
  constexpr std::uint32_t kSide = 64;
  std::string strip;
  strip.reserve(kSide * kSide * 2);
  for (std::uint32_t y = 0; y < kSide; ++y)
    for (std::uint32_t x = 0; x < kSide; ++x) strip += le16(static_cast<std::uint16_t>(4096 + 256 * ((x + y) % 16)));
  std::vector<TiffEntry> e{
      longs(254, {0}),
      longs(256, {kSide}),
      longs(257, {kSide}),
      shorts(258, {16}),
      shorts(259, {1}),
      shorts(262, {32803}),
      longs(273, {0}),
      shorts(274, {1}),
      shorts(277, {1}),
      longs(278, {kSide}),
      longs(279, {static_cast<std::uint32_t>(strip.size())}),
      shorts(284, {1}),
      shorts(33421, {2, 2}),
      bytes_of(33422, std::string{0, 1, 1, 2}),
      bytes_of(50706, std::string{1, 4, 0, 0}),
      bytes_of(50707, std::string{1, 1, 0, 0}),
      ascii(50708, texts.make + " " + texts.model),
      longs(50717, {65535}),
      rationals(50721, 10, {{10000, 10000}, {0, 10000}, {0, 10000}, {0, 10000}, {10000, 10000}, {0, 10000},
                            {0, 10000}, {0, 10000}, {10000, 10000}}),
      rationals(50728, 5, {{1, 2}, {1, 1}, {1, 2}}),
      shorts(50778, {21}),
  };
  if (!texts.make.empty()) e.push_back(ascii(271, texts.make));
  if (!texts.model.empty()) e.push_back(ascii(272, texts.model));
  if (!texts.serial.empty()) e.push_back(ascii(50735, texts.serial));
  return tiff(std::move(e), strip);
}

std::vector<IiqEntry> iiq_entries(const std::string& serial, std::uint32_t capture_seconds) {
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
  std::vector<IiqEntry> placed = entries;
  const std::uint32_t values_at = 20;  // absolute offset of the value area
  for (auto& e : placed) {
    if (e.value.size() > 4) {
      e.data = values_at + static_cast<std::uint32_t>(values.size()) - 8;
      values += e.value;
      while (values.size() % 4) values.push_back('\0');
    } else if (!e.value.empty()) {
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
  out += le32(unfinished ? 0x0BAD0BAD : dir_at - 8);
  out += values;
  out += le32(static_cast<std::uint32_t>(placed.size())) + le32(0);
  for (const auto& e : placed) out += le32(e.tag) + le32(e.type) + le32(e.size) + le32(e.data);
  return out;
}

}  // namespace quenwick_rawdecode::testing
