#include "lib/paths.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <map>

#include <fmt/format.h>

#include "quenwick_base/os_error.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;

Status abs_path(std::string_view p) {
  // A NUL ends the path at the system call while every check made on the text (the
  // extension above all) looks past it; no other control character belongs in a file name
  // the page could have been given. Line breaks are among them.
  const bool control = std::any_of(p.begin(), p.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (p.empty() || p.front() != '/' || control) return std::unexpected(fmt::format("Not a full file path: {}", p));
  return {};
}

std::string pid_nanos() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  static std::atomic<std::int64_t> last{0};
  // Two calls never share a name, even within one tick of a coarse clock.
  std::int64_t prev = last.load();
  std::int64_t mine = ns < 0 ? 0 : ns;
  while (true) {
    std::int64_t next = mine > prev ? mine : prev + 1;
    if (last.compare_exchange_weak(prev, next)) {
      mine = next;
      break;
    }
  }
  return fmt::format("{}-{}", ::getpid(), mine);
}

std::string temp_name(std::string_view tag) { return fmt::format("quenwick-{}-{}", tag, pid_nanos()); }

fs::path temp_dir(std::string_view tag) { return fs::temp_directory_path() / temp_name(tag); }

namespace {

// The private folders alive now. A program that ends while calls are still at work on other
// threads (a request in flight when the window closes) never unwinds them: their folders are
// removed as it exits. Each is kept with the process that made it: a forked child that exits
// leaves its parent's alone. Never destroyed, so that it outlives every static destructor.
struct LiveDirs {
  std::mutex mu;
  std::map<fs::path, pid_t> paths;
};

LiveDirs& live_dirs() {
  static LiveDirs* const live = [] {
    auto* made = new LiveDirs;
    std::atexit([] {
      LiveDirs& l = live_dirs();
      std::lock_guard lock(l.mu);
      for (const auto& [path, maker] : l.paths) {
        if (maker == ::getpid()) remove_temporary(path);
      }
      l.paths.clear();
    });
    return made;
  }();
  return *live;
}

void forget_live(const fs::path& path) {
  LiveDirs& l = live_dirs();
  std::lock_guard lock(l.mu);
  l.paths.erase(path);
}

}  // namespace

std::expected<PrivateDir, std::string> PrivateDir::make(std::string_view tag) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(quenwick_base::os_error(ec.value()));
  std::string tmpl = (tmp / fmt::format("quenwick-{}-XXXXXX", tag)).string();
  LiveDirs& live = live_dirs();
  std::lock_guard lock(live.mu);
  if (!::mkdtemp(tmpl.data())) return std::unexpected(quenwick_base::os_error(errno));
  live.paths.emplace(fs::path(tmpl), ::getpid());
  return PrivateDir(fs::path(tmpl));
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  forget_live(path_);
  remove_temporary(path_);
}

fs::path PrivateDir::release() {
  if (!path_.empty()) forget_live(path_);
  return std::exchange(path_, {});
}

void remove_temporary(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // a link is removed, never followed
}

}  // namespace quenwick_lib
