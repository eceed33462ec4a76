// A zero-filled, page-aligned buffer, as reads that bypass the system's file cache (O_DIRECT)
// need: the address, and therefore every whole-page read into it, is aligned to `kAlignment`.
//
// It is mapped straight from the system: its pages cost nothing until they are used, and they go
// back to the system as soon as the buffer is dropped, however many threads made buffers before
// (the heap would keep them).
//
// A buffer of `kLargeFrom` bytes or more starts on a `kLargeAlignment` boundary, so that it can be
// made of the system's large pages (`use_large_pages`). A read that bypasses the cache goes to the
// drive as the buffer's pieces of physically contiguous memory, and a disk takes only so many
// pieces per request: in small pages an 8 MiB read becomes many small requests one after another,
// in large pages a few big ones (on a virtual disk, about four times the rate). A buffer that
// mostly holds a few KiB stays in small pages: a large page is cleared whole when first touched.
//
// A size of 0 still maps one page, so `data()` is never null on a live buffer; a moved-from
// buffer is empty with a null `data()`. Running out of memory throws std::bad_alloc, as `new`
// does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quenwick_base {

class PageBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;  // a multiple of every logical block size in use
  static constexpr std::size_t kLargeAlignment = std::size_t{2} << 20;  // the system's large page
  static constexpr std::size_t kLargeFrom = kLargeAlignment;

  explicit PageBuffer(std::size_t size);
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  // The buffer owns its bytes but hands them out from a const buffer too: a buffer shared read-only
  // between threads is still written by the one that fills it.
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() const { return {data_, size_}; }

  // Asks for large pages for the parts of the buffer not yet touched; nothing for a buffer under
  // `kLargeFrom`. Asked once: later calls cost nothing.
  void use_large_pages();

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
  bool large_pages_ = false;
};

// `size` zero bytes in a vector whose memory, from `PageBuffer::kLargeFrom` bytes on, is asked
// for in the system's large pages before anything touches it: a picture of a camera's size is
// then cleared and filled without a page fault for every 4 KiB, which on a virtual machine is
// most of the time of filling it. A hint: where the system has no large pages, small ones serve.
std::vector<std::uint8_t> large_page_bytes(std::size_t size);

}  // namespace quenwick_base
