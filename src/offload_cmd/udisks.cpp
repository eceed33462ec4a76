/*
 * Carries out mount, unmount and eject by calling UDisks2 over D-Bus. An operation connects, lists
 * the service's objects, finds the one whose device node matches and calls a method on that
 * object's path. Nothing is kept between operations, so the list is fresh for each one. Failures
 * to connect or to list are marked unreachable; later refusals carry the service's own message.
 * The smart pointers release connections and replies on every way out.
 */
#include "offload_cmd/udisks.hpp"

#include <gio/gio.h>

#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <vector>

namespace quenwick_lib::offload_cmd {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kRoot = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
// The limit holds for one D-Bus call, so an operation that makes several can take longer in total.
constexpr int kTimeoutMs = 120'000;

// One deleter for both GLib types: the overload picks the matching unref, and unique_ptr doesn't
// call it for null.
struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;
using Variant = std::unique_ptr<GVariant, Unref>;

// Takes over the error and frees it, so the caller must not use it afterwards. The text is copied
// before the free.
std::string take_message(GError* err) {
  if (!err) return "unknown error";
  // GIO puts the D-Bus error name in front of a remote message; stripping it leaves the sentence
  // that the service wrote.
  if (g_dbus_error_is_remote_error(err)) g_dbus_error_strip_remote_error(err);
  std::string text = err->message ? err->message : "unknown error";
  g_error_free(err);
  return text;
}

// Gives a connection that the caller owns one reference to. An empty address means the system bus.
std::expected<Connection, UDisksError> connect(const std::string& address) {
  GError* err = nullptr;
  GDBusConnection* c = nullptr;
  if (address.empty()) {
    // GIO shares one system bus connection within the process; releasing the reference gives up
    // only this caller's hold on it.
    c = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  } else {
    // The second flag makes GIO register with the bus (the Hello call); without it the connection
    // has no name on the bus, and calls to a named service couldn't be routed.
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    c = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &err);
  }
  if (!c) return std::unexpected(UDisksError{true, take_message(err)});
  return Connection(c);
}

// One object of the service: its path, the device node of its block device, the drive it
// belongs to and whether it holds a mounted file system.
struct BlockObject {
  std::string path;
  std::string device;
  std::string drive;
  bool has_filesystem = false;
  bool mounted = false;
};

// Reads a byte array as text. The service ends device names with a NUL, which would make every
// comparison with a plain path fail, so it is removed.
std::string bytes_text(GVariant* ay) {
  gsize n = 0;
  // The data belongs to the variant and may be null for an empty array, hence the fallback and the
  // copy below.
  const char* data = static_cast<const char*>(g_variant_get_fixed_array(ay, &n, 1));
  std::string s(data ? data : "", n);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Fetches every object of the service in one call and keeps those with the block interface.
std::expected<std::vector<BlockObject>, UDisksError> blocks(GDBusConnection* c) {
  GError* err = nullptr;
  // With the expected type given, GIO turns a reply of another shape into an error, so the
  // unpacking below can rely on the layout.
  Variant reply(g_dbus_connection_call_sync(c, kService, kRoot, "org.freedesktop.DBus.ObjectManager",
                                            "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"),
                                            G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err));
  // This is the first question to the service, so a failure here counts as the service being out
  // of reach.
  if (!reply) return std::unexpected(UDisksError{true, take_message(err)});
  std::vector<BlockObject> out;
  GVariantIter* objects = nullptr;
  g_variant_get(reply.get(), "(a{oa{sa{sv}}})", &objects);
  const char* path = nullptr;
  GVariantIter* interfaces = nullptr;
  // The path is borrowed from the reply, but the inner iterator is new in each round and has to be
  // freed by hand. The same holds for the interfaces and their properties.
  while (g_variant_iter_next(objects, "{&oa{sa{sv}}}", &path, &interfaces)) {
    BlockObject b;
    b.path = path;
    bool is_block = false;
    const char* name = nullptr;
    GVariantIter* props = nullptr;
    while (g_variant_iter_next(interfaces, "{&sa{sv}}", &name, &props)) {
      const std::string iface = name;
      const char* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(props, "{&sv}", &key, &value)) {
        const std::string k = key;
        if (iface == kBlock) {
          is_block = true;
          // The type is checked before reading, because GLib's accessors must not be used on a
          // value of another type.
          if (k == "Device" && g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) b.device = bytes_text(value);
          if (k == "Drive" && g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
            b.drive = g_variant_get_string(value, nullptr);
        } else if (iface == kFilesystem) {
          b.has_filesystem = true;
          // The mount points are an array of byte strings; one entry or more means that the file
          // system is mounted.
          if (k == "MountPoints" && g_variant_is_of_type(value, G_VARIANT_TYPE("aay")))
            b.mounted = g_variant_n_children(value) > 0;
        }
        // Each round hands over a reference to the value, so it is released here, after the last
        // use.
        g_variant_unref(value);
      }
      g_variant_iter_free(props);
    }
    g_variant_iter_free(interfaces);
    // Objects without the block interface, such as drives, are left out; a drive appears only as
    // the path stored with its block devices.
    if (is_block) out.push_back(std::move(b));
  }
  g_variant_iter_free(objects);
  return out;
}

// The kernel's name of a device node: the mount table may name "/dev/mapper/x" where the
// service names "/dev/dm-0".
std::string kernel_node(const std::string& device) {
  char resolved[PATH_MAX];
  // When the node can't be resolved, the given text is kept and compared as it is.
  if (::realpath(device.c_str(), resolved)) return resolved;
  return device;
}

// Finds the object of a device, by the given name or the kernel's. An unknown device is an answer
// from the service, so it isn't marked unreachable.
std::expected<BlockObject, UDisksError> block_of(GDBusConnection* c, const std::string& device) {
  auto all = blocks(c);
  if (!all) return std::unexpected(all.error());
  const std::string node = kernel_node(device);
  for (auto& b : *all)
    if (b.device == device || b.device == node) return b;
  return std::unexpected(UDisksError{false, "the disk service doesn't know " + device});
}

// Calls a method whose only argument is an options dictionary.
std::expected<Variant, UDisksError> call(GDBusConnection* c, const std::string& path, const char* iface,
                                         const char* method, GVariant* options, const GVariantType* reply_type) {
  GError* err = nullptr;
  // The options and the tuple around them are floating references that the call consumes, so
  // callers pass a fresh value and never free it. The flag lets the service ask the user for a
  // password, which is why the time limit is generous. A null reply type accepts any reply.
  GVariant* reply = g_dbus_connection_call_sync(c, kService, path.c_str(), iface, method,
                                                g_variant_new_tuple(&options, 1), reply_type,
                                                G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, kTimeoutMs,
                                                nullptr, &err);
  if (!reply) return std::unexpected(UDisksError{false, take_message(err)});
  return Variant(reply);
}

// An empty dictionary has no child to take its type from, so the entry type is given explicitly.
GVariant* no_options() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

}  // namespace

std::expected<void, UDisksError> UDisks::unmount(const std::string& device) const {
  auto c = connect(bus_address_);
  if (!c) return std::unexpected(c.error());
  auto b = block_of(c->get(), device);
  if (!b) return std::unexpected(b.error());
  // The method is called on the object's path, since the service doesn't take device nodes as
  // addresses.
  auto r = call(c->get(), b->path, kFilesystem, "Unmount", no_options(), nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<std::string, UDisksError> UDisks::mount(const std::string& device, bool read_only) const {
  auto c = connect(bus_address_);
  if (!c) return std::unexpected(c.error());
  auto b = block_of(c->get(), device);
  if (!b) return std::unexpected(b.error());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  // Without read_only the dictionary stays empty and the service uses its own mount options.
  if (read_only) g_variant_builder_add(&options, "{sv}", "options", g_variant_new_string("ro"));
  auto r = call(c->get(), b->path, kFilesystem, "Mount", g_variant_builder_end(&options), G_VARIANT_TYPE("(s)"));
  if (!r) return std::unexpected(r.error());
  const char* where = nullptr;
  // "&s" borrows the text from the reply, so it is copied into a string before the reply is
  // released.
  g_variant_get(r->get(), "(&s)", &where);
  return std::string(where ? where : "");
}

std::expected<void, UDisksError> UDisks::eject(const std::string& device) const {
  auto c = connect(bus_address_);
  if (!c) return std::unexpected(c.error());
  // The whole list is needed here, not just the one object, because other partitions of the drive
  // must be unmounted too.
  auto all = blocks(c->get());
  if (!all) return std::unexpected(all.error());
  // Points into the list, which therefore must stay unchanged until the end.
  const BlockObject* target = nullptr;
  const std::string node = kernel_node(device);
  for (const auto& b : *all)
    if (b.device == device || b.device == node) target = &b;
  if (!target) return std::unexpected(UDisksError{false, "the disk service doesn't know " + device});
  // Every mounted file system of the same drive goes first; a device without a drive (a loop
  // device) is only itself.
  for (const auto& b : *all) {
    // The service writes "/" for no drive. Without this case, all devices that have no drive would
    // compare equal and be unmounted together.
    const bool same = target->drive.empty() || target->drive == "/" ? &b == target : b.drive == target->drive;
    if (!same || !b.has_filesystem || !b.mounted) continue;
    auto r = call(c->get(), b.path, kFilesystem, "Unmount", no_options(), nullptr);
    // Stops at the first refusal, before the power-off. File systems already unmounted stay so.
    if (!r) return std::unexpected(r.error());
  }
  // Power goes off only after the unmounts, and the answer is ignored because the unmounts alone
  // make the eject count as done.
  if (!target->drive.empty() && target->drive != "/")
    (void)call(c->get(), target->drive, kDrive, "PowerOff", no_options(), nullptr);
  return {};
}

}  // namespace quenwick_lib::offload_cmd
