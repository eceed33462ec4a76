// The updater's window-shell services: checking for an update and downloading and installing
// it, each answered from a thread of its own, with progress events on the way.
#include <chrono>
#include <thread>

#include "lib/app.hpp"
#include "lib/updater.hpp"

namespace quenwick_lib::updater {

// ---- the shell's services

namespace {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string body;
  std::string date;
};
QW_RECORD(UpdateInfo, version, current_version, body, date)

struct DownloadArgs {
  std::string id;
};
QW_RECORD(DownloadArgs, id)

struct ProgressEvent {
  std::string id;
  std::uint64_t chunk_length;
  std::uint64_t content_length;
};
QW_RECORD(ProgressEvent, id, chunk_length, content_length)

constexpr auto kProgressEvery = std::chrono::milliseconds(100);

}  // namespace

bool shell_call(App& app, const std::string& cmd, const Json& args, Reply reply) {
  if (cmd == "updater_check") {
    std::thread([reply] {
      auto found = process_updater().check();
      if (!found) return reply(std::unexpected(found.error()));
      if (!*found) return reply(Json(nullptr));
      const Update& u = **found;
      reply(quenwick_json::write(UpdateInfo{u.version, u.current_version, u.body, u.date}));
    }).detach();
    return true;
  }
  if (cmd == "updater_download_install") {
    auto a = quenwick_json::read_args<DownloadArgs>(args, cmd);
    if (!a) {
      reply(std::unexpected(a.error()));
      return true;
    }
    std::thread([&app, reply, id = a->id] {
      // Progress is sent at most every 100 ms, the chunks in between added up.
      std::uint64_t pending = 0;
      auto last = std::chrono::steady_clock::now() - kProgressEvery;
      std::uint64_t length = 0;
      auto flush = [&] {
        app.emit("update-progress", quenwick_json::write(ProgressEvent{id, pending, length}));
        pending = 0;
        last = std::chrono::steady_clock::now();
      };
      auto done = process_updater().download_and_install([&](std::uint64_t chunk, std::uint64_t content_length) {
        pending += chunk;
        length = content_length;
        if (std::chrono::steady_clock::now() - last >= kProgressEvery) flush();
      });
      if (pending > 0) flush();
      if (!done) return reply(std::unexpected(done.error()));
      reply(Json(nullptr));
    }).detach();
    return true;
  }
  return false;
}

}  // namespace quenwick_lib::updater
