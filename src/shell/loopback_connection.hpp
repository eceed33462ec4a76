// How the loopback host treats one connection, in place of the HTTP library's own loop: one
// request per connection. The connection loop (connection_loop.hpp) reads each request's line
// and headers without a thread, within a deadline; only then does the connection get one of a
// bounded number of worker threads, which reads the body, guards and routes it. A handler may
// answer later (`reply_later`): its worker is then free at once, and the loop writes the answer
// whenever it comes, so neither a client that trickles its headers, nor an open event stream,
// nor a slow command keeps other requests waiting, and no command holds a thread of the host.
//
// Must stay true: nothing is read past the headers before the guard has seen them (the body
// is read only after the pre-routing handler let the request through), and no connection is
// served without a bound on the time it may take to say what it wants.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/connection_loop.hpp"

namespace quenwick_lib::shell {

// Connections served at once; more wait for a thread. Commands never hold one while they work
// (their answers come later through the loop), so this bounds only what is read, guarded and
// written at once: the page's files, local files, event streams (at most 32) and calls whose
// bodies are being read.
inline constexpr std::size_t kMaxConnectionThreads = 64;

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

// The answer to one request, given later from any thread (see LoopbackServer::reply_later).
class LaterReply {
 public:
  LaterReply(std::shared_ptr<ConnectionLoop> loop, int socket, std::string header_lines);
  // Unanswered, the connection is closed.
  ~LaterReply();
  LaterReply(const LaterReply&) = delete;
  LaterReply& operator=(const LaterReply&) = delete;

  // Answers 200 with the body as it is (never copied); only the first call counts.
  void send(std::string_view content_type, std::string body);

 private:
  std::shared_ptr<ConnectionLoop> loop_;
  int socket_;
  std::string header_lines_;
  std::atomic<bool> sent_{false};
};

class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer();
  ~LoopbackServer() override;

  // Called with each request once its headers are in, before anything is routed.
  std::function<void(httplib::Request&)> on_headers;

  // Once bound: listens with the largest backlog the system allows, so that a burst of new
  // connections waits in the queue instead of being turned away.
  bool use_full_backlog();

  // From a handler, on its connection's thread: the answer to this request comes later through
  // the reply, and whatever the handler leaves in `res` is dropped. The headers `res` holds so
  // far go with the answer.
  std::shared_ptr<LaterReply> reply_later(const httplib::Response& res);

  // The socket of the connection that the calling thread serves, or -1; a handler and its
  // content provider run on that thread.
  static int current_socket();

 private:
  class Intake;

  // Hands the new connection to the loop, from the library's accepting thread.
  bool process_and_close_socket(socket_t sock) override;
  // Serves a connection whose head is in, on a worker.
  void serve(int sock, std::string head);

  ConnectionThreads workers_{kMaxConnectionThreads};
  std::shared_ptr<ConnectionLoop> loop_;
};

// Whether the client at the other end of `sock` has closed it (or sent anything more: one
// request per connection, so a client that speaks again is done with this one).
bool peer_gone(int sock);

}  // namespace quenwick_lib::shell
