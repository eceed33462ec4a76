// A bounded channel between one sender and one receiver: the card reader hands each chunk to a
// destination's writer through one of these.
//
// The bound is what keeps an offload's memory flat whatever the card size: `send` waits while the
// channel is full, so the sender never runs more than `capacity` items ahead of its receiver. The
// receiver must keep receiving until `receive` gives nothing, even after it has stopped using the
// items, or the sender waits for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace quenwick_offload::engine {

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // Waits while the channel holds `capacity` items, then queues the item. Sending after `close`
  // drops the item.
  void send(T item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return items_.size() < capacity_ || closed_; });
    if (closed_) return;
    items_.push_back(std::move(item));
    ready_.notify_one();
  }

  // Like `send`, but gives up (false, the item dropped) when the stop flag is set or no room came
  // within `limit`: a receiver that stopped taking items never holds the sender for good.
  // Without `wake`, a waiting receiver is woken only once the channel is full: the sender then
  // calls `wake` before it waits for anything the receiver does with the item.
  bool send_within(T item, std::chrono::milliseconds limit, const std::atomic<bool>& stop, bool wake = true) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (items_.size() >= capacity_ && !closed_) {
      if (stop.load() || std::chrono::steady_clock::now() >= deadline) return false;
      room_.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (closed_) return false;
    items_.push_back(std::move(item));
    if (wake || items_.size() >= capacity_) ready_.notify_one();
    return true;
  }

  // Wakes a receiver waiting while items are queued (sent without waking it).
  void wake() {
    std::lock_guard lock(mutex_);
    if (!items_.empty()) ready_.notify_one();
  }

  // Drops every queued item and closes the channel: the receiver gets nothing more.
  void abandon() {
    std::lock_guard lock(mutex_);
    items_.clear();
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

  // No more items will come; a waiting receiver wakes up once the queue is empty.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

  // The next item, waiting for one; nothing once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace quenwick_offload::engine
