// Test support: Broadcast WAV files built chunk by chunk, for the sound reader and the clip
// probe's tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick_lib::sound::testing {

inline std::string u32_le(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}
inline std::string u64_le(std::uint64_t v) { return u32_le(static_cast<std::uint32_t>(v)) + u32_le(static_cast<std::uint32_t>(v >> 32)); }

// One chunk: identifier, size, the body and its pad byte when the size is odd. `size` other
// than the body's length writes that size field instead (0xFFFFFFFF for an RF64 data chunk).
inline std::string chunk(std::string_view id, std::string_view body, std::int64_t size = -1) {
  std::string out(id);
  out += u32_le(size < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(size));
  out += body;
  if (body.size() % 2) out += '\0';
  return out;
}

// A WAVE file of these chunks, in the container "RIFF", "RF64" or "BW64".
inline std::string wave(const std::vector<std::string>& chunks, std::string_view form = "RIFF") {
  std::string body = "WAVE";
  for (const auto& c : chunks) body += c;
  return std::string(form) + u32_le(static_cast<std::uint32_t>(body.size())) + body;
}

// A PCM format chunk: 16-bit samples.
inline std::string fmt_chunk(std::uint32_t rate, std::uint16_t channels = 1) {
  std::string b = std::string("\x01\x00", 2) + std::string{static_cast<char>(channels), static_cast<char>(channels >> 8)};
  b += u32_le(rate) + u32_le(rate * channels * 2);
  b += std::string{static_cast<char>(channels * 2), 0, 16, 0};
  return chunk("fmt ", b);
}

// A bext chunk of the usual 602 bytes (or `size` bytes, cut or padded with NULs).
inline std::string bext_chunk(std::string_view originator, std::string_view date, std::string_view time,
                              std::uint64_t time_reference, std::size_t size = 602) {
  std::string b(602, '\0');
  b.replace(256, std::min<std::size_t>(32, originator.size()), originator.substr(0, 32));
  b.replace(320, std::min<std::size_t>(10, date.size()), date.substr(0, 10));
  b.replace(330, std::min<std::size_t>(8, time.size()), time.substr(0, 8));
  b.replace(338, 8, u64_le(time_reference));
  b.resize(size, '\0');
  return chunk("bext", b);
}

// The ds64 chunk of an RF64 file: RIFF size, data size, sample count, no table.
inline std::string ds64_chunk(std::uint64_t riff_size, std::uint64_t data_size) {
  return chunk("ds64", u64_le(riff_size) + u64_le(data_size) + u64_le(data_size / 2) + u32_le(0));
}

}  // namespace quenwick_lib::sound::testing
