/*
 * Decides whether a folder is one raw clip stored as separate frames, and hands those frames back
 * in path order. frame_sequence walks the folder through listing, splits the files into two groups
 * by ext_of, and lets ARRIRAW frames outweigh DNG ones. A DNG extension alone proves nothing, so
 * is_cinema_dng then looks for a tag in the first directory of the first frame. Listing errors
 * come back as error codes and end in a shorter or empty result.
 */
#include "vedezad/frame_sequence.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"

namespace quenwick_lib::vedezad {
namespace {

constexpr std::uint16_t kTimeCodes = 51043;
constexpr std::uint16_t kFrameRate = 51044;
// Bounds the directory read at 12000 bytes; the 16-bit count in the file could ask for 65535
// entries.
constexpr std::uint32_t kMaxEntries = 1000;

}  // namespace

std::string ext_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension. A name that ends in its dot gives
  // an empty text as well.
  if (dot == std::string::npos || dot == 0) return {};
  return quenwick_base::ascii_lower(std::string_view(name).substr(dot + 1));
}

bool is_cinema_dng(const std::filesystem::path& file) {
  // Opened without blocking: a pipe or device named ".dng" is not a frame and never stalls a scan.
  auto opened = quenwick_base::open_regular(file, true);
  if (!opened) return false;
  const int fd = opened->fd.get();
  // `n` bytes at `offset`, or nothing when the file ends sooner or can't be read.
  auto bytes_at = [fd](std::uint64_t offset, std::size_t n) -> std::optional<std::string> {
    auto got = quenwick_base::read_at(fd, offset, n);
    if (!got || got->size() != n) return std::nullopt;
    return std::move(*got);
  };
  auto head_bytes = bytes_at(0, 8);
  if (!head_bytes) return false;
  const auto* head = reinterpret_cast<const unsigned char*>(head_bytes->data());
  bool little;
  if (head[0] == 'I' && head[1] == 'I' && head[2] == 0x2A && head[3] == 0x00) {
    little = true;
  } else if (head[0] == 'M' && head[1] == 'M' && head[2] == 0x00 && head[3] == 0x2A) {
    little = false;
  } else {
    return false;
  }
  auto u16 = [&](const unsigned char* p) {
    // 51044 is 0xC764, so it is stored as 64 C7 in a little-endian file and as C7 64 in a
    // big-endian one.
    return static_cast<std::uint16_t>(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
  };
  // The top byte is widened before its shift: as a promoted int, 0x80 or more moved up by 24 would
  // run into the sign bit.
  const std::uint32_t ifd = little ? (head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uint32_t>(head[7]) << 24)
                                   : (static_cast<std::uint32_t>(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7]);
  auto count_bytes = bytes_at(ifd, 2);
  if (!count_bytes) return false;
  const std::uint32_t n = std::min<std::uint32_t>(u16(reinterpret_cast<const unsigned char*>(count_bytes->data())), kMaxEntries);
  // Entries follow the 2-byte count, 12 bytes each with the tag in front. The sum is done in 64
  // bits so that an offset near the 32-bit limit doesn't wrap to the start of the file.
  auto entry_bytes = bytes_at(static_cast<std::uint64_t>(ifd) + 2, 12 * static_cast<std::size_t>(n));
  if (!entry_bytes) return false;
  const auto* entries = reinterpret_cast<const unsigned char*>(entry_bytes->data());
  for (std::uint32_t k = 0; k < n; ++k) {
    std::uint16_t tag = u16(&entries[12 * k]);
    if (tag == kTimeCodes || tag == kFrameRate) return true;
  }
  return false;
}

std::vector<std::filesystem::path> listing(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

std::optional<FrameSequence> frame_sequence(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> arri, dng;
  for (const auto& path : listing(folder)) {
    std::string name = path.filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code sec;
    if (!std::filesystem::is_regular_file(path, sec)) continue;  // follows links
    std::string ext = ext_of(path);
    if (ext == "ari" || ext == "arx") arri.push_back(path);
    else if (ext == "dng") dng.push_back(path);
  }
  if (!arri.empty()) {
    std::sort(arri.begin(), arri.end());
    return FrameSequence{std::move(arri), "ARRIRAW"};
  }
  if (dng.size() < 2) return std::nullopt;
  // Sorted before the test, because directory order is unspecified and the front must be the first
  // frame by path.
  std::sort(dng.begin(), dng.end());
  if (!is_cinema_dng(dng.front())) return std::nullopt;
  return FrameSequence{std::move(dng), "CinemaDNG"};
}

}  // namespace quenwick_lib::vedezad
