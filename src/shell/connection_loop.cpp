/*
 * Runs one epoll thread over a single map of connections: readers gathering a request head and
 * writers sending an answer. Other threads don't touch the map; they queue sockets under the mutex
 * and write to the eventfd, which wakes the loop to collect them. A finished head leaves the map
 * before on_head gets its socket, and answer can bring that socket back as a new entry. Before
 * each wait the loop closes what is past its deadline and works out how long to sleep.
 */
#include "shell/connection_loop.hpp"

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quenwick_lib::shell {

namespace {

using Clock = std::chrono::steady_clock;

void close_socket(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

// A socket handed to the loop from another thread: a new connection, or an answer to write.
struct Handoff {
  int sock = -1;
  bool answer = false;
  std::string head, body;
};

}  // namespace

struct ConnectionLoop::State {
  HeadFn on_head;
  int epoll = -1;
  int wake = -1;  // an eventfd: something was handed over, or the loop is to stop

  std::mutex mu;  // guards `handoffs` and `stopping`
  std::vector<Handoff> handoffs;
  bool stopping = false;
  std::thread thread;

  // The loop thread's own.
  struct Connection {
    bool writing = false;
    std::string head, body;  // read so far; or the answer's two parts
    std::size_t sent = 0;    // of the answer, head first
    Clock::time_point deadline;
    // Tells apart connections that had the same descriptor number: if socket 9 closes and a new
    // client gets 9, the old entry in `waiting` no longer matches.
    std::uint64_t serial = 0;
  };
  std::unordered_map<int, Connection> connections;
  // The waiting heads by deadline (which is also the order they came in); entries whose
  // connection was handed on or closed since are passed over.
  std::deque<std::pair<int, std::uint64_t>> waiting;
  // How many map entries are reading and writing; every insert and erase must keep these in step.
  std::size_t readers = 0, writers = 0;
  std::uint64_t next_serial = 0;

  void hand_over(Handoff h) {
    {
      std::lock_guard lock(mu);
      if (!stopping) {
        handoffs.push_back(std::move(h));
        // The move leaves the number in h, so it is cleared to show that the queue now owns the
        // socket; otherwise it would be closed below.
        h.sock = -1;
      }
    }
    if (h.sock >= 0) {
      close_socket(h.sock);
      return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
  }

  void drop(int sock) {
    auto it = connections.find(sock);
    if (it == connections.end()) return;
    // Both facts are read before the erase, which destroys the entry.
    const bool large = it->second.body.size() >= kLargeAnswer;
    (it->second.writing ? writers : readers)--;
    connections.erase(it);
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, sock, nullptr);
    close_socket(sock);
    // A large answer's memory goes back to the system, not to an arena that may keep it.
    if (large) ::malloc_trim(0);
  }

  void start_reading(int sock) {
    // Makes room by closing the oldest reader still waiting; stale entries are only popped, so the
    // loop goes on until the count really falls.
    while (readers >= kMaxWaitingHeads && !waiting.empty()) {
      auto [oldest, serial] = waiting.front();
      waiting.pop_front();
      auto it = connections.find(oldest);
      if (it != connections.end() && !it->second.writing && it->second.serial == serial) drop(oldest);
    }
    Connection c;
    c.deadline = Clock::now() + kHeaderDeadline;
    c.serial = ++next_serial;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = sock;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, sock, &ev) != 0) {
      close_socket(sock);
      return;
    }
    waiting.emplace_back(sock, c.serial);
    connections.emplace(sock, std::move(c));
    ++readers;
  }

  void start_writing(Handoff h) {
    Connection c;
    c.writing = true;
    c.head = std::move(h.head);
    c.body = std::move(h.body);
    c.deadline = Clock::now() + kWriteStall;
    c.serial = ++next_serial;
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.fd = h.sock;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, h.sock, &ev) != 0) {
      close_socket(h.sock);
      return;
    }
    connections.emplace(h.sock, std::move(c));
    ++writers;
    // Tries at once, since a small answer often fits the socket's buffer; this may already drop
    // the connection.
    write_some(h.sock);
  }

  void read_some(int sock) {
    Connection& c = connections.at(sock);
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(sock);  // gone before it said what it wanted
      // The empty line may be split between two reads, so the search starts three bytes back: with
      // 10 bytes held, at 7.
      const std::size_t from = c.head.size() < 3 ? 0 : c.head.size() - 3;
      c.head.append(buf, static_cast<std::size_t>(n));
      if (c.head.find("\r\n\r\n", from) != std::string::npos || c.head.size() >= kMaxHeadBytes) {
        // The bytes are moved out before the erase, which ends c. The socket must also leave epoll
        // before on_head, whose callee may close it or hand it back to be added again.
        std::string bytes = std::move(c.head);
        connections.erase(sock);
        --readers;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, sock, nullptr);
        on_head(sock, std::move(bytes));
        return;
      }
    }
  }

  void write_some(int sock) {
    Connection& c = connections.at(sock);
    for (;;) {
      std::string_view rest;
      // `sent` runs across both parts: with a head of 100 bytes and 150 sent, the rest starts at
      // byte 50 of the body.
      if (c.sent < c.head.size()) rest = std::string_view(c.head).substr(c.sent);
      else if (c.sent - c.head.size() < c.body.size()) rest = std::string_view(c.body).substr(c.sent - c.head.size());
      else return drop(sock);  // all written
      const ssize_t n = ::send(sock, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(sock);  // the client has gone
      c.sent += static_cast<std::size_t>(n);
      // Any progress renews the deadline, so a slow client is kept as long as it takes something.
      c.deadline = Clock::now() + kWriteStall;
    }
  }

  // Closes the heads and the answers past their deadlines; answers how long until the next.
  int expire() {
    const auto now = Clock::now();
    while (!waiting.empty()) {
      auto [sock, serial] = waiting.front();
      auto it = connections.find(sock);
      if (it == connections.end() || it->second.writing || it->second.serial != serial) {
        waiting.pop_front();
        continue;
      }
      // Each head gets the same time, so the first one not yet due means that none behind it is.
      if (it->second.deadline > now) break;
      waiting.pop_front();
      drop(sock);
    }
    Clock::time_point next = now + std::chrono::seconds(1);
    if (!waiting.empty()) {
      auto it = connections.find(waiting.front().first);
      if (it != connections.end()) next = std::min(next, it->second.deadline);
    }
    if (writers > 0) {
      // Writers' deadlines move, so all are looked at. They are collected first because drop
      // erases from the map being walked.
      std::vector<int> stalled;
      for (const auto& [sock, c] : connections)
        if (c.writing && c.deadline <= now) stalled.push_back(sock);
      for (int sock : stalled) drop(sock);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    // The cast rounds down, so one is added: with 2.5 ms left the wait is 3 ms, not 2 and then
    // another round too early.
    return static_cast<int>(std::max<long long>(ms, 0) + 1);
  }

  void run() {
    std::vector<epoll_event> events(256);
    for (;;) {
      const int timeout = expire();
      const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake) {
          std::uint64_t count;
          [[maybe_unused]] auto r = ::read(wake, &count, sizeof count);
          // Swapped out under the lock, so that other threads needn't wait while the sockets are
          // started.
          std::vector<Handoff> taken;
          bool stop;
          {
            std::lock_guard lock(mu);
            taken.swap(handoffs);
            stop = stopping;
          }
          for (auto& h : taken) {
            if (h.answer) start_writing(std::move(h));
            else start_reading(h.sock);
          }
          // Comes after the handoffs are started, so that those sockets are in the map and get
          // closed too.
          if (stop) {
            std::vector<int> all;
            for (const auto& [sock, c] : connections) all.push_back(sock);
            for (int sock : all) drop(sock);
            return;
          }
          continue;
        }
        auto it = connections.find(fd);
        // An earlier event in the same batch may have dropped this connection.
        if (it == connections.end()) continue;
        if (it->second.writing) write_some(fd);
        else read_some(fd);
      }
    }
  }
};

ConnectionLoop::ConnectionLoop(HeadFn on_head) : state_(std::make_shared<State>()) {
  state_->on_head = std::move(on_head);
  state_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = state_->wake;
  ::epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wake, &ev);
  // The thread may use a plain pointer because the destructor joins it before the state goes.
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

ConnectionLoop::~ConnectionLoop() {
  stop();
  ::close(state_->wake);
  ::close(state_->epoll);
}

void ConnectionLoop::take(int socket) { state_->hand_over(Handoff{socket, false, {}, {}}); }

void ConnectionLoop::answer(int socket, std::string head, std::string body) {
  state_->hand_over(Handoff{socket, true, std::move(head), std::move(body)});
}

// Must not be called first from on_head: that runs on the loop's thread, which can't join itself.
void ConnectionLoop::stop() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return;
    state_->stopping = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(state_->wake, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  // Whatever was handed over after the loop's last look: closed, never lost.
  std::lock_guard lock(state_->mu);
  for (auto& h : state_->handoffs) close_socket(h.sock);
  state_->handoffs.clear();
}

}  // namespace quenwick_lib::shell
