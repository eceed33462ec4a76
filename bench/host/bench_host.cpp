// bench_host: the loopback host of the built program (`quenwick --serve`) under the floods that
// anything holding its token, or merely able to connect, can send, against the same host at
// rest, in one run:
//   - a call's time once 2,000 connections are open that sent nothing or half a request, as
//     a multiple of the same call's time at rest;
//   - 200 calls at once, each answered with an 8 MiB text: the peak resident size over the
//     burst, the size right after it and the size once the host's threads have ended, each
//     less the size at rest and as a multiple of the 200 answers together.
//
//   bench_host [program, default the one built with this bench] [connections, default 2000]
//
// The program runs with temporary home, XDG and support folders, removed at the end. Not a
// test: nothing here fails on a figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAnswerBytes = 8u << 20;
constexpr int kBurst = 200;

struct Host {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Starts the program with its own folders below `root` and reads the address it prints.
Host start(const std::string& program, const fs::path& root) {
  for (const char* dir : {"home", "config", "cache", "data", "support"}) fs::create_directories(root / dir);
  int out[2];
  if (::pipe(out) != 0) return {};
  Host host;
  host.pid = ::fork();
  if (host.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("QUENWICK_SUPPORT_DIR", (root / "support").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::execl(program.c_str(), program.c_str(), "--serve", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
  std::smatch m;
  char buf[512];
  while (!std::regex_search(text, m, address)) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) return {};
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  host.port = std::stoi(m[1]);
  host.token = m[2];
  return host;
}

std::string call(const Host& host, const std::string& body) {
  httplib::Client client("127.0.0.1", host.port);
  client.set_read_timeout(std::chrono::seconds(120));
  auto r = client.Post("/bridge", {{"X-Quenwick-Token", host.token}}, body, "application/json");
  return r ? r->body : std::string();
}

// A field of /proc/<pid>/status ("VmRSS:", "VmHWM:", "Threads:"), in its own unit.
std::uint64_t status_of(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  return 0;
}

double ms_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double call_ms(const Host& host) {
  return ms_of([&] { call(host, R"({"kind":"invoke","cmd":"take_opened_files","args":{}})"); });
}

// Connections that say nothing, or half a request, and stay open: all started at once, as a
// flood comes, then each given its bytes once it is connected (within a minute).
std::vector<int> half_open(const Host& host, int n) {
  std::vector<int> socks;
  const std::string half = fmt::format("POST /bridge HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Quenwick-Token: {}\r\n", host.port, host.token);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(host.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < n; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) break;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      ::close(s);
      break;
    }
    socks.push_back(s);
  }
  std::vector<pollfd> waiting;
  for (std::size_t i = 0; i < socks.size(); ++i) waiting.push_back(pollfd{socks[i], POLLOUT, 0});
  std::vector<bool> done(socks.size(), false);
  std::size_t left = socks.size();
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (left > 0 && Clock::now() < end) {
    if (::poll(waiting.data(), waiting.size(), 1000) <= 0) continue;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (done[i] || !(waiting[i].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
      done[i] = true;
      waiting[i].events = 0;
      --left;
      if (i % 2) [[maybe_unused]] auto w = ::send(socks[i], half.data(), half.size(), MSG_NOSIGNAL);
    }
  }
  return socks;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string program = argc > 1 ? argv[1] : QUENWICK_PROGRAM;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::string pattern = (fs::temp_directory_path() / "bench-host-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  Host host = start(program, root);
  if (host.pid <= 0 || host.port == 0) {
    std::fprintf(stderr, "bench_host: %s printed no address\n", program.c_str());
    return 1;
  }
  fmt::print("bench_host: {} on {} cores\n", program, std::thread::hardware_concurrency());

  // The flood of connections that never finish their heads.
  // Each round opens them afresh and times the first call after them: once the host has
  // closed them at its deadline, calls are quick again whatever it did before.
  std::vector<double> at_rest, flooded;
  std::size_t opened = 0;
  for (int round = 0; round < 3; ++round) {
    at_rest.push_back(call_ms(host));
    auto socks = half_open(host, connections);
    opened = socks.size();
    flooded.push_back(call_ms(host));
    for (int s : socks) ::close(s);
  }
  fmt::print("a call with {} half-open connections: {:.1f} ms vs {:.1f} ms at rest: {:.1f}x\n", opened, median(flooded),
             median(at_rest), median(flooded) / std::max(median(at_rest), 0.001));

  // The burst of large answers.
  call(host, fmt::format(R"({{"kind":"invoke","cmd":"save_app_file","args":{{"name":"bench.txt","contents":"{}"}}}})",
                         std::string(kAnswerBytes, 'x')));
  const std::uint64_t threads_at_rest = status_of(host.pid, "Threads:");
  const double rest_kb = static_cast<double>(status_of(host.pid, "VmRSS:"));
  std::ofstream(fmt::format("/proc/{}/clear_refs", host.pid)) << "5";  // the peak starts again here
  std::vector<std::thread> burst;
  std::atomic<std::size_t> answered{0};
  for (int i = 0; i < kBurst; ++i)
    burst.emplace_back([&] {
      if (call(host, R"({"kind":"invoke","cmd":"load_app_file","args":{"name":"bench.txt"}})").size() > kAnswerBytes) ++answered;
    });
  for (auto& t : burst) t.join();
  const double peak_kb = static_cast<double>(status_of(host.pid, "VmHWM:"));
  const double after_kb = static_cast<double>(status_of(host.pid, "VmRSS:"));
  // Idle threads end after their idle time (at most half a minute); wait for them, a while.
  const auto end = Clock::now() + std::chrono::seconds(90);
  while (status_of(host.pid, "Threads:") > threads_at_rest && Clock::now() < end) std::this_thread::sleep_for(std::chrono::seconds(1));
  const double ended_kb = static_cast<double>(status_of(host.pid, "VmRSS:"));
  const double all_answers_kb = static_cast<double>(kAnswerBytes) * kBurst / 1024;
  fmt::print("{} calls at once, {} answered with {} MiB each ({} MiB in all); resident size at rest {:.0f} MiB\n", kBurst,
             answered.load(), kAnswerBytes >> 20, (kAnswerBytes >> 20) * kBurst, rest_kb / 1024);
  fmt::print("  peak over the burst: {:.2f}x the answers\n", (peak_kb - rest_kb) / all_answers_kb);
  fmt::print("  held right after it: {:.2f}x the answers\n", (after_kb - rest_kb) / all_answers_kb);
  fmt::print("  held once the threads ended ({} threads, {} at rest): {:.2f}x the answers\n", status_of(host.pid, "Threads:"),
             threads_at_rest, (ended_kb - rest_kb) / all_answers_kb);

  ::kill(host.pid, SIGTERM);
  ::waitpid(host.pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
