/*
 * Holds opened documents until they are taken and passes events to the installed sink, each under
 * its own lock.
 */
#include "lib/app.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "lib/develop_slot.hpp"
#include "lib/opened_files.hpp"

namespace quenwick_lib {

void OpenedFiles::append(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::string> OpenedFiles::take() {
  std::lock_guard lock(mu_);
  // Hands over the list and leaves it empty in one step under the lock, so no path is returned
  // twice or lost.
  return std::exchange(paths_, {});
}

App::~App() { runtime_.stop(); }

void App::set_event_sink(EventSink sink) {
  std::lock_guard lock(sink_mu_);
  sink_ = std::move(sink);
}

void App::emit(const std::string& event, const Json& payload, const std::string& target) {
  EventSink sink;
  {
    // Copied under the lock but called outside it, so a sink that itself emits or sets a new sink
    // doesn't deadlock.
    std::lock_guard lock(sink_mu_);
    sink = sink_;
  }
  if (!sink) return;
  try {
    sink(event, payload, target);
  } catch (const std::exception& e) {
    fmt::print(stderr, "quenwick: event {} not delivered: {}\n", event, e.what());
  }
}

void App::open_documents(const std::vector<std::string>& urls) {
  auto kept = gpx_paths(urls);
  if (kept.empty()) return;
  // Stored before the event goes out, so a page that answers it by taking the list finds the
  // paths.
  opened_files_.append(kept);
  emit("open-files", Json(kept));
}

void App::exit() { develop_stop(); }

}  // namespace quenwick_lib
