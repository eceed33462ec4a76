/*
 * Reads the paired phones from "phones.json" and joins them with their tokens. file_entries does
 * the parsing for both readers: load adds the keychain lookup, while mirrors goes without it
 * because it returns no tokens.
 */
#include "phone/store.hpp"

#include <fmt/format.h>

#include "lib/settings_files.hpp"
#include "phone/paths.hpp"
#include "platform/keychain.hpp"

namespace quenwick_lib::phone {

namespace {

constexpr const char* kTokenService = "Quenwick";

// The phones of the file, each with the "token" key it may still hold.
std::vector<Stored> file_entries() {
  auto text = load_app_file("phones.json");
  // Two layers are tested: the load itself may fail, or it may succeed without any text.
  if (!text || !*text) return {};
  auto list = quenwick_json::parse(**text);
  if (!list || !list->is_array()) return {};
  std::vector<Stored> out;
  for (const auto& entry : *list) {
    auto phone = quenwick_json::read<Phone>(entry);
    if (!phone) return {};  // one bad entry makes the file unreadable as a whole
    Stored stored{std::move(*phone), {}};
    // A "token" that is not a string is ignored and leaves the token empty.
    if (auto it = entry.find("token"); it != entry.end() && it->is_string()) stored.token = it->get<std::string>();
    out.push_back(std::move(stored));
  }
  return out;
}

}  // namespace

std::string token_account(std::string_view id) { return fmt::format("phone-token-{}", id); }

std::vector<Stored> load() {
  auto out = file_entries();
  // A keychain token replaces the one from the file; when the lookup gives none, the file's token
  // stays.
  for (auto& stored : out)
    if (auto token = platform::keychain().get(kTokenService, token_account(stored.phone.id))) stored.token = std::move(*token);
  return out;
}

std::vector<std::pair<Phone, std::filesystem::path>> mirrors() {
  std::vector<std::pair<Phone, std::filesystem::path>> out;
  for (auto& stored : file_entries()) {
    auto dir = mirror_dir(stored.phone.id);
    std::error_code ec;
    if (dir && std::filesystem::is_directory(*dir, ec)) out.emplace_back(std::move(stored.phone), std::move(*dir));
  }
  return out;
}

}  // namespace quenwick_lib::phone
