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
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quenwick_base {

class PageBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;  // a multiple of every logical block size in use
  static constexpr std::size_t kLargeAlignment = std::size_t{2} << 20;  // the system's large page
  static constexpr std::size_t kLargeFrom = kLargeAlignment;

  PageBuffer() = default;  // empty, as a moved-from buffer is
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

// Small buffers that come and go by the thousand (one for each small file read past the cache),
// cut from a few large pages kept for as long as any piece of them is alive. A read past the cache
// into small pages reaches a virtual disk as one piece of memory for every 4 KiB, and at a third of
// the rate of one into a large page; a buffer of its own for every small file would also be
// cleared page by page as it is first touched. A page is cut again from its start once every
// piece of it has been given back. Safe to use from several threads; a piece may outlive the
// pieces object.
class PagePieces {
 public:
  static constexpr std::size_t kPage = PageBuffer::kLargeAlignment;

  // A piece of a page, given back when it is dropped.
  class Piece {
   public:
    Piece() = default;
    Piece(Piece&& other) noexcept;
    Piece& operator=(Piece&& other) noexcept;
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
    ~Piece();

    std::span<std::uint8_t> span() const { return bytes_; }

   private:
    friend class PagePieces;
    struct Shelf;
    std::shared_ptr<Shelf> shelf_;
    std::size_t page_ = 0;
    std::span<std::uint8_t> bytes_;
  };

  // At most `most_pages` pages are ever made.
  explicit PagePieces(std::size_t most_pages);

  // A `kAlignment`-aligned piece of `size` bytes rounded up to `kAlignment`, not zeroed; nothing
  // when it is larger than a page, or every page is in use and no more may be made (the caller
  // then makes a buffer of its own). Running out of memory throws std::bad_alloc.
  std::optional<Piece> take(std::size_t size);

 private:
  std::shared_ptr<Piece::Shelf> shelf_;
};

// `size` zero bytes in a vector whose memory, from `PageBuffer::kLargeFrom` bytes on, is asked
// for in the system's large pages before anything touches it: a picture of a camera's size is
// then cleared and filled without a page fault for every 4 KiB, which on a virtual machine is
// most of the time of filling it. A hint: where the system has no large pages, small ones serve.
std::vector<std::uint8_t> large_page_bytes(std::size_t size);

}  // namespace quenwick_base
