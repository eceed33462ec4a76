// Byte sources for the headers-only readers, and the texts shared by the format modules.
#pragma once

#include <cstdint>
#include <string_view>

#include "codecs.hpp"

namespace quenwick_image::detail {

inline constexpr std::string_view kNotAPicture = "This isn't a JPEG, PNG, TIFF or HEIF picture.";
inline constexpr std::string_view kDngIsRaw = "This TIFF is a DNG, a RAW: the picture reader doesn't read RAWs.";

// An open file read by position; the descriptor stays its owner's.
class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, void* out, std::size_t n) override;
  std::uint64_t size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, void* out, std::size_t n) override;
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

}  // namespace quenwick_image::detail
