#include "shell/loopback_connection.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace quenwick_lib::shell {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleThread = std::chrono::seconds(30);
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;

thread_local int t_socket = -1;

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
               : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0 || addr.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(in->sin_port);
}

// A socket read through a small buffer (the library reads headers a byte at a time), first
// from the bytes the connection loop read already. Until `headers_done` is called, every read
// is held to the header deadline.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int sock, std::string read_before)
      : sock_(sock), before_(std::move(read_before)), deadline_(Clock::now() + kHeaderDeadline) {}

  void headers_done() { deadline_.reset(); }
  // From now on, what the library writes is dropped: the answer goes another way.
  void drop_writes() { dropping_ = true; }
  std::size_t written() const { return written_; }

  bool is_readable() const override { return pos_ < len_ || taken_ < before_.size() || wait(POLLIN, kReadTimeoutMs); }
  bool is_writable() const override { return dropping_ || wait(POLLOUT, kWriteTimeoutMs); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (taken_ < before_.size()) {
      std::size_t n = std::min(size, before_.size() - taken_);
      std::copy_n(before_.data() + taken_, n, ptr);
      taken_ += n;
      if (taken_ == before_.size()) {
        std::string().swap(before_);
        taken_ = 0;
      }
      return static_cast<ssize_t>(n);
    }
    if (pos_ == len_) {
      if (!wait(POLLIN, kReadTimeoutMs)) return -1;
      ssize_t n;
      do n = ::recv(sock_, buf_, sizeof buf_, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, len_ - pos_);
    std::copy_n(buf_ + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (dropping_) return static_cast<ssize_t>(size);
    if (!wait(POLLOUT, kWriteTimeoutMs)) return -1;
    ssize_t n;
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n > 0) written_ += static_cast<std::size_t>(n);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for `events` for at most `timeout_ms`, and never past the header deadline.
  bool wait(short events, int timeout_ms) const {
    for (;;) {
      int ms = timeout_ms;
      if (deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        if (left <= 0) return false;
        ms = static_cast<int>(std::min<long long>(ms, left));
      }
      pollfd p{sock_, events, 0};
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      return r > 0;
    }
  }

  int sock_;
  std::string before_;
  std::size_t taken_ = 0;
  std::optional<Clock::time_point> deadline_;
  bool dropping_ = false;
  std::size_t written_ = 0;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
};

thread_local DeadlineStream* t_stream = nullptr;
thread_local bool t_answered_later = false;

// The system's largest listen backlog (net.core.somaxconn); SOMAXCONN when it can't be read.
int system_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int n = 0;
  if (in >> n && n > 0) return n;
  return SOMAXCONN;
}

}  // namespace

struct ConnectionThreads::State {
  std::mutex mu;
  std::condition_variable work, ended;
  std::deque<std::function<void()>> waiting;
  std::size_t limit;
  std::size_t live = 0, idle = 0;
  bool stopping = false;

  static void run(std::shared_ptr<State> self) {
    std::unique_lock lock(self->mu);
    for (;;) {
      ++self->idle;
      self->work.wait_for(lock, kIdleThread, [&] { return self->stopping || !self->waiting.empty(); });
      --self->idle;
      if (self->waiting.empty()) break;
      auto task = std::move(self->waiting.front());
      self->waiting.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    --self->live;
    self->ended.notify_all();
  }
};

ConnectionThreads::ConnectionThreads(std::size_t limit) : state_(std::make_shared<State>()) { state_->limit = limit; }

ConnectionThreads::~ConnectionThreads() = default;

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::lock_guard lock(state_->mu);
  state_->waiting.push_back(std::move(fn));
  // A new thread whenever the idle ones are fewer than the tasks waiting for them.
  if (state_->waiting.size() > state_->idle && state_->live < state_->limit) {
    ++state_->live;
    // The thread holds the state, so it may still be finishing after the queue is gone.
    std::thread(State::run, state_).detach();
  } else {
    state_->work.notify_one();
  }
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->live == 0; });
}

// The library's queue of accepted connections: each goes to the connection loop at once, on the
// accepting thread; at the end, the loop and then the workers are stopped.
class LoopbackServer::Intake : public httplib::TaskQueue {
 public:
  explicit Intake(LoopbackServer& server) : server_(server) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {
    server_.loop_->stop();
    server_.workers_.shutdown();
  }

 private:
  LoopbackServer& server_;
};

LaterReply::LaterReply(std::shared_ptr<ConnectionLoop> loop, int socket, std::string header_lines)
    : loop_(std::move(loop)), socket_(socket), header_lines_(std::move(header_lines)) {}

LaterReply::~LaterReply() {
  if (!sent_.exchange(true)) loop_->answer(socket_, {}, {});
}

void LaterReply::send(std::string_view content_type, std::string body) {
  if (sent_.exchange(true)) return;
  std::string head = "HTTP/1.1 200 OK\r\n" + header_lines_;
  head += "Content-Type: ";
  head += content_type;
  head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  loop_->answer(socket_, std::move(head), std::move(body));
}

LoopbackServer::LoopbackServer()
    : loop_(std::make_shared<ConnectionLoop>([this](int sock, std::string head) {
        workers_.enqueue([this, sock, head = std::move(head)]() mutable { serve(sock, std::move(head)); });
      })) {
  new_task_queue = [this] { return new Intake(*this); };
}

LoopbackServer::~LoopbackServer() {
  loop_->stop();
  workers_.shutdown();
}

bool LoopbackServer::use_full_backlog() { return svr_sock_ != INVALID_SOCKET && ::listen(svr_sock_, system_backlog()) == 0; }

int LoopbackServer::current_socket() { return t_socket; }

std::shared_ptr<LaterReply> LoopbackServer::reply_later(const httplib::Response& res) {
  std::string lines;
  for (const auto& [name, value] : res.headers) lines += name + ": " + value + "\r\n";
  t_answered_later = true;
  if (t_stream) t_stream->drop_writes();
  return std::make_shared<LaterReply>(loop_, t_socket, std::move(lines));
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  loop_->take(sock);
  return true;
}

void LoopbackServer::serve(int sock, std::string head) {
  bool later = false;
  std::size_t written = 0;
  {
    DeadlineStream stream(sock, std::move(head));
    t_socket = sock;
    t_stream = &stream;
    t_answered_later = false;
    bool connection_closed = false;
    process_request(stream, /*close_connection=*/true, connection_closed, [this](httplib::Request& req) {
      if (t_stream) t_stream->headers_done();
      if (on_headers) on_headers(req);
    });
    later = t_answered_later;
    written = stream.written();
    t_answered_later = false;
    t_stream = nullptr;
    t_socket = -1;
  }
  // An answer given later owns the connection now; the loop closes it once it is written.
  if (!later) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
  // The memory of a large answer (its text, the value it was made from) goes back to the system.
  if (written >= kLargeAnswer) ::malloc_trim(0);
}

bool peer_gone(int sock) {
  if (sock < 0) return false;
  pollfd p{sock, static_cast<short>(POLLIN | POLLRDHUP), 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace quenwick_lib::shell
