#include "quenwick_offload/awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace quenwick_offload::awake {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

// A login manager of our own, spoken to directly over a private D-Bus connection. Each Inhibit
// call hands out the write end of a pipe and keeps the read end: the lock is held until the
// read end sees the end of the pipe.
class FakeLogind {
 public:
  FakeLogind() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    gchar* guid = g_dbus_generate_guid();
    server_ = g_dbus_server_new_sync("unix:tmpdir=/tmp", G_DBUS_SERVER_FLAGS_NONE, guid, nullptr, nullptr, nullptr);
    g_free(guid);
    g_main_context_pop_thread_default(context_);
    if (!server_) return;
    g_signal_connect(server_, "new-connection", G_CALLBACK(&FakeLogind::on_connection), this);
    g_dbus_server_start(server_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~FakeLogind() {
    if (thread_.joinable()) {
      g_main_loop_quit(loop_);
      g_main_context_wakeup(context_);
      thread_.join();
    }
    for (auto* c : connections_) g_object_unref(c);
    if (server_) {
      g_dbus_server_stop(server_);
      g_object_unref(server_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    for (int fd : read_ends_) ::close(fd);
  }

  bool ready() const { return server_ != nullptr; }
  std::string address() const { return g_dbus_server_get_client_address(server_); }

  std::vector<std::string> last_call() {
    std::lock_guard lock(mutex_);
    return last_call_;
  }

  // True while the lock handed out by the n-th call is still held.
  bool held(std::size_t n) { return !ended_within(n, 0); }
  // Whether lock `n` is let go within a moment: the last copy of the descriptor may still sit in
  // the D-Bus connection's reply for a little while after the holder closed its own.
  bool released(std::size_t n) { return ended_within(n, 5000); }

 private:
  // Whether the pipe of lock `n` reaches its end (the holder let go) within `ms`. A lock never
  // handed out counts as ended.
  bool ended_within(std::size_t n, int ms) {
    int fd;
    {
      std::lock_guard lock(mutex_);
      if (n >= read_ends_.size()) return true;
      fd = read_ends_[n];
    }
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) != 0;
  }

  static gboolean on_connection(GDBusServer*, GDBusConnection* connection, gpointer self_ptr) {
    auto* self = static_cast<FakeLogind*>(self_ptr);
    if (!self->info_) self->info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeLogind::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/login1", self->info_->interfaces[0], &vtable, self,
                                      nullptr, nullptr);
    self->connections_.push_back(G_DBUS_CONNECTION(g_object_ref(connection)));
    return TRUE;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeLogind*>(self_ptr);
    const gchar *what, *who, *why, *mode;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    int fds[2];
    if (std::string(method) != "Inhibit" || ::pipe(fds) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no");
      return;
    }
    {
      std::lock_guard lock(self->mutex_);
      self->last_call_ = {what, who, why, mode};
      self->read_ends_.push_back(fds[0]);
    }
    GUnixFDList* list = g_unix_fd_list_new();
    const gint index = g_unix_fd_list_append(list, fds[1], nullptr);  // keeps a copy of its own
    ::close(fds[1]);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
    g_object_unref(list);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusServer* server_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::vector<GDBusConnection*> connections_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> last_call_;
  std::vector<int> read_ends_;
};

TEST(KeepAwake, HoldsAnInhibitorLockUntilDestroyed) {
  FakeLogind logind;
  if (!logind.ready()) GTEST_SKIP() << "no D-Bus server could be started";
  {
    KeepAwake awake = KeepAwake::start_on(logind.address(), true);
    ASSERT_TRUE(awake.holding());
    EXPECT_EQ(logind.last_call(), (std::vector<std::string>{"idle:sleep", "Quenwick", "Offloading a card", "block"}));
    EXPECT_TRUE(logind.held(0));
    KeepAwake moved = std::move(awake);  // the lock goes with the value
    EXPECT_FALSE(awake.holding());
    EXPECT_TRUE(logind.held(0));
  }
  EXPECT_TRUE(logind.released(0));
}

TEST(KeepAwake, TwoRunsHoldTwoLocks) {
  FakeLogind logind;
  if (!logind.ready()) GTEST_SKIP() << "no D-Bus server could be started";
  auto first = std::make_unique<KeepAwake>(KeepAwake::start_on(logind.address(), true));
  KeepAwake second = KeepAwake::start_on(logind.address(), true);
  first.reset();
  EXPECT_TRUE(logind.released(0));
  EXPECT_TRUE(logind.held(1));
}

TEST(KeepAwake, WithoutABusNothingIsHeldAndNothingFails) {
  EXPECT_FALSE(KeepAwake::start_on("unix:path=/nonexistent/quenwick-test-bus", false).holding());
  EXPECT_FALSE(KeepAwake::start_on("unix:path=/nonexistent/quenwick-test-bus", true).holding());
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quenwick-test-bus", 1);
  EXPECT_FALSE(KeepAwake::start().holding());
  if (old) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace quenwick_offload::awake
