// Test support for commands that reach the desktop: a desktop and a window shell that only
// record what they were asked, and a call that waits for its reply.
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "platform/desktop.hpp"

namespace quenwick_lib::testing {

using quenwick_base::Status;

class RecordingDesktop : public platform::Desktop {
 public:
  Status open_uri(const std::string& uri) override { return record(opened_, uri); }
  Status reveal(const std::string& path) override { return record(revealed_, path); }

  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::string> revealed() {
    std::lock_guard lock(mu_);
    return revealed_;
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
  }

 private:
  Status record(std::vector<std::string>& list, const std::string& what) {
    std::lock_guard lock(mu_);
    if (!error_.empty()) return std::unexpected(error_);
    list.push_back(what);
    return {};
  }
  std::mutex mu_;
  std::vector<std::string> opened_, revealed_;
  std::string error_;
};

class RecordingWindows : public platform::WindowHost {
 public:
  Status show_report(const platform::ReportWindow& window) override {
    std::lock_guard lock(mu_);
    if (!error_.empty()) return std::unexpected(error_);
    shown_.push_back(window);
    return {};
  }
  std::vector<platform::ReportWindow> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }
  void fail_with(std::string error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
  }

 private:
  std::mutex mu_;
  std::vector<platform::ReportWindow> shown_;
  std::string error_;
};

// Sends one call through the dispatcher and waits for its reply.
inline CommandResult call(App& app, std::string name, Json args = Json::object()) {
  std::promise<CommandResult> p;
  auto f = p.get_future();
  handle_call(app, Call{std::move(name), std::move(args), "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
  return f.get();
}

}  // namespace quenwick_lib::testing
