#include "quenwick_base/page_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace quenwick_base {

PageBuffer::PageBuffer(std::size_t size) : size_(size) {
  mapped_ = std::max<std::size_t>((size + kAlignment - 1) / kAlignment * kAlignment, kAlignment);
  if (mapped_ < size) throw std::bad_alloc();  // the rounding overflowed
  if (mapped_ < kLargeFrom) {
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    return;
  }
  // Mapped with room to spare, then trimmed to start on a large-page boundary.
  const std::size_t over = mapped_ + kLargeAlignment;
  if (over < mapped_) throw std::bad_alloc();
  void* p = ::mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<std::uint8_t*>(p);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t head = (kLargeAlignment - at % kLargeAlignment) % kLargeAlignment;
  if (head > 0) ::munmap(base, head);
  if (over - head > mapped_) ::munmap(base + head + mapped_, over - head - mapped_);
  data_ = base + head;
}

void PageBuffer::use_large_pages() {
  if (!data_ || large_pages_ || mapped_ < kLargeFrom) return;
  large_pages_ = true;
  // A hint only: where the system has no large pages to give, the buffer is made of small ones.
  ::madvise(data_, mapped_, MADV_HUGEPAGE);
}

std::vector<std::uint8_t> large_page_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  if (size >= PageBuffer::kLargeFrom) {
    // The whole pages inside the allocation; the heap's own header before it stays as it is.
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = (at + PageBuffer::kAlignment - 1) / PageBuffer::kAlignment * PageBuffer::kAlignment;
    const std::uintptr_t end = (at + size) / PageBuffer::kAlignment * PageBuffer::kAlignment;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
  bytes.resize(size);
  return bytes;
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)), large_pages_(std::exchange(other.large_pages_, false)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    large_pages_ = std::exchange(other.large_pages_, false);
  }
  return *this;
}

PageBuffer::~PageBuffer() {
  if (data_) ::munmap(data_, mapped_);
}

struct PagePieces::Piece::Shelf {
  struct Page {
    PageBuffer buffer;
    std::size_t used = 0;  // cut from its start so far
    std::size_t live = 0;  // pieces not yet given back
  };
  std::mutex lock;
  std::vector<Page> pages;  // never moved once made: reserved whole at the start
  std::size_t most = 0;
  std::size_t current = 0;  // the page being cut
};

PagePieces::Piece::Piece(Piece&& other) noexcept
    : shelf_(std::move(other.shelf_)), page_(other.page_), bytes_(std::exchange(other.bytes_, {})) {}

PagePieces::Piece& PagePieces::Piece::operator=(Piece&& other) noexcept {
  if (this != &other) {
    Piece dropped(std::move(*this));
    shelf_ = std::move(other.shelf_);
    page_ = other.page_;
    bytes_ = std::exchange(other.bytes_, {});
  }
  return *this;
}

PagePieces::Piece::~Piece() {
  if (!shelf_) return;
  std::lock_guard guard(shelf_->lock);
  auto& page = shelf_->pages[page_];
  if (--page.live == 0) page.used = 0;
}

PagePieces::PagePieces(std::size_t most_pages) : shelf_(std::make_shared<Piece::Shelf>()) {
  shelf_->most = most_pages;
  shelf_->pages.reserve(most_pages);
}

std::optional<PagePieces::Piece> PagePieces::take(std::size_t size) {
  const std::size_t need = std::max<std::size_t>((size + PageBuffer::kAlignment - 1) / PageBuffer::kAlignment, 1) *
                           PageBuffer::kAlignment;
  if (size > kPage || need > kPage) return std::nullopt;
  Piece::Shelf& shelf = *shelf_;
  std::lock_guard guard(shelf.lock);
  auto fits = [&](std::size_t i) { return kPage - shelf.pages[i].used >= need; };
  if (shelf.pages.empty() || !fits(shelf.current)) {
    // Another page with room for it (one that all its pieces have left starts again from its
    // start), else a new one.
    std::size_t i = 0;
    while (i < shelf.pages.size() && !(i != shelf.current && fits(i))) ++i;
    if (i == shelf.pages.size()) {
      if (shelf.pages.size() == shelf.most) return std::nullopt;
      shelf.pages.push_back(Piece::Shelf::Page{PageBuffer(kPage)});
      shelf.pages.back().buffer.use_large_pages();
    }
    shelf.current = i;
  }
  auto& page = shelf.pages[shelf.current];
  Piece piece;
  piece.shelf_ = shelf_;
  piece.page_ = shelf.current;
  piece.bytes_ = std::span<std::uint8_t>(page.buffer.data() + page.used, need);
  page.used += need;
  page.live += 1;
  return piece;
}

}  // namespace quenwick_base
