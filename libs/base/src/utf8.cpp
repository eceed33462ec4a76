/*
 * Checks, repairs, displays, reads and writes UTF-8. Everything that reads goes through
 * sequence_at, and the loops over a string advance by the length of the good sequence or of the
 * bad part, both at least 1, so they end. They differ in what bad bytes become: a refusal, U+FFFD
 * or hex escapes.
 */
#include "quenwick_base/utf8.hpp"

namespace quenwick_base {

namespace {

// Length of the well-formed sequence that starts at `i`, or 0 with `bad` set to the length of
// the maximal invalid subpart to replace (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      // k counts the bytes accepted so far, the first included: E2 80 at the end of the text gives
      // 2.
      bad = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is not part of the bad length, so the caller looks at it again as a
    // possible start. ED A0 80 therefore fails three times, one byte each.
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    std::size_t n = sequence_at(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    std::size_t n = sequence_at(s, i, bad);
    if (n == 0) {
      // U+FFFD in UTF-8, once for the whole bad part, however many bytes that has.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string readable_text(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t n = sequence_at(s, i, bad);
    if (n == 0) {
      for (std::size_t k = 0; k < bad; ++k) escape(static_cast<unsigned char>(s[i + k]));
      i += bad;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    // Only one-byte controls are escaped. A backslash passes unchanged, so the output can't be
    // turned back into the input with certainty.
    if (n == 1 && (c < 0x20 || c == 0x7F)) {
      if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\t') out += "\\t";
      else escape(c);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// `pos` must be below s.size(), since the first byte is read without a check.
CodePoint code_point_at(std::string_view s, std::size_t pos) {
  std::size_t bad;
  const std::size_t n = sequence_at(s, pos, bad);
  // The length is 1 even where the bad part is longer, so walking over a cut-off E2 82 gives two
  // U+FFFD where lossy_utf8 gives one.
  if (n == 0) return {0xFFFD, 1};
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + k])); };
  switch (n) {
    case 1: return {b(0), 1};
    case 2: return {(b(0) & 0x1F) << 6 | (b(1) & 0x3F), 2};
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    case 3: return {(b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
    default: return {(b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F), 4};
  }
}

// `c` must be a Unicode scalar value: surrogates and values above U+10FFFF are not checked for,
// and their bytes would fail is_utf8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 splits into 3 and 0x29 and is written as C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace quenwick_base
