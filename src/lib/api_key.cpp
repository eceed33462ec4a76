/*
 * Saves, reports, deletes and tries out a Gemini API key held in the platform's keychain. The
 * commands go to the keychain afresh on each call, so no copy of the key is kept here between
 * calls. Key and label are two separate items: saving writes the key first, deleting removes it
 * last. Failures travel back as texts for the user in the CommandResult.
 */
#include "lib/api_key.hpp"

#include <vector>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/genai/transport.hpp"
#include "lib/utf8.hpp"
#include "lib/http.hpp"
#include "lib/feature_commands.hpp"
#include "platform/keychain.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace {

using platform::KeychainError;
using platform::keychain;

struct SaveKeyArgs {
  std::string key;
  std::string label;
};
// Both members must be present in the call; a caller without a label sends an empty text.
QW_RECORD(SaveKeyArgs, key, label)

struct TestKeyArgs {
  std::string model;
};
QW_RECORD(TestKeyArgs, model)

// The names the desktop's password manager shows for the two items.
constexpr const char* kKeyItemName = "Quenwick: Gemini API key";
// For display only: items are looked up by service and account, never by these names.
constexpr const char* kLabelItemName = "Quenwick: whose Gemini API key";

std::optional<std::string> stored_label() {
  auto label = keychain().get(kKeyService, kKeyLabelAccount);
  if (!label || label->empty()) return std::nullopt;
  return lossy_utf8(*label);
}

// The last four characters of the key (Unicode characters, not bytes).
std::string ending_of(std::string_view key) {
  std::vector<std::size_t> starts;
  // Collects the byte offset at which each character starts. For "key-ÄÖÜß" these are 0, 1, 2, 3,
  // 4, 6, 8 and 10, so the fourth from the end is 4 and the ending is "ÄÖÜß". The loop moves on
  // only if each length is at least 1.
  for (std::size_t pos = 0; pos < key.size(); pos += platform::code_point_at(key, pos).length) starts.push_back(pos);
  std::size_t from = starts.size() > 4 ? starts[starts.size() - 4] : 0;
  return lossy_utf8(key.substr(from));
}

// Read as unsigned char because the bytes of non-ASCII letters could be negative in a plain char
// and would then count as below 0x20.
bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The label is read independently of the key, so it can be reported while `saved` is false.
KeyStatus key_status() {
  KeyStatus status;
  if (auto key = stored_key()) {
    status.saved = true;
    status.ending = ending_of(*key);
  }
  status.label = stored_label();
  return status;
}

// Both checks come before the first write, so a refused key leaves the saved key and label as they
// were. Trimming comes before the control check: a line break pasted at the end is dropped, one in
// the middle is refused.
CommandResult save_api_key(const SaveKeyArgs& a) {
  std::string key(platform::trim_white_space(a.key));
  if (key.empty()) return std::unexpected(std::string("Paste a key first."));
  if (has_control(key))
    return std::unexpected(std::string("The key has a line break or another control character in it. Paste it again as one line."));
  if (auto s = keychain().set(kKeyService, kKeyAccount, key, kKeyItemName); !s) return std::unexpected(s.error().text);

  std::string label(platform::trim_white_space(a.label));
  if (!label.empty()) {
    if (auto s = keychain().set(kKeyService, kKeyLabelAccount, label, kLabelItemName); !s)
      return std::unexpected(s.error().text);
  } else {
    (void)keychain().remove(kKeyService, kKeyLabelAccount);  // no earlier label outlives the key
  }
  return Json(nullptr);
}

// The outcome depends on the key alone. The label's result is dropped, since often no label
// exists, and a key that isn't there counts as deleted.
CommandResult delete_api_key() {
  (void)keychain().remove(kKeyService, kKeyLabelAccount);
  auto removed = keychain().remove(kKeyService, kKeyAccount);
  if (!removed && removed.error().kind != KeychainError::not_found) return std::unexpected(removed.error().text);
  return Json(nullptr);
}

// Works in two steps to tell two problems apart: listing one model shows whether the key is
// accepted, and only then is the wanted model asked for by name.
CommandResult test_api_key(const TestKeyArgs& a) {
  auto key = stored_key();
  if (!key) return std::unexpected(std::string("No key is saved."));
  auto list = genai::key_request(*key, genai::gemini_base() + "/v1beta/models?pageSize=1");
  if (!list) return std::unexpected(list.error());
  auto client = http();
  if (!client) return std::unexpected(client.error());

  auto listed = genai::send_with_retry(**client, *list, "Google");
  if (!listed) return std::unexpected(listed.error());
  if (listed->status < 200 || listed->status > 299)
    return std::unexpected(fmt::format("Google rejected the key ({}). {}", genai::status_text(listed->status),
                                       genai::google_message(listed->body)));

  std::string model(platform::trim_white_space(a.model));
  // The name is checked while the address is built, so a name that doesn't pass returns an error
  // here and its request is never sent.
  auto address = genai::model_address(model);
  if (!address) return std::unexpected(address.error());
  auto one = genai::key_request(*key, std::move(*address));
  if (!one) return std::unexpected(one.error());
  auto found = genai::send_with_retry(**client, *one, "Google");
  if (!found) return std::unexpected(found.error());
  if (found->status < 200 || found->status > 299)
    return std::unexpected(fmt::format("The key works, but the model \"{}\" wasn't found. Check the model name.", model));
  return Json(fmt::format("The key works and {} is available.", model));
}

}  // namespace

std::optional<std::string> stored_key() {
  auto key = keychain().get(kKeyService, kKeyAccount);
  if (!key || key->empty()) return std::nullopt;
  return std::move(*key);
}

// The commands added with a type receive their arguments as that record; the other two take none
// and ignore the Json they are handed.
void register_api_key_commands(CommandTable& t) {
  t.add("api_key_status", [](const Json&, CallContext&) -> CommandResult { return quenwick_json::write(key_status()); });
  t.add<SaveKeyArgs>("save_api_key", [](SaveKeyArgs a, CallContext&) { return save_api_key(a); });
  t.add("delete_api_key", [](const Json&, CallContext&) { return delete_api_key(); });
  t.add<TestKeyArgs>("test_api_key", [](TestKeyArgs a, CallContext&) { return test_api_key(a); });
}

}  // namespace quenwick_lib
