/*
 * Talks to a helper process in single lines of JSON, one request out and one reply back, and looks
 * after the folder its pictures are written to. `develop_send` hands the helper's slot to
 * `exchange`, which starts a helper if the slot is empty, writes the line and waits for the
 * answer. The helper stays in the slot for the next request, together with bytes read beyond the
 * reply. When it stops answering or the exchange throws, it is ended and the slot emptied, so a
 * late reply can't be taken for the answer to a later request.
 */
#include "lib/develop/link.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/develop_slot.hpp"
#include "lib/utf8.hpp"
#include "lib/vision/vision.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::develop {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> g_number{0};
std::mutex g_waits_mu;
DevelopWaits g_waits;

// Returns a copy, so the lock is not held while a reply is awaited.
DevelopWaits waits() {
  std::lock_guard lock(g_waits_mu);
  return g_waits;
}

// What one read of a reply line came to.
enum class Read { line, gone, late };

// The next line of the helper's output (up to and including its line feed, or what is left when
// the output ends), or that it ended, failed or wasn't valid UTF-8 (`gone`), or that the
// deadline passed (`late`). Bytes after the line stay for the next request.
Read read_line(DevelopHelper& helper, Clock::time_point deadline, std::string& line) {
  for (;;) {
    if (auto end = helper.unread.find('\n'); end != std::string::npos) {
      line = helper.unread.substr(0, end + 1);
      helper.unread.erase(0, end + 1);
      return valid_utf8(line) ? Read::line : Read::gone;
    }
    // Worked out anew on each turn, so interrupted calls and replies arriving in pieces can't push
    // the deadline back.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Read::late;
    pollfd fd{helper.from_child.get(), POLLIN, 0};
    // The cap keeps the value within an int. A poll that times out only leads back to the deadline
    // check: 150 seconds are waited as 60, 60 and 30.
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Read::gone;
    if (ready == 0) continue;
    char buf[65536];
    const ssize_t got = ::read(helper.from_child.get(), buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return Read::gone;
    if (got == 0) {
      // At the end of the output a last line without a line feed still counts as a reply; the read
      // after it finds nothing left and reports `gone`.
      if (helper.unread.empty()) return Read::gone;
      line = std::exchange(helper.unread, {});
      return valid_utf8(line) ? Read::line : Read::gone;
    }
    helper.unread.append(buf, static_cast<std::size_t>(got));
  }
}

quenwick_base::Result<Json> exchange(std::optional<DevelopHelper>& slot, const Json& request) {
  const bool is_export = request.is_object() && request.contains("op") && request["op"] == "export";
  const auto wait = is_export ? waits().export_ : waits().normal;
  // A helper that died since the last request is noticed only when it is written to or read from,
  // so the request gets a second try with a new one. A timeout is not retried, as that would
  // double the wait.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!slot) {
      auto helper = vision_tool();
      if (!helper) return std::unexpected(std::string("This copy of Quenwick can't develop raws (its helper is missing)."));
      auto child = platform::start_child(*helper, {"develop"});
      if (!child) return std::unexpected("Couldn't start the developer: " + child.error().text);
      slot = DevelopHelper{child->pid, std::move(child->to_child), std::move(child->from_child), {}};
    }
    auto line = wire_line(request);
    if (!line) return std::unexpected(line.error());
    if (!platform::write_to_child(slot->to_child.get(), *line)) {
      end_helper(slot);
      continue;
    }
    std::string reply;
    // The wait starts once the request is written, and a second attempt gets the full time again.
    switch (read_line(*slot, Clock::now() + wait, reply)) {
      case Read::late:
        end_helper(slot);
        return std::unexpected(std::string("The developer took too long to answer."));
      case Read::gone:
        end_helper(slot);
        continue;
      case Read::line:
        break;
    }
    auto value = quenwick_json::parse(platform::trim_white_space(reply), false);
    if (!value) return std::unexpected("The developer's answer couldn't be read: " + value.error());
    return std::move(*value);
  }
  return std::unexpected(std::string("The developer stopped unexpectedly."));
}

}  // namespace

quenwick_base::Result<std::string> wire_line(const Json& request) {
  try {
    // dump() without an indent writes no line breaks and escapes those inside strings, so the
    // added line feed is the only one and marks the end of the request.
    return nlohmann::json::parse(quenwick_json::compact(request)).dump() + "\n";
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

quenwick_base::Result<Json> develop_send(const Json& request) {
  return develop_slot().with([&](std::optional<DevelopHelper>& slot) -> quenwick_base::Result<Json> {
    try {
      return exchange(slot, request);
    } catch (const std::exception& e) {
      // A fault of our own half-way through an exchange: the helper's state is unknown, so it
      // goes, and only this request fails.
      end_helper(slot);
      return std::unexpected(fmt::format("The developer couldn't be asked: {}", e.what()));
    }
  });
}

quenwick_base::Result<fs::path> develop_dir() {
  auto cache = platform::cache_dir();
  if (!cache) return std::unexpected(std::string("The cache folder can't be found: HOME isn't set."));
  const fs::path dir = *cache / "develop";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(platform::os_error(ec.value()));
  static std::once_flag swept;
  // Reached only once the folder exists, so a call that failed earlier leaves the sweep to a later
  // one.
  std::call_once(swept, [&] { sweep(dir, static_cast<long>(::getpid())); });
  return dir;
}

// `fn` gets the name as valid UTF-8 for comparing, but has to use the entry's path to reach the
// file, since replaced bytes would no longer match. A folder that can't be opened gives no calls.
void for_each_name(const fs::path& dir, const std::function<void(const fs::directory_entry&, const std::string&)>& fn) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& entry : it) fn(entry, lossy_utf8(entry.path().filename().string()));
}

void sweep(const fs::path& dir, long pid) {
  // The hyphen belongs to the prefix: without it process 42 would also take "r421-0.jpg" for its
  // own.
  const std::string own = fmt::format("r{}-", pid);
  for_each_name(dir, [&](const fs::directory_entry& entry, const std::string& name) {
    if (!name.starts_with("r") || !name.ends_with(".jpg") || name.find('-') == std::string::npos || name.starts_with(own)) return;
    std::error_code ec;
    // Looks at the entry itself and not at what a link points to, so a link is removed and its
    // target stays.
    const auto type = entry.symlink_status(ec).type();
    if (ec || (type != fs::file_type::regular && type != fs::file_type::symlink)) return;
    fs::remove(entry.path(), ec);
  });
}

// Gives the value from before the increment, so the first number is 0 and two threads can't get
// the same one.
std::uint64_t next_develop_number() { return g_number.fetch_add(1); }

void set_develop_waits_for_testing(DevelopWaits w) {
  std::lock_guard lock(g_waits_mu);
  g_waits = w;
}

}  // namespace quenwick_lib::develop
