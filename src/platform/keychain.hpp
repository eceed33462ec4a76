// The keychain: small secrets (API keys, tokens, shoot keys) kept by the desktop's keyring,
// one item per service and account. On Linux that is the Secret Service over D-Bus
// (GNOME Keyring, KWallet's bridge, KeePassXC) through libsecret.
//
// There is no fallback: without a keyring that answers, every call fails with a text that
// says so, and nothing is ever written to a file by this layer. Secrets never appear in the
// error texts. A missing item is told apart from a keyring that is locked or not there, so
// callers can treat "nothing saved" as a normal answer and everything else as a failure.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quenwick_lib::platform {

struct KeychainError {
  enum Kind {
    not_found,    // the keyring answered: there is no such item
    unavailable,  // no keyring answered, or it is locked; nothing was read or changed
    failed,       // the keyring answered with a failure
  };
  Kind kind;
  std::string text;  // for the user; never holds a secret
};

template <class T>
using KeychainResult = std::expected<T, KeychainError>;

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The secret of the item, as stored; not_found when the keyring holds no such item.
  virtual KeychainResult<std::string> get(std::string_view service, std::string_view account) = 0;

  // Stores the secret, replacing the item's earlier one. `label` is the name the desktop's
  // password manager shows for the item.
  virtual KeychainResult<void> set(std::string_view service, std::string_view account, std::string_view secret,
                                   std::string_view label) = 0;

  // Removes the item; not_found when there was none.
  virtual KeychainResult<void> remove(std::string_view service, std::string_view account) = 0;
};

// The program's keychain: the Secret Service of the session bus named by the environment
// (DBUS_SESSION_BUS_ADDRESS). Each call connects afresh, so a keyring started or unlocked
// after the program is found on the next call. Callable from any thread but the one
// running a GLib main loop.
Keychain& keychain();

}  // namespace quenwick_lib::platform
