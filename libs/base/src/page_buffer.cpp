#include "quenwick_base/page_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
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

}  // namespace quenwick_base
