// How the loopback host treats one connection, in place of the HTTP library's own loop: one
// request per connection, whose request line and headers must arrive within a deadline, and
// a thread for each connection up to a bound, so that neither a client that trickles its
// headers, nor an open event stream, nor a slow command keeps other requests waiting.
//
// Must stay true: nothing is read past the headers before the guard has seen them (the body
// is read only after the pre-routing handler let the request through), and no connection is
// served without a bound on the time it may take to say what it wants.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quenwick_lib::shell {

// The request line and headers, from the connection's start, must arrive within this.
inline constexpr auto kHeaderDeadline = std::chrono::seconds(5);
// Connections served at once; more wait for a thread.
inline constexpr std::size_t kMaxConnectionThreads = 256;

// A thread for each connection, started when none is free, up to `limit`; idle threads end
// after a while. Runs every task queued before shutdown.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t limit);
  ~ConnectionThreads() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class LoopbackServer : public httplib::Server {
 public:
  // Called with each request once its headers are in, before anything is routed.
  std::function<void(httplib::Request&)> on_headers;

  // The socket of the connection that the calling thread serves, or -1; a handler and its
  // content provider run on that thread.
  static int current_socket();

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// Whether the client at the other end of `sock` has closed it (or sent anything more: one
// request per connection, so a client that speaks again is done with this one).
bool peer_gone(int sock);

}  // namespace quenwick_lib::shell
