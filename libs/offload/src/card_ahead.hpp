// Small card files read ahead of their turn, several at a time, so that the card's round trip for
// one file doesn't wait for the previous file's hashing and hand-over, nor the writers for the
// card. Each file is still read from the card once; only its reading moves earlier. A card that
// answers at once is read ahead too: opening and reading a file of kilobytes costs the run's
// thread more than taking it from a reader. Only a few files and a few megabytes are ever held
// ahead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "batch.hpp"

namespace quenwick_offload::engine {

class CardAhead {
 public:
  static constexpr std::size_t kReaders = 4;
  static constexpr std::size_t kFiles = 16;              // files requested ahead of the one copied
  static constexpr std::uint64_t kBytes = 32ULL << 20;   // bytes held ahead at most
  // Files read ahead are smaller than this, each read into a piece of a large page, or where the
  // run's pages are all in use, into one buffer of this size, reused.
  static constexpr std::size_t kBuffer = 1 << 20;

  // Each file is read into a piece of `pieces` where there is one, else into a buffer of the
  // ahead's own.
  CardAhead(io::Io& io, Stats& stats, const std::atomic<bool>& stop, quenwick_base::PagePieces& pieces);
  CardAhead(const CardAhead&) = delete;
  CardAhead& operator=(const CardAhead&) = delete;
  // Every reader joined.
  ~CardAhead();

  std::uint64_t bytes_ahead();

  // Asks for the file at the batch's index to be read, at `rel` below the card's root (both must
  // stay as they are until it was taken); false when no reader could be started. The readers are
  // woken for what was asked only by `wake`, once for several files.
  bool request(std::size_t index, const io::Path& root, std::string_view rel, std::uint64_t size);

  void wake();

  // The read of the file at the index, waiting for it; nothing when it wasn't asked for.
  std::optional<CardRead> take(std::size_t index);

 private:
  struct Slot {
    const io::Path* root = nullptr;
    std::string_view rel;
    std::uint64_t size = 0;
    bool done = false;
    CardRead read;
  };

  void serve();
  // Reads the file, listed at `size` bytes, into one buffer (a chunk buffer would keep megabytes
  // for a file of kilobytes).
  CardRead read_whole(const io::Path& path, std::uint64_t size);
  std::shared_ptr<Chunk> buffer_for(std::uint64_t size);

  io::Io& io_;
  Stats& stats_;
  const std::atomic<bool>& stop_;
  quenwick_base::PagePieces& pieces_;
  ChunkPool buffers_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::map<std::size_t, Slot> slots_;
  std::deque<std::size_t> queue_;
  std::uint64_t bytes_ = 0;
  bool closing_ = false;
  std::size_t busy_ = 0;
  std::chrono::steady_clock::time_point busy_since_;
};

}  // namespace quenwick_offload::engine
