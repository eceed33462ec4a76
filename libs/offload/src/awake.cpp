/*
 * Asks logind over D-Bus to block idling and sleep, and wraps the descriptor it answers with in a
 * `KeepAwake`. Both ways in connect, call `inhibit` and drop the connection, as the lock hangs on
 * the descriptor alone. Every failure ends as -1, without an error for the caller.
 */
#include "quenwick_offload/awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

namespace quenwick_offload::awake {

namespace {

constexpr int kCallTimeoutMs = 5000;

// Asks logind for an inhibitor lock over the connection; -1 when it gives none.
int inhibit(GDBusConnection* bus, bool peer) {
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  // A direct peer has no bus daemon to route by name, so the name is null there.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, peer ? nullptr : "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "idle:sleep", "Quenwick", "Offloading a card", "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  int fd = -1;
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    // The reply carries an index into the list, 0 for a lone descriptor; the get duplicates it, so
    // it outlives the list.
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds)) fd = g_unix_fd_list_get(fds, index, nullptr);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  if (fds) g_object_unref(fds);
  return fd;
}

}  // namespace

KeepAwake KeepAwake::start() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return KeepAwake(-1);
  }
  int fd = inhibit(bus, false);
  // The system bus connection is shared within the process: only this reference goes, without
  // closing it.
  g_object_unref(bus);
  return KeepAwake(fd);
}

KeepAwake KeepAwake::start_on(const std::string& address, bool peer) {
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(
      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | (peer ? 0 : G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return KeepAwake(-1);
  }
  int fd = inhibit(bus, peer);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return KeepAwake(fd);
}

}  // namespace quenwick_offload::awake
