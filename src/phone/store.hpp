// The paired-phone store as its readers see it: "phones.json" in the configuration folder
// (what this computer knows of each phone) and each phone's pairing token, kept in the
// keychain. Reading never fails: a store that can't be read is an empty one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quenwick_json/json.hpp"
#include "quenwick_json/omit_absent.hpp"

namespace quenwick_lib::phone {

// A paired phone as the page sees it.
struct Phone {
  std::string id;
  std::string name;
  std::string device;
  std::string platform;
  std::string host;
  std::uint16_t port = 0;
  std::uint64_t paired_at = 0;
  std::optional<std::uint64_t> synced;  // left out until the first sync
};
QW_RECORD(Phone, id, name, device, platform, host, port, paired_at, synced)
QW_OMIT_ABSENT(Phone)

// A phone and its pairing token; an empty token means the phone counts as not paired.
struct Stored {
  Phone phone;
  std::string token;
};

// The keychain item of a phone's token: service "Quenwick", this account.
std::string token_account(std::string_view id);

// The stored phones in file order, each with its token: its keychain item, else a "token"
// key still in the file (from before tokens moved to the keychain), else empty. A file that
// is missing, unreadable or not a valid list gives no phones.
std::vector<Stored> load();

// The stored phones whose mirror folder exists, with that folder, in file order.
std::vector<std::pair<Phone, std::filesystem::path>> mirrors();

}  // namespace quenwick_lib::phone
