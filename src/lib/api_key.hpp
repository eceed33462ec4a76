// The user's own Gemini API key and its label, kept in the keychain and nowhere else: not in
// job files, settings files or logs, and never sent back to the page (the page learns only
// whether a key is saved, its last four characters and the label). The commands of the
// "Gemini key" screen live here, and `stored_key` for every call that sends to Gemini.
#pragma once

#include <optional>
#include <string>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// The keychain items: service "Quenwick", accounts for the key and for its label.
inline constexpr const char* kKeyService = "Quenwick";
inline constexpr const char* kKeyAccount = "gemini-api-key";
inline constexpr const char* kKeyLabelAccount = "gemini-api-key-label";

// What the page learns about the key.
struct KeyStatus {
  bool saved = false;
  std::optional<std::string> ending;  // the key's last four characters (all of a shorter key)
  std::optional<std::string> label;   // whose key it is; null when none is saved
};
QW_RECORD(KeyStatus, saved, ending, label)

// The saved key; nothing when none is saved, it is empty, or the keychain can't be read.
std::optional<std::string> stored_key();

}  // namespace quenwick_lib
