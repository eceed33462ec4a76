/*
 * A worker thread drains a channel of chunks into one hasher; closing the channel and joining the
 * thread makes the hash ready.
 */
#include "hash_behind.hpp"

namespace quenwick_offload::engine {

HashBehind::HashBehind(hash::Algorithm algorithm) : hasher_(algorithm) {
  thread_ = std::thread([this] {
    while (auto chunk = chunks_.receive()) hasher_.update((*chunk)->bytes());
  });
}

HashBehind::~HashBehind() {
  chunks_.close();
  if (thread_.joinable()) thread_.join();
}

void HashBehind::add(std::shared_ptr<const Chunk> chunk) { chunks_.send(std::move(chunk)); }

std::string HashBehind::finish() && {
  chunks_.close();
  // The worker uses hasher_ until it is joined.
  thread_.join();
  return std::move(hasher_).hex();
}

}  // namespace quenwick_offload::engine
