/*
 * Streams sample bytes into a WAV file whose sizes are known only at the end. `open` writes a
 * header with both size fields 0, `write` appends and counts bytes, and `close` pads the data and
 * goes back to fill in the sizes. `failed_` carries an earlier write error through to the result
 * of `close`.
 */
#include "wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "quenwick_base/files.hpp"

namespace quenwick_vedezad {

namespace {

// WAV fields are little-endian; shifting gives that order on any host, so 0x1234 is stored as 34
// 12.
void put16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Writes at a fixed offset without moving the file position; a short write counts as failure.
bool write_at(int fd, std::uint32_t value, off_t offset) {
  unsigned char bytes[4];
  put32(bytes, value);
  return ::pwrite(fd, bytes, sizeof bytes, offset) == static_cast<ssize_t>(sizeof bytes);
}

}  // namespace

bool WavWriter::open(const std::string& path, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
  file_ = quenwick_base::Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file_) return false;
  data_size_ = 0;
  failed_ = false;
  // Bytes in one sample frame: 2 channels of 24 bits give 2 * 3 = 6.
  const auto block_align = static_cast<std::uint16_t>(channels * (bits / 8));
  unsigned char header[kWavHeaderSize];
  std::memcpy(header, "RIFF", 4);
  put32(header + 4, 0);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, 16);
  put16(header + 20, 1);
  put16(header + 22, channels);
  put32(header + 24, rate);
  put32(header + 28, rate * block_align);
  put16(header + 32, block_align);
  put16(header + 34, bits);
  std::memcpy(header + 36, "data", 4);
  put32(header + 40, 0);
  if (!quenwick_base::write_all(file_.get(), {reinterpret_cast<const char*>(header), sizeof header})) failed_ = true;
  return true;
}

bool WavWriter::write(const void* bytes, std::size_t length) {
  // The sum is taken in 64 bits so that it can't wrap at 32. A refusal here leaves `failed_`
  // alone, so a smaller write may still fit.
  if (!file_ || failed_ || data_size_ + std::uint64_t{length} > data_limit_) return false;
  if (!quenwick_base::write_all(file_.get(), {static_cast<const char*>(bytes), length})) {
    failed_ = true;
    return false;
  }
  data_size_ += static_cast<std::uint32_t>(length);
  return true;
}

bool WavWriter::close() {
  if (!file_) return false;
  bool ok = !failed_;
  // With 9 data bytes the pad is 1, the RIFF size 46 and the data size stays 9.
  const std::uint32_t pad = data_size_ % 2;
  if (pad != 0 && !quenwick_base::write_all(file_.get(), std::string_view("\0", 1))) ok = false;
  if (!write_at(file_.get(), data_size_ + pad + 36, 4) || !write_at(file_.get(), data_size_, 40)) ok = false;
  if (!file_.close()) ok = false;
  return ok;
}

}  // namespace quenwick_vedezad
