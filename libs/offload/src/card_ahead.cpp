#include "card_ahead.hpp"

#include <system_error>

#include <fmt/format.h>

namespace quenwick_offload::engine {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

CardAhead::CardAhead(io::Io& io, Stats& stats, const std::atomic<bool>& stop, quenwick_base::PagePieces& pieces)
    : io_(io), stats_(stats), stop_(stop), pieces_(pieces), buffers_(kBuffer, kFiles + kReaders + 4) {}

CardAhead::~CardAhead() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

std::uint64_t CardAhead::bytes_ahead() {
  std::lock_guard guard(lock_);
  return bytes_;
}

bool CardAhead::request(std::size_t index, const io::Path& root, std::string_view rel, std::uint64_t size) {
  if (threads_.empty()) {
    try {
      for (std::size_t i = 0; i < kReaders; ++i) threads_.emplace_back(&CardAhead::serve, this);
    } catch (const std::system_error&) {
    }
    if (threads_.empty()) return false;
  }
  {
    std::lock_guard guard(lock_);
    slots_[index] = Slot{&root, rel, size, false, {}};
    queue_.push_back(index);
    bytes_ += size;
  }
  return true;
}

void CardAhead::wake() { wake_.notify_all(); }

std::optional<CardRead> CardAhead::take(std::size_t index) {
  std::unique_lock guard(lock_);
  auto it = slots_.find(index);
  if (it == slots_.end()) return std::nullopt;
  done_.wait(guard, [&] { return it->second.done; });
  CardRead read = std::move(it->second.read);
  bytes_ -= it->second.size;
  slots_.erase(it);
  return read;
}

void CardAhead::serve() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [&] { return closing_ || !queue_.empty(); });
    if (closing_) return;
    const std::size_t index = queue_.front();
    queue_.pop_front();
    const io::Path* root = slots_[index].root;
    const std::string_view rel = slots_[index].rel;
    const std::uint64_t size = slots_[index].size;
    guard.unlock();
    CardRead read;
    try {
      read = read_whole(io::join_rel(*root, rel), size);  // the path is made here, off the run's thread
    } catch (const std::exception&) {
      read = CardRead{{}, std::nullopt, true};  // read again at its turn
    }
    guard.lock();
    Slot& slot = slots_[index];
    slot.read = std::move(read);
    slot.done = true;
    done_.notify_all();
  }
}

// The file's size in whole blocks and one block more, so that the read that finds the end is the
// first one; a file that grew since it was listed fills it and is read again at its turn.
std::shared_ptr<Chunk> CardAhead::buffer_for(std::uint64_t size) {
  if (size <= kBuffer) {
    if (auto piece = pieces_.take(static_cast<std::size_t>(size) + PageBuffer::kAlignment)) {
      auto chunk = std::make_shared<Chunk>();
      chunk->room = piece->span();
      chunk->piece = std::move(*piece);
      return chunk;
    }
  }
  return buffers_.take();
}

CardRead CardAhead::read_whole(const io::Path& path, std::uint64_t size) {
  CardRead read;
  auto file = io_.open_read(path);
  if (!file) {
    read.error = fmt::format("couldn't open on the card: {}", file.error().text);
    return read;
  }
  // The card's reading time is the time any file's reads were in flight, not their sum. As for a
  // file read in turn, opening it is not counted: on a card that answers at once, that is the
  // computer's time, not the card's.
  struct Busy {
    explicit Busy(CardAhead& a) : ahead(a) {
      std::lock_guard guard(ahead.lock_);
      if (ahead.busy_++ == 0) ahead.busy_since_ = Clock::now();
    }
    ~Busy() {
      std::lock_guard guard(ahead.lock_);
      if (--ahead.busy_ == 0) ahead.stats_.card_nanos.fetch_add(nanos_since(ahead.busy_since_), std::memory_order_relaxed);
    }
    CardAhead& ahead;
  } busy(*this);
  std::shared_ptr<Chunk> chunk = buffer_for(size);
  const std::size_t room = chunk->room.size();
  std::size_t& total = chunk->size;
  while (!stop_.load()) {
    if (total == room) {
      read.incomplete = true;  // more than it listed: read again at its turn, to its end
      return read;
    }
    auto n = (*file)->read_chunk(chunk->room.subspan(total));
    if (!n) {
      read.error = fmt::format("read error on the card: {}", n.error().text);
      if (total > 0) read.chunks.push_back(std::move(chunk));
      return read;
    }
    stats_.card_bytes.fetch_add(*n, std::memory_order_relaxed);
    if (*n == 0) {
      if (total > 0) read.chunks.push_back(std::move(chunk));
      return read;
    }
    total += *n;
  }
  // Stopped: the copy sees the stop at its turn.
  return read;
}

}  // namespace quenwick_offload::engine
