// The WAV file's header and sizes, its pad byte, its size limit and its failures.
#include "wav_writer.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quenwick_vedezad {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;

// Reads a little-endian field from its highest byte down. `at` throws when the file is too short,
// so a truncated header fails the test instead of reading out of bounds.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return v;
}

std::uint16_t u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                    static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

// The RIFF size leaves out its own tag and size field, hence 44 - 8 = 36 for a file with no data.
// Eight channels of 4 bytes make a 32-byte sample frame.
TEST(WavWriter, AFileWithoutSamplesIsTheHeaderAlone) {
  TempDir dir("vedezad-wav");
  WavWriter wav;
  ASSERT_TRUE(wav.open((dir / "empty.wav").string(), 48000, 8, 32));
  ASSERT_TRUE(wav.close());
  const std::string bytes = read_file(dir / "empty.wav");
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(bytes, 4), 36u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(bytes, 16), 16u);
  EXPECT_EQ(u16(bytes, 20), 1);  // integer PCM
  EXPECT_EQ(u16(bytes, 22), 8);
  EXPECT_EQ(u32(bytes, 24), 48000u);
  EXPECT_EQ(u32(bytes, 28), 48000u * 32);
  EXPECT_EQ(u16(bytes, 32), 32);
  EXPECT_EQ(u16(bytes, 34), 32);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32(bytes, 40), 0u);
}

// The 9 bytes arrive as 6 and 3, so the pad has to follow the total and not each call. The RIFF
// size is 9 + 1 + 36 = 46, while the data size stays 9 and tells a reader where the samples end.
TEST(WavWriter, AnOddDataSizeGetsAPadByteThatOnlyTheRiffSizeCounts) {
  TempDir dir("vedezad-wav");
  WavWriter wav;
  ASSERT_TRUE(wav.open((dir / "mono.wav").string(), 44100, 1, 24));
  const std::string frames = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";  // three 24-bit sample frames
  ASSERT_TRUE(wav.write(frames.data(), 6));
  ASSERT_TRUE(wav.write(frames.data() + 6, 3));
  ASSERT_TRUE(wav.close());
  const std::string bytes = read_file(dir / "mono.wav");
  ASSERT_EQ(bytes.size(), 44u + 9 + 1);
  EXPECT_EQ(u32(bytes, 4), 9u + 37);
  EXPECT_EQ(u32(bytes, 40), 9u);
  EXPECT_EQ(u32(bytes, 28), 44100u * 3);
  EXPECT_EQ(u16(bytes, 32), 3);
  EXPECT_EQ(bytes.substr(44, 9), frames);
  EXPECT_EQ(bytes.back(), '\0');
}

TEST(WavWriter, WritesPastTheLimitAreRefusedAndTheFileStillClosesAsASuccess) {
  // The real limit leaves the RIFF size (data + pad + 36) room in its 32 bits.
  static_assert(kWavDataLimit + 1 + 36 == 0xFFFFFFFFu);
  TempDir dir("vedezad-wav");
  WavWriter wav(10);
  ASSERT_TRUE(wav.open((dir / "limit.wav").string(), 48000, 1, 16));
  EXPECT_TRUE(wav.write("abcdef", 6));
  EXPECT_TRUE(wav.write("ghij", 4));  // reaches the limit exactly
  // One byte over: 10 + 1 exceeds the limit of 10, so nothing is written and the count stays at
  // 10.
  EXPECT_FALSE(wav.write("k", 1));
  // An empty write still succeeds at the limit, which shows that the refusal before it didn't mark
  // the writer as failed.
  EXPECT_TRUE(wav.write("", 0));
  ASSERT_TRUE(wav.close());
  const std::string bytes = read_file(dir / "limit.wav");
  EXPECT_EQ(bytes.substr(44), "abcdefghij");
  EXPECT_EQ(u32(bytes, 40), 10u);
  EXPECT_EQ(u32(bytes, 4), 46u);
}

// On Linux /dev/full opens normally but answers each write with "no space left", so `open` returns
// true although its header is lost.
TEST(WavWriter, AFullDeviceMakesTheWritesAndTheCloseFail) {
  {
    WavWriter wav;
    ASSERT_TRUE(wav.open("/dev/full", 48000, 2, 16));
    EXPECT_FALSE(wav.close());  // not even the header went
  }
  WavWriter wav;
  ASSERT_TRUE(wav.open("/dev/full", 48000, 2, 16));
  // The lost header has already set `failed_`, so both writes are refused before they reach the
  // device.
  EXPECT_FALSE(wav.write("abcd", 4));
  EXPECT_FALSE(wav.write("abcd", 4));
  EXPECT_FALSE(wav.close());
}

TEST(WavWriter, NothingIsWrittenWithoutAnOpenFile) {
  TempDir dir("vedezad-wav");
  WavWriter wav;
  EXPECT_FALSE(wav.open((dir / "no such folder" / "a.wav").string(), 48000, 2, 16));
  EXPECT_FALSE(wav.write("abcd", 4));
  EXPECT_FALSE(wav.close());
  // The same writer can be opened again after a failed `open`; once closed, it refuses writes and
  // a second `close`.
  ASSERT_TRUE(wav.open((dir / "a.wav").string(), 48000, 2, 16));
  ASSERT_TRUE(wav.close());
  EXPECT_FALSE(wav.write("abcd", 4));
  EXPECT_FALSE(wav.close());
}

}  // namespace
}  // namespace quenwick_vedezad
