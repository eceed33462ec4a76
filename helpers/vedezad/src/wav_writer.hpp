// The sound of an audio command as a PCM WAV file: a 44-byte header, then the sample frames as the
// caller hands them over, then a zero pad byte when their size is odd. Sizes in the header are 0
// until `close` writes them.
//
// The writer streams: it holds no sample data. It never accepts more sample bytes than leave the
// header's 32-bit RIFF size (data + pad + 36) valid; a write refused there is not a failure, and
// the file then closes normally with what it has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quenwick_base/fd.hpp"

namespace quenwick_vedezad {

// The most sample bytes a WAV file takes: with up to one pad byte and 36 more bytes of header
// counted in, the RIFF size still fits in its 32 bits.
inline constexpr std::uint64_t kWavDataLimit = 0xFFFFFFFFu - 37;

inline constexpr std::size_t kWavHeaderSize = 44;

class WavWriter {
 public:
  explicit WavWriter(std::uint64_t data_limit = kWavDataLimit) : data_limit_(data_limit) {}
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the file, or truncates the one at `path`, and writes the header (format 1, integer
  // PCM, whatever the bit depth). False when the file can't be opened; a header that can't be
  // written makes `close` fail.
  bool open(const std::string& path, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits);

  // Appends the bytes. Refused (false, nothing written) with no open file, after a failed write,
  // or when the data would pass the limit (a write that reaches it exactly is taken). A write that
  // fails part way makes this and every later call false, and `close` false.
  bool write(const void* bytes, std::size_t length);

  // Adds the pad byte, writes the sizes into the header and closes the file. True only when every
  // write of the file succeeded and it closed cleanly; false with no open file.
  bool close();

 private:
  quenwick_base::Fd file_;
  std::uint32_t data_size_ = 0;
  bool failed_ = false;
  std::uint64_t data_limit_;
};

}  // namespace quenwick_vedezad
