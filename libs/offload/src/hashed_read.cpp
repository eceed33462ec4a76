// Reading one file whole and hashing it: the read-back of a copy, and the card's second read. The
// reads bypass the system's cache where the file system lets them, so that what is hashed comes
// from the drive, and each file is read once, start to end.
#include <optional>
#include <system_error>
#include <thread>

#include "batch.hpp"
#include "channel.hpp"

namespace quenwick_offload::engine {

std::expected<HashedRead, std::string> hash_file_counting(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                          std::size_t buffer_size, std::atomic<std::uint64_t>& counter) {
  PageBuffer buffer(buffer_size);
  return hash_file_counting(io, path, algorithm, buffer.span(), counter);
}

std::expected<HashedRead, std::string> hash_file_counting(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                          std::span<std::uint8_t> buffer,
                                                          std::atomic<std::uint64_t>& counter,
                                                          const std::atomic<bool>* stop) {
  auto file = io.open_read(path);
  if (!file) return std::unexpected(file.error().text);
  hash::Hasher hasher(algorithm);
  std::uint64_t bytes = 0;
  for (;;) {
    if (stop && stop->load()) return std::unexpected(std::string(kStoppedBeforeReadBack));
    auto n = (*file)->read_chunk(buffer);
    if (!n) return std::unexpected(n.error().text);
    if (*n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *n));
    counter.fetch_add(*n, std::memory_order_relaxed);
    bytes += *n;
  }
  // Asked after the last read: a file system may give up the bypass part way.
  const bool bypassed = (*file)->bypasses_cache();
  return HashedRead{std::move(hasher).hex(), bytes, bypassed};
}

namespace {

// Like `hash_file_counting`, with the hashing on a second thread: the next read is on its way
// while the last chunk is hashed, and the reads still go one after another through the file.
// `buffers` (at least two) take turns.
std::expected<HashedRead, std::string> hash_file_overlapped(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                            std::vector<PageBuffer>& buffers,
                                                            std::atomic<std::uint64_t>& counter,
                                                            const std::atomic<bool>& stop) {
  auto file = io.open_read(path);
  if (!file) return std::unexpected(file.error().text);
  struct Piece {
    std::size_t buffer = 0;
    std::size_t size = 0;
  };
  hash::Hasher hasher(algorithm);
  BoundedChannel<Piece> full(buffers.size());
  BoundedChannel<std::size_t> free(buffers.size());
  for (std::size_t i = 0; i < buffers.size(); ++i) free.send(i);
  std::atomic<bool> hashing_failed{false};
  std::thread hashing([&] {
    try {
      while (auto piece = full.receive()) {
        hasher.update(std::span<const std::uint8_t>(buffers[piece->buffer].data(), piece->size));
        free.send(piece->buffer);
      }
    } catch (const std::exception&) {
      // Out of memory here: the reader stops at its next turn, and the rest is let go.
      hashing_failed.store(true);
      free.abandon();
      while (full.receive()) {
      }
    }
  });
  // The hashing thread is ended and joined on every way out, an exception's included.
  struct Ending {
    BoundedChannel<Piece>& full;
    std::thread& hashing;
    ~Ending() {
      full.close();
      if (hashing.joinable()) hashing.join();
    }
  } ending{full, hashing};
  std::optional<std::string> error;
  std::uint64_t bytes = 0;
  for (;;) {
    if (stop.load()) {
      error = std::string(kStoppedBeforeReadBack);
      break;
    }
    // Two buffers asked for in one read, so that the drive has more than one request to work
    // on; one comes back for every piece handed on (the hashing keeps well ahead of a drive).
    std::size_t taken[2];
    std::size_t count = 0;
    for (; count < std::min<std::size_t>(2, buffers.size()); ++count) {
      const std::optional<std::size_t> b = free.receive();
      if (!b) break;
      taken[count] = *b;
    }
    if (count == 0) break;
    std::span<std::uint8_t> spans[2];
    for (std::size_t i = 0; i < count; ++i) spans[i] = buffers[taken[i]].span();
    auto n = (*file)->read_chunks(std::span<const std::span<std::uint8_t>>(spans, count));
    if (!n) {
      error = n.error().text;
      break;
    }
    if (*n == 0) break;
    counter.fetch_add(*n, std::memory_order_relaxed);
    bytes += *n;
    std::size_t left = *n;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t here = std::min(left, spans[i].size());
      left -= here;
      if (here > 0) {
        full.send(Piece{taken[i], here});
      } else {
        free.send(taken[i]);
      }
    }
  }
  full.close();
  hashing.join();  // the hasher has taken every piece
  if (hashing_failed.load()) return std::unexpected(std::string(kOutOfMemoryReading));
  if (error) return std::unexpected(std::move(*error));
  const bool bypassed = (*file)->bypasses_cache();
  return HashedRead{std::move(hasher).hex(), bytes, bypassed};
}

}  // namespace

std::expected<HashedRead, std::string> hash_large_file(io::Io& io, const io::Path& path, hash::Algorithm algorithm,
                                                       std::vector<PageBuffer>& buffers,
                                                       std::atomic<std::uint64_t>& counter,
                                                       const std::atomic<bool>& stop) {
  try {
    return hash_file_overlapped(io, path, algorithm, buffers, counter, stop);
  } catch (const std::system_error&) {
    counter = 0;
    return hash_file_counting(io, path, algorithm, buffers.front().span(), counter, &stop);
  }
}

}  // namespace quenwick_offload::engine
