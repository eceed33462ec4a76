#include "quenwick_base/page_buffer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <thread>
#include <vector>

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

TEST(PagePieces, PiecesAreAlignedApartAndTheirPageIsCutAgainOnceAllAreBack) {
  PagePieces pieces(2);
  constexpr std::size_t kPage = PagePieces::kPage;
  std::vector<PagePieces::Piece> held;
  // The first page cut whole: pieces aligned, of the size rounded up, one after another.
  for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{4097}, std::size_t{0}}) {
    auto piece = pieces.take(size);
    ASSERT_TRUE(piece) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece->span().data()) % PageBuffer::kAlignment, 0u);
    EXPECT_EQ(piece->span().size(), std::max<std::size_t>((size + 4095) / 4096, 1) * 4096) << size;
    held.push_back(std::move(*piece));
  }
  for (std::size_t i = 1; i < held.size(); ++i) {
    EXPECT_EQ(held[i].span().data(), held[i - 1].span().data() + held[i - 1].span().size());
  }
  std::uint8_t* const first = held.front().span().data();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % kPage, 0u);
  // What doesn't fit the rest of the page starts the second; nothing past the last page, nor
  // larger than a page.
  auto big = pieces.take(kPage - 4096);
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->span().data() >= first + kPage || big->span().data() + big->span().size() <= first);
  EXPECT_FALSE(pieces.take(kPage - 4 * 4096));
  EXPECT_FALSE(pieces.take(kPage + 1));
  // One piece of the first page still out keeps the page; once it is back, the page is cut again
  // from its start.
  held.erase(held.begin(), held.begin() + 3);
  EXPECT_FALSE(pieces.take(kPage - 4096));
  held.clear();
  auto again = pieces.take(kPage);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->span().data(), first);
  // A piece may outlive the pieces it came from.
  std::optional<PagePieces> gone(std::in_place, 1);
  auto kept = gone->take(100);
  gone.reset();
  ASSERT_TRUE(kept);
  kept->span()[99] = 1;
}

TEST(PagePieces, ThreadsNeverShareAPieceInUse) {
  PagePieces pieces(4);
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::size_t size = 4096 * (1 + (i * 7 + t) % 40);
        auto piece = pieces.take(size);
        if (!piece) continue;  // all pages in use: the caller would use a buffer of its own
        const auto mark = static_cast<std::uint8_t>(t * 31 + i);
        std::fill(piece->span().begin(), piece->span().end(), mark);
        std::this_thread::yield();
        if (!std::all_of(piece->span().begin(), piece->span().end(), [&](std::uint8_t x) { return x == mark; })) {
          overlapped = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
}

}  // namespace
}  // namespace quenwick_base
