// The Phase One reader against well-formed, unfinished, truncated and overflowing headers.
// These bytes come from cards: nothing here may read outside the buffer (run under the
// sanitizers), and a damaged header gives nothing rather than a wrong value.
#include "quenwick_rawdecode/phase_one.hpp"

#include <gtest/gtest.h>

#include "raw_fixtures.hpp"

namespace quenwick_rawdecode::phase_one {
namespace {

using testing::iiq;
using testing::IiqEntry;
using testing::le32;

constexpr std::uint32_t kNoon = 1714998896;  // 2024-05-06 12:34:56 UTC

std::string header(std::uint32_t pointer) { return std::string(8, '\0') + "IIII" + le32(0x52617701) + le32(pointer); }

TEST(PhaseOneHeader, MagicAndMarker) {
  std::string finished = header(100);
  std::string unfinished = header(kUnfinishedMarker);
  EXPECT_TRUE(is_phase_one(finished));
  EXPECT_FALSE(is_unfinished(finished));
  EXPECT_TRUE(is_unfinished(unfinished));
  EXPECT_TRUE(is_phase_one(unfinished.substr(0, 16)));
  EXPECT_FALSE(is_unfinished(unfinished.substr(0, 19)));
  EXPECT_FALSE(is_phase_one(unfinished.substr(0, 15)));
  EXPECT_TRUE(is_phase_one(std::string(8, '\0') + "IIII" + le32(0x526177FF)));
  EXPECT_FALSE(is_phase_one(std::string(8, '\0') + "IIII" + le32(0x52617800)));
  EXPECT_FALSE(is_phase_one(std::string(8, '\0') + "MMMM" + le32(0x52617701)));
}

TEST(PhaseOneDirectory, FinishedAndUnfinishedFileAgree) {
  auto entries = testing::iiq_entries("IQ123456", kNoon);
  std::string done = iiq(entries, false);
  std::string left = iiq(entries, true);
  ASSERT_TRUE(directory(done));
  EXPECT_EQ(directory(left), directory(done));
  for (const auto& bytes : {done, left}) {
    EXPECT_EQ(serial(bytes), "IQ123456");
    EXPECT_EQ(capture_time(bytes), "2024:05:06 12:34:56");
  }
}

TEST(PhaseOneDirectory, TrailingSearchTakesTheWholeDirectory) {
  // Five entries of size 4: the entry five from the end has a size field of 4, which a search
  // from one entry upwards would take for a directory of four.
  std::vector<IiqEntry> entries{{0x0108, 4, 4, 64}, {0x0109, 4, 4, 64}, {0x010c, 4, 4, 64}, {0x010d, 4, 4, 64},
                                {0x0112, 4, 4, kNoon}};
  std::string bytes = iiq(entries, true);
  EXPECT_EQ(directory(bytes), bytes.size() - 8 - 16 * entries.size());
}

TEST(PhaseOneDirectory, UnfinishedWithAnImplausibleEntryIsNotFound) {
  std::vector<IiqEntry> entries{{0x0108, 4, 4, 64}, {0x0109, 3, 4, 64}, {0x0112, 4, 4, kNoon}};
  EXPECT_FALSE(directory(iiq(entries, true)));
  entries[1].type = 2;
  EXPECT_TRUE(directory(iiq(entries, true)));
  entries[1].tag = 0x10000;
  EXPECT_FALSE(directory(iiq(entries, true)));
}

TEST(PhaseOneDirectory, DamagedHeadersGiveNothing) {
  // Each case: the bytes, and whether a directory is there.
  const std::string good = iiq({{0x0112, 4, 4, kNoon}}, false);  // directory at 20, one entry
  auto with_count = [&](std::uint32_t n) {
    std::string b = good;
    b.replace(20, 4, le32(n));
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
  };
  const Case cases[] = {
      {"well formed", good, true},
      {"count 0", with_count(0), false},
      {"count 8193", with_count(8193), false},
      {"count 2, one entry there", with_count(2), false},
      {"count 0xFFFFFFFF (16n passes 32 bits)", with_count(0xFFFFFFFF), false},
      {"count 0x10000001 (16n wraps to 16 in 32 bits)", with_count(0x10000001), false},
      {"pointer past the end", header(0xFFFFFFF0) + good.substr(20), false},
      {"pointer 0xFFFFFFFF (pointer + 12 passes 32 bits)", header(0xFFFFFFFF) + good.substr(20), false},
      {"pointer to the last 3 bytes", header(static_cast<std::uint32_t>(good.size()) - 8 - 3) + good.substr(20), false},
      {"cut inside the entry", good.substr(0, good.size() - 1), false},
      {"cut after the count", good.substr(0, 24), false},
      {"header only", good.substr(0, 20), false},
      {"19 bytes", good.substr(0, 19), false},
      {"empty", "", false},
      {"unfinished, 20 bytes", header(kUnfinishedMarker), false},
      {"unfinished, a count that says 1 with no room", header(kUnfinishedMarker) + le32(1) + le32(0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directory(c.bytes).has_value(), c.found) << c.name;
    if (!c.found) {
      EXPECT_FALSE(serial(c.bytes)) << c.name;
      EXPECT_FALSE(capture_time(c.bytes)) << c.name;
    }
  }
}

TEST(PhaseOneTags, ValuesOutOfBoundsGiveNothing) {
  // A serial stored beyond the end, one whose offset + size passes 32 bits, and an entry
  // with a size larger than the file.
  for (auto [size, data] : {std::pair<std::uint32_t, std::uint32_t>{8, 0x7FFFFFF0}, {16, 0xFFFFFFF8}, {0xFFFFFFFF, 0}}) {
    std::string b = iiq({{kSerialTag, 2, size, data}}, false);
    EXPECT_TRUE(directory(b));
    EXPECT_FALSE(serial(b)) << size << " at " << data;
  }
}

TEST(PhaseOneTags, TextRules) {
  // Inline (size <= 4), padded with blanks and NULs, a Latin-1 byte, and blank only.
  EXPECT_EQ(serial(iiq({{kSerialTag, 2, 3, 0, "AB7"}}, false)), "AB7");
  EXPECT_EQ(serial(iiq({{kSerialTag, 2, 16, 0, std::string("  IQ4 77 \0\0junk", 16)}}, false)), "IQ4 77");
  EXPECT_EQ(serial(iiq({{kSerialTag, 2, 8, 0, "Caf\xE9 001"}}, false)), "Caf\xC3\xA9 001");
  EXPECT_FALSE(serial(iiq({{kSerialTag, 2, 8, 0, std::string("   \0\0\0\0\0", 8)}}, false)));
  EXPECT_FALSE(serial(iiq({{0x0108, 4, 4, 64}}, false)));
}

TEST(PhaseOneTags, CaptureTimes) {
  EXPECT_EQ(capture_time(iiq({{kCaptureTimeTag, 4, 4, 60}}, false)), "1970:01:01 00:01:00");
  EXPECT_EQ(capture_time(iiq({{kCaptureTimeTag, 4, 4, 0xFFFFFFFF}}, false)), "2106:02:07 06:28:15");
  EXPECT_FALSE(capture_time(iiq({{kCaptureTimeTag, 4, 4, 0}}, false)));
  EXPECT_FALSE(capture_time(iiq({{kSerialTag, 2, 3, 0, "AB7"}}, false)));
}

TEST(PhaseOneDirectory, CorruptedFilesNeverReadOutside) {
  // Finished and unfinished files with bytes overwritten at random (counts, pointers, sizes
  // and offsets among them) and cut at random lengths: every reader must stay in bounds,
  // which the sanitizer build checks.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (bool unfinished : {false, true}) {
    const std::string base = iiq({{kSerialTag, 2, 9, 0, "IQ000001"}, {0x0108, 4, 4, 64}, {kCaptureTimeTag, 4, 4, kNoon}}, unfinished);
    for (int round = 0; round < 2000; ++round) {
      std::string b = base;
      for (int k = 0, n = 1 + static_cast<int>(next() % 6); k < n; ++k) b[next() % b.size()] = static_cast<char>(next());
      if (next() % 3 == 0) b.resize(next() % (b.size() + 1));
      (void)directory(b);
      (void)serial(b);
      (void)capture_time(b);
      (void)tag_string(b, static_cast<std::uint32_t>(next()));
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace quenwick_rawdecode::phase_one
