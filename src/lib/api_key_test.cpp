/*
 * Runs the key commands through the same call path the program uses, against a test keyring and a
 * fake Gemini service. The fixture supplies an App holding only these commands and a temporary
 * home. Each test decides for itself when a Keyring exists, because its absence is a case of its
 * own. Checks go through the commands' replies and, where stored values or sent requests matter,
 * through the keychain and the fake's record of requests.
 */
#include "lib/api_key.hpp"

#include <gtest/gtest.h>

#include <future>

#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/genai/gemini_testing.hpp"
#include "lib/testing.hpp"
#include "platform/keychain.hpp"
#include "platform/keychain_testing.hpp"

namespace quenwick_lib {
namespace {

using genai::testing::FakeGemini;
using genai::testing::kGoodKey;
using platform::keychain;
using platform::testing::Keyring;
using platform::testing::SessionBus;

// Compared in full, so a change to the keychain's wording has to be made here as well.
const std::string kNoKeyring =
    "No keyring answered. Quenwick keeps keys only in the desktop's keyring (the Secret Service, such as GNOME Keyring): "
    "start it, then try again.";

class ApiKeyTest : public ::testing::Test {
 protected:
  // Only the bus is set up here, not a keyring, so a test that creates none sees the commands fail
  // to find one.
  void SetUp() override { SessionBus::ensure(); }

  // Turns the reply callback into a plain return value by blocking on a future. A command that
  // never replied would hang the test. The callback refers to the local promise, which stays alive
  // because the function waits for the result.
  CommandResult call(std::string name, Json args = Json::object()) {
    std::promise<CommandResult> p;
    handle_call(app_, Call{std::move(name), std::move(args), "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
    return p.get_future().get();
  }
  Json status() {
    auto r = call("api_key_status");
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  void save(const std::string& key, const std::string& label) {
    auto r = call("save_api_key", {{"key", key}, {"label", label}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  // For calls that must fail: a success is reported with its JSON, and the empty text returned
  // then fails the caller's comparison too.
  std::string error_of(std::string name, Json args = Json::object()) {
    auto r = call(std::move(name), std::move(args));
    EXPECT_FALSE(r) << r->dump();
    return r ? std::string() : r.error();
  }

  // Declared before the App so that it is built first and destroyed last: the App's destructor
  // stops the runtime while the folders still exist.
  testing::TempHome home_;
  testing::AppWith app_{register_api_key_commands};
};

TEST_F(ApiKeyTest, SaveStatusAndDelete) {
  Keyring keyring;
  EXPECT_EQ(status(), Json::parse(R"({"saved":false,"ending":null,"label":null})"));

  // Blanks and line breaks around key and label must be trimmed, not refused as control
  // characters.
  save(" \n\t" + kGoodKey + " \r\n", "  Ana Lima ");
  EXPECT_EQ(status(), Json::parse(R"({"saved":true,"ending":"mnop","label":"Ana Lima"})"));
  EXPECT_EQ(keychain().get("Quenwick", "gemini-api-key").value_or("?"), kGoodKey);  // stored trimmed
  EXPECT_EQ(stored_key(), kGoodKey);

  // A new key saved without a label takes the old label away.
  save("AIzaSecondKey-wxyz", "   ");
  EXPECT_EQ(status(), Json::parse(R"({"saved":true,"ending":"wxyz","label":null})"));

  auto removed = call("delete_api_key");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->is_null());
  EXPECT_EQ(status(), Json::parse(R"({"saved":false,"ending":null,"label":null})"));
  EXPECT_EQ(stored_key(), std::nullopt);
  // Removing when nothing is saved succeeds.
  EXPECT_TRUE(call("delete_api_key"));
}

// Looks at the edges of the status: a key shorter than four characters is its own ending, and the
// last four are counted in characters, so four two-byte letters give eight bytes.
TEST_F(ApiKeyTest, EndingsLabelsAndEmptyItems) {
  Keyring keyring;
  save("abc", "");
  EXPECT_EQ(status()["ending"], "abc");
  save("key-\xc3\x84\xc3\x96\xc3\x9c\xc3\x9f", "Jo");  // ends in four non-ASCII letters
  EXPECT_EQ(status()["ending"], "\xc3\x84\xc3\x96\xc3\x9c\xc3\x9f");

  // A label without a key is still reported; an empty key counts as none.
  ASSERT_TRUE(keychain().remove("Quenwick", "gemini-api-key"));
  // The key is removed behind the commands' back, because delete_api_key would take the label with
  // it.
  EXPECT_EQ(status(), Json::parse(R"({"saved":false,"ending":null,"label":"Jo"})"));
  // Written straight to the keychain, since save_api_key refuses an empty key.
  ASSERT_TRUE(keychain().set("Quenwick", "gemini-api-key", "", "test"));
  EXPECT_EQ(status(), Json::parse(R"({"saved":false,"ending":null,"label":"Jo"})"));
  EXPECT_EQ(error_of("test_api_key", {{"model", "gemini-2.5-flash"}}), "No key is saved.");
}

// A refused save must touch neither item: after every bad key the status still shows the first
// key's ending and its label, not "x".
TEST_F(ApiKeyTest, KeysThatCantBeSavedChangeNothing) {
  Keyring keyring;
  save("AIzaKept-1234", "Ana");
  EXPECT_EQ(error_of("save_api_key", {{"key", " \n "}, {"label", "x"}}), "Paste a key first.");
  // A line break inside would end the request header early and add others.
  for (const std::string& bad : std::vector<std::string>{"AIzaFirst\nAIzaSecond", "AIza\r\nX-Other: 1", std::string("AIza\0x", 6), "AIza\tx"}) {
    // Covers a line feed, a carriage return, a null byte and a tab, each inside the key where
    // trimming can't remove it. The null byte case gives its length, 6, because the text would
    // otherwise end at the null.
    EXPECT_EQ(error_of("save_api_key", {{"key", bad}, {"label", "x"}}),
              "The key has a line break or another control character in it. Paste it again as one line.");
  }
  EXPECT_EQ(status(), Json::parse(R"({"saved":true,"ending":"1234","label":"Ana"})"));
  EXPECT_FALSE(call("save_api_key", {{"key", "k"}}));  // the label is required
}

TEST_F(ApiKeyTest, WithoutAKeyringTheCommandsSaySoAndNothingIsWrittenElsewhere) {
  // Reading the status treats a missing keyring as no key, while saving and deleting report it:
  // their error is passed on because its kind isn't not_found.
  EXPECT_EQ(status(), Json::parse(R"({"saved":false,"ending":null,"label":null})"));
  EXPECT_EQ(error_of("save_api_key", {{"key", kGoodKey}, {"label", "Ana"}}), kNoKeyring);
  EXPECT_EQ(error_of("delete_api_key"), kNoKeyring);
  EXPECT_EQ(error_of("test_api_key", {{"model", "gemini-2.5-flash"}}), "No key is saved.");
  // No plaintext fallback: nothing landed in the program's folders.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root()))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();

  // From here on a keyring answers but is locked, which has to give a different text from the
  // missing one.
  Keyring keyring;
  keyring.lock();
  EXPECT_EQ(error_of("save_api_key", {{"key", kGoodKey}, {"label", "Ana"}}),
            "The keyring is locked. Unlock it (for example by logging in again), then try again.");
}

// Goes through the outcomes of the key test in turn: success, an unknown model, a name that can't
// be sent, a used-up quota and a rejected key.
TEST_F(ApiKeyTest, KeyTestAgainstTheService) {
  Keyring keyring;
  FakeGemini gemini;
  save(kGoodKey, "Ana");

  auto works = call("test_api_key", {{"model", "  gemini-2.5-flash "}});
  ASSERT_TRUE(works) << works.error();
  EXPECT_EQ(*works, "The key works and gemini-2.5-flash is available.");
  auto seen = gemini.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1beta/models");
  // The query holds nothing but the page size, so the key doesn't travel in the address.
  EXPECT_EQ(seen[0].query, "pageSize=1");
  EXPECT_EQ(seen[0].key, kGoodKey);
  EXPECT_EQ(seen[1].path, "/v1beta/models/gemini-2.5-flash");
  EXPECT_EQ(seen[1].key, kGoodKey);

  // The listing succeeds and only the second request fails, so the text says that the key itself
  // works.
  EXPECT_EQ(error_of("test_api_key", {{"model", "gemini-9"}}),
            "The key works, but the model \"gemini-9\" wasn't found. Check the model name.");
  // A model name that would change the address is never sent.
  auto before = gemini.seen().size();
  EXPECT_EQ(error_of("test_api_key", {{"model", "gemini-2.5-flash?alt=x"}}),
            "\"gemini-2.5-flash?alt=x\" isn't a model name Quenwick can ask for: use letters, digits, \".\", \"-\" and \"_\" only.");
  // The name is checked after the listing, so the count grows by one and not by two.
  EXPECT_EQ(gemini.seen().size(), before + 1);  // only the listing

  // The expected text lacks "Google rejected the key", so this answer must come back as an error
  // from send_with_retry and not as a response whose status test_api_key judges.
  gemini.script({429, genai::testing::daily_quota_body()});
  EXPECT_EQ(error_of("test_api_key", {{"model", "gemini-2.5-flash"}}),
            "Gemini's daily limit for this key is used up. [free tier] You exceeded your current quota, please check "
            "your plan and billing details.");

  // The 400, in contrast, arrives as a response, and test_api_key builds the text from its status
  // and the service's message.
  save("AIzaWrongKey", "Ana");
  EXPECT_EQ(error_of("test_api_key", {{"model", "gemini-2.5-flash"}}),
            "Google rejected the key (400 Bad Request). API key not valid. Please pass a valid API key.");
}

TEST_F(ApiKeyTest, KeyTestWhenTheServiceCantBeReached) {
  Keyring keyring;
  save(kGoodKey, "Ana");
  int port = genai::testing::closed_port();
  genai::set_gemini_base_for_tests("http://127.0.0.1:" + std::to_string(port));
  auto text = error_of("test_api_key", {{"model", "gemini-2.5-flash"}});
  genai::set_gemini_base_for_tests("");
  EXPECT_TRUE(text.starts_with("Couldn't reach Google: ")) << text;
  // The error is shown to the user, so it must not carry the key.
  EXPECT_EQ(text.find(kGoodKey), std::string::npos);
}

}  // namespace
}  // namespace quenwick_lib
