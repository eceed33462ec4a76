// Test support for the keychain: a private D-Bus session bus for the test program and a real
// gnome-keyring-daemon on it, with every folder it touches in a temporary folder, so that no
// test ever reads or writes the keyring of the person running it.
//
// `SessionBus::ensure()` must run before anything in the program talks to D-Bus: GLib picks
// the session bus once per process. The bus has no service activation, so a Secret Service
// exists only while a `Keyring` runs; without one, "no keyring answered" is what the
// program sees.
#pragma once

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quenwick_lib::platform::testing {

namespace detail {

inline std::filesystem::path make_temp_dir(const char* tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("quenwick-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Starts a daemon that dies with this program; `stdin_text` is written to its standard input,
// and the first line of its standard output is returned in `first_line` when asked for.
inline pid_t start_daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& stdin_text, std::string* first_line) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!stdin_text.empty() && ::write(in[1], stdin_text.data(), stdin_text.size()) < 0) {
  }
  ::close(in[1]);
  if (first_line) {
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line->push_back(c);
  }
  ::close(out[0]);
  return pid;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

}  // namespace detail

class SessionBus {
 public:
  // The bus of this test program, started on first use.
  static SessionBus& ensure() {
    static SessionBus bus;
    return bus;
  }
  const std::string& address() const { return address_; }

  ~SessionBus() {
    detail::stop(pid_);
    if (connection_) g_object_unref(connection_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  SessionBus() {
    root_ = detail::make_temp_dir("bus");
    auto config = root_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n"
                             "  <listen>unix:path=" << (root_ / "socket").string() << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";
    pid_ = detail::start_daemon({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                                {"PATH=/usr/bin:/bin"}, "", &address_);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::unsetenv("DISPLAY");  // no autolaunch of another bus
    // Ending the bus at exit must not end the program (GLib's default for the session bus).
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection_) throw std::runtime_error("can't reach the private session bus");
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
  }

  std::filesystem::path root_;
  std::string address_;
  pid_t pid_ = -1;
  GDBusConnection* connection_ = nullptr;
};

// A gnome-keyring-daemon (secrets only) with a new login keyring, unlocked with an empty
// password, in a folder of its own. Stopped and removed at destruction.
class Keyring {
 public:
  Keyring() {
    auto& bus = SessionBus::ensure();
    root_ = detail::make_temp_dir("keyring");
    for (const char* d : {"home", "data", "config", "run"}) std::filesystem::create_directories(root_ / d);
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    pid_ = detail::start_daemon({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                 "HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + (root_ / "data").string(),
                                 "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                 "XDG_RUNTIME_DIR=" + (root_ / "run").string()},
                                "\n", nullptr);
    // Ready once the login keyring is there and unlocked.
    for (int i = 0; i < 500; ++i) {
      if (auto* c = default_collection()) {
        bool locked = secret_collection_get_locked(c);
        g_object_unref(c);
        if (!locked) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("gnome-keyring-daemon didn't come up");
  }
  ~Keyring() {
    detail::stop(pid_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Locks the login keyring, as the desktop does when the screen locks.
  void lock() {
    GError* e = nullptr;
    SecretService* s = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &e);
    if (!s) throw std::runtime_error(e->message);
    SecretCollection* c = default_collection();
    GList* list = g_list_append(nullptr, c);
    secret_service_lock_sync(s, list, nullptr, nullptr, &e);
    g_list_free(list);
    g_object_unref(c);
    g_object_unref(s);
    if (e) throw std::runtime_error(e->message);
  }

  // Stops the daemon early: from then on no Secret Service answers.
  void stop() {
    detail::stop(pid_);
    pid_ = -1;
  }

 private:
  static SecretCollection* default_collection() {
    SecretService* s = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!s) return nullptr;
    SecretCollection* c = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    g_object_unref(s);
    return c;
  }

  std::filesystem::path root_;
  pid_t pid_ = -1;
};

}  // namespace quenwick_lib::platform::testing
