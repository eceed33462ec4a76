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
#include <functional>
#include <future>
#include <string>
#include <thread>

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
  quenwick_base::testing::TempDir dir_;
  GPid pid_ = 0;
  std::string address_;
  std::string error_;
};

// A service of a test on a bus: a thread of its own with its own main loop, which connects,
// lets `setup` register the service's objects (on that thread), takes the well-known name and
// serves calls until the service is destroyed. Node infos handed to `setup` must outlive it.
class BusService {
 public:
  using Setup = std::function<void(GDBusConnection*)>;

  BusService(const std::string& address, const std::string& name, Setup setup) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, name, setup = std::move(setup), &ready] { serve(address, name, setup, ready); });
    started.wait();
  }
  ~BusService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

 private:
  void serve(const std::string& address, const std::string& name, const Setup& setup, std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    setup(connection);
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace quenwick_lib::platform::testing
