#include "quenwick_base/page_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace quenwick_base {

PageBuffer::PageBuffer(std::size_t size) : size_(size) {
  mapped_ = std::max<std::size_t>((size + kAlignment - 1) / kAlignment * kAlignment, kAlignment);
  if (mapped_ < size) throw std::bad_alloc();  // the rounding overflowed
  void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(p);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() {
  if (data_) ::munmap(data_, mapped_);
}

}  // namespace quenwick_base
