#include "quenwick_base/page_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include <gtest/gtest.h>

namespace quenwick_base {
namespace {

TEST(PageBuffer, AlignedZeroFilledAndMovable) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{4097}, std::size_t{2u << 20},
                           std::size_t{(2u << 20) + 1}, std::size_t{8u << 20}}) {
    PageBuffer b(size);
    ASSERT_NE(b.data(), nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % PageBuffer::kAlignment, 0u) << size;
    if (size >= PageBuffer::kLargeFrom) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % PageBuffer::kLargeAlignment, 0u) << size;
    }
    EXPECT_EQ(b.size(), size);
    EXPECT_TRUE(std::all_of(b.data(), b.data() + size, [](std::uint8_t x) { return x == 0; })) << size;
    b.use_large_pages();  // asking again, and after a part was touched, is fine
    b.use_large_pages();
    EXPECT_TRUE(std::all_of(b.data(), b.data() + size, [](std::uint8_t x) { return x == 0; })) << size;
  }
  PageBuffer a(100);
  a.data()[99] = 7;
  PageBuffer b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.data()[99], 7);
  PageBuffer c(1);
  c = std::move(b);
  EXPECT_EQ(c.size(), 100u);
  EXPECT_EQ(c.span()[99], 7);
  EXPECT_THROW(PageBuffer(static_cast<std::size_t>(-1)), std::bad_alloc);
}

TEST(LargePageBytes, ZeroBytesOfTheSizeAsked) {
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{(2u << 20) - 1}, std::size_t{(9u << 20) + 3}}) {
    const std::vector<std::uint8_t> bytes = large_page_bytes(size);
    EXPECT_EQ(bytes.size(), size);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t x) { return x == 0; })) << size;
  }
}

}  // namespace
}  // namespace quenwick_base
