// The header and directory of Phase One IIQ files, read straight from the bytes.
//
// Every read here is bounds-checked in 64-bit arithmetic against the bytes it is given: the
// bytes come from cards and may be truncated or crafted, so a pointer, a count or a size that
// runs past the end gives nothing, never a read outside the buffer. Nothing here allocates
// more than the text it answers.
//
// Layout (little-endian, offsets from the start of the bytes): "IIII" at 8; at 12 a 32-bit
// magic whose upper 24 bits are 0x526177 ("Raw"); at 16 the directory pointer, relative to
// offset 8. A camera that never finished the file leaves kUnfinishedMarker there, and the
// directory then lies at the very end of the file. The directory: a 32-bit entry count
// (1..8192), 4 unread bytes, then 16-byte entries of tag, type, size and data; a value of at
// most 4 bytes sits in the data field itself, a longer one at data + 8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenwick_rawdecode::phase_one {

inline constexpr std::uint32_t kUnfinishedMarker = 0x0BAD0BAD;
inline constexpr std::uint32_t kMaxEntries = 8192;
inline constexpr std::uint32_t kSerialTag = 0x0102;
inline constexpr std::uint32_t kCaptureTimeTag = 0x0112;

// At least 16 bytes, "IIII" at 8 and the magic at 12.
bool is_phase_one(std::string_view bytes);
// is_phase_one, at least 20 bytes, and the unfinished marker at 16.
bool is_unfinished(std::string_view bytes);

// The directory's start offset. For a finished file: pointer + 8, when the count there is
// 1..8192 and every entry fits. For an unfinished one: the trailing directory, found by
// trying n = 1..8192 entries ending exactly at the end of the bytes, each entry with a tag
// of at most 0xFFFF and a type of 1, 2 or 4; the largest such n is taken. Nothing otherwise.
std::optional<std::uint64_t> directory(std::string_view bytes);

// The text of the first entry with `tag`: its value bytes up to the first NUL, each byte one
// character (ISO 8859-1), trimmed. Nothing when the directory, the entry or its value is
// missing or out of bounds, or the text is empty.
std::optional<std::string> tag_string(std::string_view bytes, std::uint32_t tag);

// The body serial (tag 258).
std::optional<std::string> serial(std::string_view bytes);

// The capture time (tag 274, seconds since 1970 UTC held in the data field) as
// "YYYY:MM:DD HH:MM:SS", without any time-zone shift; nothing for 0 or a missing tag.
std::optional<std::string> capture_time(std::string_view bytes);

}  // namespace quenwick_rawdecode::phase_one
