/*
 * Tests reading paired phones back from phones.json, with tokens from the file or the keychain,
 * and picking those that have a mirror folder. A test writes the store text into the fixture's
 * temporary home, adds keychain entries or folders where it needs them, and then calls load() or
 * mirrors(). The session bus is ensured before each test body, so ahead of the Keyring one of them
 * creates.
 */
#include "phone/store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/settings_files.hpp"
#include "lib/testing.hpp"
#include "phone/paths.hpp"
#include "platform/keychain.hpp"
#include "platform/keychain_testing.hpp"

namespace quenwick_lib::phone {
namespace {

namespace fs = std::filesystem;
using platform::testing::Keyring;
using platform::testing::SessionBus;

// Only the first phone has a token in the file, and only the second has "synced" and "extra", so
// one text covers both present and absent members.
constexpr const char* kTwoPhones = R"([
  {"id":"0123456789abcdef","name":"","device":"Pixel 8","platform":"android","host":"192.168.1.20","port":8777,
   "pairedAt":1700000000,"token":"file-token-aaaaaaaa"},
  {"id":"fedcba9876543210","name":"Ann","device":"iPhone","platform":"ios","host":"fe80::1","port":8777,
   "pairedAt":1700000001,"synced":1700000500,"extra":true}
])";

class PhoneStore : public ::testing::Test {
 protected:
  void SetUp() override { SessionBus::ensure(); }
  // A failed ASSERT here returns from this helper alone: the test is marked failed, but its body
  // goes on.
  void write_store(const std::string& text) { ASSERT_TRUE(save_app_file("phones.json", text)); }
  quenwick_lib::testing::TempHome home_;
};

TEST_F(PhoneStore, TheFileInOrderWithItsTokensWhenNoKeyringAnswers) {
  write_store(kTwoPhones);
  auto phones = load();
  ASSERT_EQ(phones.size(), 2u);
  EXPECT_EQ(phones[0].phone.device, "Pixel 8");
  EXPECT_EQ(phones[0].token, "file-token-aaaaaaaa");
  EXPECT_EQ(phones[1].token, "");
  // The token is held beside the phone record and so isn't written with it; an absent "synced" is
  // left out, not written as null.
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(phones[0].phone)),
            R"({"id":"0123456789abcdef","name":"","device":"Pixel 8","platform":"android","host":"192.168.1.20","port":8777,"pairedAt":1700000000})");
  EXPECT_EQ(phones[1].phone.synced, 1700000500u);
}

TEST_F(PhoneStore, TheKeychainsTokenComesFirst) {
  Keyring keyring;
  write_store(kTwoPhones);
  ASSERT_TRUE(platform::keychain().set("Quenwick", token_account("0123456789abcdef"), "keychain-token-bbbbbbbb", "phone"));
  ASSERT_TRUE(platform::keychain().set("Quenwick", token_account("fedcba9876543210"), "keychain-token-cccccccc", "phone"));
  auto phones = load();
  ASSERT_EQ(phones.size(), 2u);
  EXPECT_EQ(phones[0].token, "keychain-token-bbbbbbbb");
  EXPECT_EQ(phones[1].token, "keychain-token-cccccccc");
}

TEST_F(PhoneStore, AnUnreadableFileIsAnEmptyStore) {
  EXPECT_TRUE(load().empty());
  // The first text is valid JSON, but its one phone lacks the other members, and that empties the
  // whole store.
  for (const char* bad : {"[{\"id\":\"0123456789abcdef\"}]", "[1,]", "{}", "not json", ""}) {
    write_store(bad);
    EXPECT_TRUE(load().empty()) << bad;
  }
}

TEST_F(PhoneStore, MirrorsAreThePhonesWhoseFolderExists) {
  write_store(kTwoPhones);
  EXPECT_TRUE(mirrors().empty());
  // Only the second phone gets a folder, so it moves from index 1 in the store to index 0 here.
  fs::create_directories(*mirror_dir("fedcba9876543210"));
  auto list = mirrors();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].first.device, "iPhone");
  EXPECT_EQ(list[0].second, *mirror_dir("fedcba9876543210"));
}

}  // namespace
}  // namespace quenwick_lib::phone
