// Decoding DNGs the tests build through LibRaw: the half-size decode, both kinds of stored
// thumbnail, damaged and cut files (the sanitizer build runs these too), and the gate that
// holds LibRaw to two decodes at once.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "picture_files.hpp"
#include "quenwick_rawdecode/adapter.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"
#include "raw_fixtures.hpp"

namespace quenwick_rawdecode {
namespace {

using testing::cfa_dng;

TEST(DecodeHalf, GivesHalfTheSizeUpright) {
  auto plain = decode_half(cfa_dng({.width = 128, .height = 96}));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->width, 64u);
  EXPECT_EQ(plain->height, 48u);
  EXPECT_EQ(plain->pixels.size(), std::size_t(64) * 48 * 3);

  // Orientation 6: LibRaw turns the processed picture itself.
  auto turned = decode_half(cfa_dng({.width = 128, .height = 96, .orientation = 6}));
  ASSERT_TRUE(turned) << turned.error();
  EXPECT_EQ(turned->width, 48u);
  EXPECT_EQ(turned->height, 64u);
}

TEST(DecodeHalf, WhatIsNoRawGivesLibRawsText) {
  const std::string jpeg = quenwick_image::testing::jpeg(quenwick_image::testing::gradient(32, 32));
  const std::string dng = cfa_dng();
  auto not_raw = decode_half(jpeg);
  ASSERT_FALSE(not_raw);
  EXPECT_EQ(not_raw.error(), "LibRaw: Unsupported file format or not RAW file");
  // A header that claims 60000 × 60000 pixels: LibRaw refuses it without allocating them.
  auto huge = decode_half(cfa_dng({.claimed_side = 60000}));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "LibRaw: Image too big for processing");
  for (const std::string& bytes : {std::string(), std::string("II*\0", 4)}) {
    auto got = decode_half(bytes);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("LibRaw: ")) << got.error();
  }
  // Every cut of a DNG, and the DNG with its bytes spoilt one at a time through the header:
  // a text or a picture, never a crash or a read outside the bytes.
  for (std::size_t n = 0; n < dng.size(); n += 97) {
    auto got = decode_half(std::string_view(dng).substr(0, n));
    if (!got) {
      EXPECT_TRUE(got.error().starts_with("LibRaw")) << got.error();
    }
  }
  for (std::size_t i = 0; i < 400; i += 3) {
    std::string spoilt = dng;
    spoilt[i] = static_cast<char>(spoilt[i] ^ 0xFF);
    auto got = decode_half(spoilt);
    if (!got) {
      EXPECT_TRUE(got.error().starts_with("LibRaw")) << got.error();
    }
    (void)thumbnail(spoilt, 6);
  }
}

TEST(Thumbnail, AStoredJpegComesAsLibRawGivesIt) {
  const std::string dng = cfa_dng({.orientation = 6, .preview_width = 160, .preview_height = 120});
  auto thumb = thumbnail(dng, 6);
  ASSERT_TRUE(thumb) << thumb.error();
  ASSERT_TRUE(std::holds_alternative<JpegThumb>(*thumb));
  // LibRaw puts an EXIF header in front of a stored JPEG that has none; the coded picture is
  // the stored one, not turned.
  const std::string& jpeg = std::get<JpegThumb>(*thumb).bytes;
  const std::string stored = quenwick_image::testing::jpeg(quenwick_image::testing::gradient(160, 120));
  ASSERT_GT(jpeg.size(), 1000u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(jpeg.substr(jpeg.size() - 1000), stored.substr(stored.size() - 1000));
}

TEST(Thumbnail, AStoredRgbPictureIsTurnedByTheFlip) {
  const std::string dng = cfa_dng({.orientation = 6, .thumb_width = 40, .thumb_height = 30});
  auto info = identify(dng);
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(info->flip, 6);
  auto thumb = thumbnail(dng, info->flip);
  ASSERT_TRUE(thumb) << thumb.error();
  ASSERT_TRUE(std::holds_alternative<Rgb8Image>(*thumb));
  const auto& rgb = std::get<Rgb8Image>(*thumb);
  EXPECT_EQ(rgb.width, 30u);
  EXPECT_EQ(rgb.height, 40u);
  // The stored top-left pixel (red 0, green 0, blue 0x40) is now at the top right.
  const auto stored = quenwick_image::testing::gradient(40, 30);
  EXPECT_EQ(std::vector<std::uint8_t>(rgb.pixels.begin() + 29 * 3, rgb.pixels.begin() + 30 * 3),
            std::vector<std::uint8_t>(stored.rgb.begin(), stored.rgb.begin() + 3));

  auto upright = thumbnail(dng, 0);
  ASSERT_TRUE(upright);
  EXPECT_EQ(std::get<Rgb8Image>(*upright).pixels, stored.rgb);
}

TEST(Thumbnail, NoneStoredGivesLibRawsText) {
  auto thumb = thumbnail(cfa_dng(), 0);
  ASSERT_FALSE(thumb);
  EXPECT_EQ(thumb.error(), "LibRaw: No thumbnail in file");
}

// ---- the gate ------------------------------------------------------------------------------

// A decode that stays open until the test lets it go, and notes what it saw on the way in.
struct HeldDecodes {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, entered = 0, returned = 0, released = 0;
  int most_running = 0;
  std::vector<int> returned_at_entry;  // for each entry, how many had returned before it
};
HeldDecodes* held = nullptr;

int held_decode(const void*, std::size_t, int half, qz_image* out) {
  std::unique_lock lock(held->mutex);
  held->returned_at_entry.push_back(held->returned);
  ++held->entered;
  held->most_running = std::max(held->most_running, ++held->running);
  held->changed.notify_all();
  held->changed.wait(lock, [] { return held->released > held->returned; });
  --held->running;
  ++held->returned;
  held->changed.notify_all();
  *out = qz_image{1, 1, kQzRgb, std::malloc(3), 3};
  static_cast<unsigned char*>(out->data)[0] = static_cast<unsigned char>(half);
  return 0;
}

TEST(DecodeGate, AThirdDecodeWaitsForOneOfTwo) {
  HeldDecodes state;
  held = &state;
  const QzDecode real = replace_qz_decode_for_testing(held_decode);
  bool third_calling = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([] { ASSERT_TRUE(decode_half("x")); });
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.entered == 2; });
  }
  threads.emplace_back([&] {
    {
      std::lock_guard lock(state.mutex);
      third_calling = true;
      state.changed.notify_all();
    }
    ASSERT_TRUE(decode_half("x"));
  });
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return third_calling; });
    EXPECT_EQ(state.entered, 2);
    ++state.released;  // one of the two may finish
    state.changed.notify_all();
    state.changed.wait(lock, [&] { return state.entered == 3; });
    EXPECT_GE(state.returned_at_entry[2], 1);  // the third started only after one returned
    state.released = 3;
    state.changed.notify_all();
  }
  for (auto& t : threads) t.join();
  replace_qz_decode_for_testing(real);
  EXPECT_EQ(state.most_running, 2);
  EXPECT_EQ(state.returned, 3);
}

TEST(DecodeGate, APictureOfTheWrongSizeIsRefused) {
  // The adapter's buffer and its sizes disagree (as a crafted file might make LibRaw say).
  const QzDecode real = replace_qz_decode_for_testing([](const void*, std::size_t, int, qz_image* out) {
    *out = qz_image{4, -3, kQzRgb, std::malloc(36), 36};
    return 0;
  });
  auto got = decode_half("x");
  replace_qz_decode_for_testing(real);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "LibRaw gave a picture of the wrong size.");
}

}  // namespace
}  // namespace quenwick_rawdecode
