/*
 * Runs the keychain returned by `keychain()` against a real keyring daemon on a private session
 * bus, so the results come from a live Secret Service. The fixture brings up the bus, and each
 * test decides whether a `Keyring` is running, stopped or locked before it makes its calls.
 * Failures are checked by `kind`, and the unavailable cases also by their exact text, so rewording
 * a message means changing it here too.
 */
#include "platform/keychain.hpp"

#include <gtest/gtest.h>

#include "platform/keychain_testing.hpp"

namespace quenwick_lib::platform {
namespace {

using testing::Keyring;
using testing::SessionBus;

class KeychainTest : public ::testing::Test {
 protected:
  // Needed even though `Keyring` calls `ensure()` itself: the first round of the no-service test
  // makes its calls with no `Keyring` constructed. Later calls return the same bus.
  void SetUp() override { SessionBus::ensure(); }
};

TEST_F(KeychainTest, StoresReplacesAndRemovesItemsByServiceAndAccount) {
  Keyring keyring;
  Keychain& chain = keychain();

  auto missing = chain.get("Quenwick", "test-account");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, KeychainError::not_found);

  ASSERT_TRUE(chain.set("Quenwick", "test-account", "first secret", "Quenwick test"));
  // This item shares only the service with the first and the next shares only the account, so a
  // lookup that ignored either half of the key would mix them up.
  ASSERT_TRUE(chain.set("Quenwick", "other-account", "other", "Quenwick test"));
  ASSERT_TRUE(chain.set("Elsewhere", "test-account", "elsewhere", "Quenwick test"));
  EXPECT_EQ(chain.get("Quenwick", "test-account").value_or("?"), "first secret");

  // Multi-byte UTF-8 and two trailing spaces: a secret that was trimmed or re-encoded on the way
  // would no longer compare equal.
  const std::string replaced = "z\xc3\xbc\xc3\xa9 \xe2\x9c\x93 ends in spaces  ";
  ASSERT_TRUE(chain.set("Quenwick", "test-account", replaced, "Quenwick test"));
  EXPECT_EQ(chain.get("Quenwick", "test-account").value_or("?"), replaced);
  EXPECT_EQ(chain.get("Quenwick", "other-account").value_or("?"), "other");
  EXPECT_EQ(chain.get("Elsewhere", "test-account").value_or("?"), "elsewhere");

  ASSERT_TRUE(chain.remove("Quenwick", "test-account"));
  auto gone = chain.get("Quenwick", "test-account");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, KeychainError::not_found);
  auto again = chain.remove("Quenwick", "test-account");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, KeychainError::not_found);
  EXPECT_EQ(chain.get("Quenwick", "other-account").value_or("?"), "other");

  // An empty secret is an item like any other; callers decide what it means.
  ASSERT_TRUE(chain.set("Quenwick", "empty", "", "Quenwick test"));
  // The fallback "?" keeps an error apart from a stored empty secret, which a fallback of "" would
  // hide.
  EXPECT_EQ(chain.get("Quenwick", "empty").value_or("?"), "");
}

TEST_F(KeychainTest, WithoutASecretServiceEveryCallSaysNoKeyringAnswered) {
  for (int round = 0; round < 2; ++round) {
    // Declared inside the loop so that round 0 has no daemon and round 1 has its own. After
    // `stop()` the destructor has only the folder left to remove.
    std::optional<Keyring> keyring;
    if (round == 1) {
      // A keyring that was there and went away.
      keyring.emplace();
      ASSERT_TRUE(keychain().set("Quenwick", "a", "secret", "Quenwick test"));
      keyring->stop();
    }
    auto get = keychain().get("Quenwick", "a");
    auto set = keychain().set("Quenwick", "a", "secret", "Quenwick test");
    auto remove = keychain().remove("Quenwick", "a");
    ASSERT_FALSE(get);
    ASSERT_FALSE(set);
    ASSERT_FALSE(remove);
    for (const KeychainError& e : {get.error(), set.error(), remove.error()}) {
      EXPECT_EQ(e.kind, KeychainError::unavailable) << e.text;
      EXPECT_EQ(e.text,
                "No keyring answered. Quenwick keeps keys only in the desktop's keyring (the Secret Service, such as "
                "GNOME Keyring): start it, then try again.");
    }
  }
}

TEST_F(KeychainTest, ALockedKeyringIsNotAMissingItem) {
  Keyring keyring;
  ASSERT_TRUE(keychain().set("Quenwick", "a", "secret", "Quenwick test"));
  // Locked only after the item is stored, so `not_found` would be a wrong answer here.
  keyring.lock();
  auto get = keychain().get("Quenwick", "a");
  auto set = keychain().set("Quenwick", "a", "new", "Quenwick test");
  auto remove = keychain().remove("Quenwick", "a");
  ASSERT_FALSE(get);
  ASSERT_FALSE(set);
  ASSERT_FALSE(remove);
  for (const KeychainError& e : {get.error(), set.error(), remove.error()}) {
    EXPECT_EQ(e.kind, KeychainError::unavailable);
    EXPECT_EQ(e.text, "The keyring is locked. Unlock it (for example by logging in again), then try again.");
  }
}

}  // namespace
}  // namespace quenwick_lib::platform
