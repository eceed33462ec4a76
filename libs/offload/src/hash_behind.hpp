// The hash of a large card file made on a thread of its own, so that the card's next read doesn't
// wait for the hashing of the last chunk. It takes the chunks in order and holds none of its own
// beyond its channel's few: the card reader waits for it as it waits for a slow writer.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "batch.hpp"
#include "channel.hpp"

namespace quenwick_offload::engine {

class HashBehind {
 public:
  static constexpr std::uint64_t kFrom = 16ULL << 20;  // files of this size or more

  // Throws std::system_error when no thread can be started: the caller then hashes itself.
  explicit HashBehind(hash::Algorithm algorithm);
  HashBehind(const HashBehind&) = delete;
  HashBehind& operator=(const HashBehind&) = delete;
  ~HashBehind();

  void add(std::shared_ptr<const Chunk> chunk);

  // The hash of every chunk added.
  std::string finish() &&;

 private:
  hash::Hasher hasher_;
  BoundedChannel<std::shared_ptr<const Chunk>> chunks_{kChannelChunks};
  std::thread thread_;
};

}  // namespace quenwick_offload::engine
