// The process-wide state of the program: the command table, the runtime, the documents
// opened with the program, and the seams to the window shell (events, windows, dialogs).
// One `App` lives as long as the program; tests make their own. An App is built with an empty
// command table: the features' commands join it afterwards, from the program's registry
// (shell/registry.hpp) or from a test, so that this library never names a feature.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/commands.hpp"
#include "lib/runtime.hpp"
#include "platform/desktop.hpp"
#include "quenwick_base/files.hpp"

namespace quenwick_lib {

// The documents the system handed to the program (GPX tracks), waiting for the page.
class OpenedFiles {
 public:
  void append(const std::vector<std::string>& paths);
  std::vector<std::string> take();

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// How the back end reaches the page: set by the window shell or by the loopback host.
// `target` empty means every window.
using EventSink = std::function<void(const std::string& event, const Json& payload, const std::string& target)>;

class App {
 public:
  App() = default;
  ~App();

  CommandTable& commands() { return commands_; }
  Runtime& runtime() { return runtime_; }
  OpenedFiles& opened_files() { return opened_files_; }

  // The file access commands use for whole files: the real one, unless a test hands in a side
  // of its own (which must outlive the App).
  quenwick_base::Files& files() const { return *files_; }
  void set_files(quenwick_base::Files& files) { files_ = &files; }

  // The desktop and the window shell's extra windows; nullptr until installed.
  void set_desktop(std::shared_ptr<platform::Desktop> desktop) { desktop_ = std::move(desktop); }
  void set_window_host(std::shared_ptr<platform::WindowHost> host) { windows_ = std::move(host); }
  platform::Desktop* desktop() const { return desktop_.get(); }
  platform::WindowHost* window_host() const { return windows_.get(); }

  void set_event_sink(EventSink sink);
  // Sends an event to every window (or to `target`); failures are ignored.
  void emit(const std::string& event, const Json& payload, const std::string& target = {});

  // The opened-documents event: keeps the GPX paths and tells the page.
  void open_documents(const std::vector<std::string>& urls);

  // The exit event: ends the long-running development helper if one runs.
  void exit();

 private:
  CommandTable commands_;
  Runtime runtime_;
  OpenedFiles opened_files_;
  quenwick_base::Files* files_ = &quenwick_base::real_files();
  std::shared_ptr<platform::Desktop> desktop_;
  std::shared_ptr<platform::WindowHost> windows_;
  std::mutex sink_mu_;
  EventSink sink_;
};

}  // namespace quenwick_lib
