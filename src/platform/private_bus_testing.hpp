// Test support: a private message bus of its own (a dbus-daemon on a socket in a temporary
// folder), ended with the test, for stand-ins of desktop services. No service can be started
// on it by activation; tests register their own.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.hpp"

namespace quenwick_lib::platform::testing {

// A private message bus of its own, ended with the test. No service can be started on it.
class PrivateBus {
 public:
  PrivateBus() {
    std::filesystem::path config = dir_.path() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir_.path().string()
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    std::string config_arg = "--config-file=" + config.string();
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    GError* err = nullptr;
    int out = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &err)) {
      error_ = err->message;
      g_error_free(err);
      return;
    }
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  quenwick_offload::testing::TempDir dir_;
  GPid pid_ = 0;
  std::string address_;
  std::string error_;
};

}  // namespace quenwick_lib::platform::testing
