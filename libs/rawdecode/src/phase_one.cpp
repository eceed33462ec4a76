#include "quenwick_rawdecode/phase_one.hpp"

#include <fmt/format.h>

namespace quenwick_rawdecode::phase_one {
namespace {

constexpr std::uint32_t kMagicHigh = 0x526177;

// The 32-bit little-endian value at `at`; the caller has checked that four bytes fit.
std::uint32_t u32(std::string_view b, std::uint64_t at) {
  auto byte = [&](std::uint64_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

bool fits(std::string_view b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

bool header(std::string_view b, std::size_t min_len) {
  return b.size() >= min_len && b.substr(8, 4) == "IIII" && (u32(b, 12) >> 8) == kMagicHigh;
}

bool plausible_entry(std::string_view b, std::uint64_t at) {
  std::uint32_t type = u32(b, at + 4);
  return u32(b, at) <= 0xFFFF && (type == 1 || type == 2 || type == 4);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Each byte one character: ISO 8859-1 written as UTF-8.
std::string latin1(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

// White space among the characters ISO 8859-1 has: tab to carriage return, space, NEL, NBSP.
bool latin1_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0; }

}  // namespace

bool is_phase_one(std::string_view bytes) { return header(bytes, 16); }

bool is_unfinished(std::string_view bytes) { return header(bytes, 20) && u32(bytes, 16) == kUnfinishedMarker; }

std::optional<std::uint64_t> directory(std::string_view b) {
  if (!header(b, 20)) return std::nullopt;
  const std::uint64_t len = b.size();
  const std::uint64_t p = u32(b, 16);
  if (p != kUnfinishedMarker) {
    if (p + 12 > len) return std::nullopt;
    const std::uint64_t d = p + 8;
    const std::uint64_t n = u32(b, d);
    if (n < 1 || n > kMaxEntries || p + 16 + 16 * n > len) return std::nullopt;
    return d;
  }
  // The longest directory that ends at the end wins: a shorter one is found inside the real
  // directory whenever an entry's size field equals the number of entries after it (a size
  // of 4, five entries from the end, is common), and would point LibRaw at the wrong entries.
  for (std::uint64_t n = kMaxEntries; n >= 1; --n) {
    if (len < 28 + 16 * n) continue;  // D = len - 8 - 16n would fall below 20
    const std::uint64_t d = len - 8 - 16 * n;
    if (u32(b, d) != n) continue;
    bool all = true;
    for (std::uint64_t k = 0; k < n && all; ++k) all = plausible_entry(b, d + 8 + 16 * k);
    if (all) return d;
  }
  return std::nullopt;
}

std::optional<std::string> tag_string(std::string_view b, std::uint32_t tag) {
  auto d = directory(b);
  if (!d || !fits(b, *d, 4)) return std::nullopt;
  const std::uint64_t n = u32(b, *d);
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t e = *d + 8 + 16 * k;
    if (!fits(b, e, 4)) return std::nullopt;
    if (u32(b, e) != tag) continue;
    if (!fits(b, e, 16)) return std::nullopt;
    const std::uint64_t size = u32(b, e + 8);
    const std::uint64_t data = u32(b, e + 12);
    std::string_view value;
    if (size <= 4) {
      value = b.substr(e + 12, size);
    } else {
      if (!fits(b, data + 8, size)) return std::nullopt;
      value = b.substr(data + 8, size);
    }
    value = value.substr(0, value.find('\0'));
    while (!value.empty() && latin1_space(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    while (!value.empty() && latin1_space(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return latin1(value);
  }
  return std::nullopt;
}

std::optional<std::string> serial(std::string_view bytes) { return tag_string(bytes, kSerialTag); }

std::optional<std::string> capture_time(std::string_view b) {
  auto d = directory(b);
  if (!d || !fits(b, *d, 4)) return std::nullopt;
  const std::uint64_t n = u32(b, *d);
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t e = *d + 8 + 16 * k;
    if (!fits(b, e, 16) || u32(b, e) != kCaptureTimeTag) continue;
    const std::uint32_t seconds = u32(b, e + 12);
    if (seconds == 0) return std::nullopt;
    std::int64_t y = 0;
    unsigned m = 0, day = 0;
    civil_from_days(seconds / 86400, y, m, day);
    const std::uint32_t s = seconds % 86400;
    return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", y, m, day, s / 3600, s / 60 % 60, s % 60);
  }
  return std::nullopt;
}

}  // namespace quenwick_rawdecode::phase_one
