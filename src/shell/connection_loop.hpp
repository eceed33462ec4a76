// The loopback host's event loop: one thread that reads every new connection's request line
// and headers, and writes every answer given later, over non-blocking sockets watched with
// epoll. A connection gets a worker thread only once its head is in, so clients that connect
// and say nothing (or trickle their headers) cost a socket and a small buffer each, never a
// thread, and can't keep anyone else waiting; a reply that a command gives later is written
// here, so no worker waits for a command or for a slow reader.
//
// Must stay true: the loop owns each socket it is handed until it hands it on (`on_head`) or
// closes it, and closes it exactly once; a head that isn't in by kHeaderDeadline, an answer
// that the client doesn't take for kWriteStall, and the oldest waiting head beyond
// kMaxWaitingHeads are closed. Nothing is read past the first empty line that the head
// reading needs (bytes that came with it are handed on with it, unread by anyone here).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quenwick_lib::shell {

// The request line and headers, from the connection's start, must arrive within this.
inline constexpr auto kHeaderDeadline = std::chrono::seconds(5);
// A head longer than this is handed on as it stands, for the HTTP reader to refuse.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Connections waiting for their heads at once; beyond, the oldest is closed.
inline constexpr std::size_t kMaxWaitingHeads = 4096;
// An answer whose client takes none of it for this long is dropped with its connection.
inline constexpr auto kWriteStall = std::chrono::seconds(30);
// An answer at least this large gives its memory back to the system once written.
inline constexpr std::size_t kLargeAnswer = 1 << 20;

class ConnectionLoop {
 public:
  // `on_head(socket, bytes)` runs on the loop's thread for each connection whose head is in:
  // the bytes read so far (the head, and whatever followed it in the same reads). The callee
  // owns the socket from then on.
  using HeadFn = std::function<void(int socket, std::string bytes)>;

  explicit ConnectionLoop(HeadFn on_head);
  ~ConnectionLoop();  // stops
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Takes a new connection (from any thread) and reads its head.
  void take(int socket);
  // Takes a connection back (from any thread) to write `head` and then `body` to it, then
  // close it. The two are taken as they are: a large body is never copied.
  void answer(int socket, std::string head, std::string body);
  // Closes every connection the loop holds and ends its thread; later `take` and `answer`
  // close their sockets at once.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quenwick_lib::shell
