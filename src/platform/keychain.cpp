// The Secret Service keychain through libsecret. Items carry the attributes "service" and
// "account" under the schema "com.brightfen.quenwick.Secret"; they are stored in the
// keyring's default collection. No call ever unlocks a keyring or asks for a password: a
// locked keyring is reported as such, because a prompt on a machine without a display would
// wait for ever.
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace quenwick_lib::platform {

namespace {

// Stored items are looked up by this schema's name and attributes, so changing either would leave
// existing items unfound. The entry with the null name ends the list.
const SecretSchema kSchema = {
    "com.brightfen.quenwick.Secret",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

const char* const kNoKeyring =
    "No keyring answered. Quenwick keeps keys only in the desktop's keyring (the Secret Service, such as "
    "GNOME Keyring): start it, then try again.";
const char* const kLocked = "The keyring is locked. Unlock it (for example by logging in again), then try again.";

struct GObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree>;

// Owns the error a GLib call may set. GLib expects the pointer to be null when a call starts, so
// each call that can fail gets a holder of its own.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
};

// The attribute table for one service and account. The views are copied into strings first because
// libsecret needs zero-terminated text; the table keeps its own copies, so the strings may go when
// the constructor ends.
struct Attributes {
  GHashTable* table;
  Attributes(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    table = secret_attributes_build(&kSchema, "service", s.c_str(), "account", a.c_str(), nullptr);
  }
  ~Attributes() { g_hash_table_unref(table); }
};

// Owns the list and one reference to each item in it. Moving empties the source, so the items are
// released once when search() hands the list to its caller.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// A missing keyring and a locked one share the kind `unavailable`; only the text tells them apart.
KeychainError unavailable(const char* text = kNoKeyring) { return {KeychainError::unavailable, text}; }

// A failure of a call to the keyring, by what it says about the keyring.
KeychainError from_error(const GError* e) {
  // A call can fail without setting an error, so null gets an answer of its own before anything is
  // read from it.
  if (!e) return {KeychainError::failed, "The keyring failed without saying why."};
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return unavailable(kLocked);
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT)
    return {KeychainError::not_found, "The keyring holds no such item."};
  // These codes mean that nobody answered on the bus or that the service couldn't be started, so
  // they are reported as a missing keyring, not as a refusal.
  if (e->domain == G_DBUS_ERROR &&
      (e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_DISCONNECTED ||
       e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
       e->code == G_DBUS_ERROR_TIMEOUT || e->code == G_DBUS_ERROR_TIMED_OUT || e->code == G_DBUS_ERROR_NO_SERVER ||
       e->code == G_DBUS_ERROR_FILE_NOT_FOUND || e->code == G_DBUS_ERROR_UNKNOWN_METHOD))
    return unavailable();
  if (e->domain == G_IO_ERROR &&
      (e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_NOT_FOUND || e->code == G_IO_ERROR_CONNECTION_REFUSED ||
       e->code == G_IO_ERROR_TIMED_OUT))
    return unavailable();
  return {KeychainError::failed, fmt::format("The keyring refused: {}", e->message ? e->message : "no reason given")};
}

// A fresh connection to the Secret Service with an open session. Not the shared singleton of
// libsecret: that one would keep a session of a keyring that has since been restarted.
KeychainResult<GObjectPtr<SecretService>> open_service() {
  ErrorHolder err;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, err.out());
  // Whatever the failure's code, a keyring that can't be reached or opened is not there.
  if (!service) return std::unexpected(unavailable());
  return GObjectPtr<SecretService>(service);
}

// Finds the items that match both attributes, locked ones included. SECRET_SEARCH_UNLOCK is left
// out on purpose: with it the search could raise a password prompt.
KeychainResult<ItemList> search(SecretService* service, std::string_view s, std::string_view a, bool load_secrets) {
  Attributes attrs(s, a);
  ErrorHolder err;
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  ItemList found;
  found.items = secret_service_search_sync(service, &kSchema, attrs.table, flags, nullptr, err.out());
  // The error is tested, not the list, because an empty list is null as well; "nothing found" is a
  // success here and callers check `items` themselves.
  if (err.error) return std::unexpected(from_error(err.error));
  return found;
}

// Keeps no state between calls: each method opens its own connection and drops it on return.
class SecretServiceKeychain final : public Keychain {
 public:
  // Returns the secret of the first unlocked match that has one. With two matches, the first
  // locked and the second not, the second one's secret is returned.
  KeychainResult<std::string> get(std::string_view s, std::string_view a) override {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    auto found = search(service->get(), s, a, true);
    if (!found) return std::unexpected(found.error());
    if (!found->items) return std::unexpected(KeychainError{KeychainError::not_found, "The keyring holds no such item."});
    bool any_unlocked = false;
    for (GList* l = found->items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) continue;
      any_unlocked = true;
      SecretValue* value = secret_item_get_secret(item);
      // The search was asked to load the secrets, but an item can still come back without one, so
      // it is loaded here on its own.
      if (!value) {
        ErrorHolder err;
        if (!secret_item_load_secret_sync(item, nullptr, err.out())) return std::unexpected(from_error(err.error));
        value = secret_item_get_secret(item);
      }
      // `any_unlocked` is already true, so if no other item helps, the result is "no secret" and
      // not "locked".
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // Copied by length, so a secret containing zero bytes stays whole, and copied before the
      // unref, since the bytes belong to `value`.
      std::string secret(bytes ? bytes : "", bytes ? length : 0);
      secret_value_unref(value);
      return secret;
    }
    if (!any_unlocked) return std::unexpected(unavailable(kLocked));
    return std::unexpected(KeychainError{KeychainError::failed, "The keyring gave no secret for this item."});
  }

  KeychainResult<void> set(std::string_view s, std::string_view a, std::string_view secret, std::string_view label) override {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    ErrorHolder err;
    SecretCollection* raw = secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                             nullptr, err.out());
    // Null without an error means that no collection is set as the default, which is different
    // from a failed call.
    if (!raw) {
      if (err.error) return std::unexpected(from_error(err.error));
      return std::unexpected(KeychainError{KeychainError::failed, "The keyring has no default collection to keep keys in."});
    }
    GObjectPtr<SecretCollection> collection(raw);
    // Checked before the item is created, so a locked keyring gives the message on unlocking it
    // and nothing is written.
    if (secret_collection_get_locked(collection.get())) return std::unexpected(unavailable(kLocked));

    Attributes attrs(s, a);
    // The length is passed along because a string_view need not end in a zero byte.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string name(label);
    ErrorHolder create_err;
    // With the replace flag, an item with the same attributes is overwritten, so setting a key
    // twice doesn't leave two items behind.
    SecretItem* item = secret_item_create_sync(collection.get(), &kSchema, attrs.table, name.c_str(), value,
                                               SECRET_ITEM_CREATE_REPLACE, nullptr, create_err.out());
    secret_value_unref(value);
    if (!item) return std::unexpected(from_error(create_err.error));
    // Drops only the local reference; the stored item stays in the keyring.
    g_object_unref(item);
    return {};
  }

  // Deletes the matches one by one and stops at the first that is locked or fails, so items before
  // it may already be gone when an error is returned. The secrets are not loaded, as deleting
  // doesn't need them.
  KeychainResult<void> remove(std::string_view s, std::string_view a) override {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    auto found = search(service->get(), s, a, false);
    if (!found) return std::unexpected(found.error());
    if (!found->items) return std::unexpected(KeychainError{KeychainError::not_found, "The keyring holds no such item."});
    for (GList* l = found->items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) return std::unexpected(unavailable(kLocked));
      ErrorHolder err;
      if (!secret_item_delete_sync(item, nullptr, err.out())) {
        auto e = from_error(err.error);
        // An item that vanished between the search and the delete is already gone, which is what
        // the caller wanted, so the loop goes on.
        if (e.kind != KeychainError::not_found) return std::unexpected(e);
      }
    }
    return {};
  }
};

}  // namespace

// Built on the first call and shared by the whole process; C++ makes the construction of a local
// static happen once even when threads race to it.
Keychain& keychain() {
  static SecretServiceKeychain chain;
  return chain;
}

}  // namespace quenwick_lib::platform
