#include "platform/desktop_linux.hpp"

#include <gio/gio.h>

#include <filesystem>

namespace quenwick_lib::platform {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// A file manager that has to start first may take a while to answer.
constexpr int kShowItemsTimeoutMs = 20000;

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::unexpected(take_message(error));
  return {};
}

std::expected<std::string, std::string> file_uri(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return std::unexpected(take_message(error));
  std::string out(uri);
  g_free(uri);
  return out;
}

LinuxDesktop::LinuxDesktop() : LinuxDesktop(Options{}) {}

LinuxDesktop::LinuxDesktop(Options options) : options_(std::move(options)) {
  if (!options_.opener) options_.opener = launch_default;
}

LinuxDesktop::~LinuxDesktop() {
  if (bus_) g_object_unref(bus_);
}

Status LinuxDesktop::open_uri(const std::string& uri) { return options_.opener(uri); }

GDBusConnection* LinuxDesktop::bus(std::string* error) {
  std::lock_guard lock(mu_);
  if (bus_ && g_dbus_connection_is_closed(bus_)) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  if (bus_) return bus_;
  // A connection of our own rather than the shared one: a session bus that goes away must
  // not end the program, which the shared connection would do.
  GError* err = nullptr;
  std::string address = options_.bus_address;
  if (address.empty()) {
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!found) {
      *error = take_message(err);
      return nullptr;
    }
    address = found;
    g_free(found);
  }
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  bus_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &err);
  if (!bus_) *error = take_message(err);
  return bus_;
}

Status LinuxDesktop::reveal(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());

  std::string bus_error;
  if (GDBusConnection* connection = bus(&bus_error)) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri->c_str());
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, kFileManagerName, kFileManagerPath, kFileManagerName,
                                                  "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &err);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
    // A file manager that is merely slow has the request and will show the item; opening
    // the folder as well would give the user two windows.
    bool timed_out = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    g_error_free(err);
    if (timed_out) return {};
  }

  // No file manager on the bus: open the folder that holds the item.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = "/";
  auto folder_uri = file_uri(folder.string());
  if (!folder_uri) return std::unexpected(folder_uri.error());
  return options_.opener(*folder_uri);
}

std::shared_ptr<Desktop> make_desktop() { return std::make_shared<LinuxDesktop>(); }

}  // namespace quenwick_lib::platform
