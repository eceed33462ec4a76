/*
 * Recognises time code texts and builds one from the dotted hexadecimal bytes of a DNG time code.
 * dng_timecode has hex_byte parse the first four pieces, decodes them as BCD and prints them in
 * reverse, hours first.
 */
#include "vedezad/timecode.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace quenwick_lib::vedezad {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

std::optional<unsigned> hex_byte(std::string_view piece) {
  // from_chars accepts no plus sign, so one is taken off first.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v, 16);
  // Without the test on `end`, 0x1 would pass as 0 with "x1" left over.
  if (ec != std::errc() || end != piece.data() + piece.size() || v > 0xFF) return std::nullopt;
  return v;
}

}  // namespace

bool looks_like_timecode(std::string_view t) {
  if (t.size() != 11) return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10})
    if (!digit(t[i])) return false;
  return t[2] == ':' && t[5] == ':' && (t[8] == ':' || t[8] == ';');
}

std::optional<std::string> dng_timecode(std::string_view text) {
  std::array<unsigned, 4> b{};
  std::size_t n = 0;
  for (std::size_t at = 0; n < 4; ++n) {
    std::size_t dot = text.find('.', at);
    auto byte = hex_byte(text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (!byte) return std::nullopt;
    b[n] = *byte;
    if (dot == std::string_view::npos) {
      // The break skips the loop's own increment, so the last piece is counted here; 00.00.00 ends
      // with n = 3 and gives nothing.
      ++n;
      break;
    }
    at = dot + 1;
  }
  if (n < 4) return std::nullopt;
  // Units in the low four bits, tens from bit 4 upwards: 2 bits for frames and hours, 3 for
  // seconds and minutes.
  auto bcd = [](unsigned x, unsigned tens) { return ((x >> 4) & tens) * 10 + (x & 0x0F); };
  // Frames of 0x57 give (5 & 3) * 10 + 7 = 17, and 0xFF gives 3 * 10 + 15 = 45.
  const unsigned frames = bcd(b[0], 0x3), seconds = bcd(b[1], 0x7), minutes = bcd(b[2], 0x7), hours = bcd(b[3], 0x3);
  if (seconds > 59 || minutes > 59 || hours > 23) return std::nullopt;
  return fmt::format("{:02}:{:02}:{:02}:{:02}", hours, minutes, seconds, frames);
}

}  // namespace quenwick_lib::vedezad
