// Test support for the Gemini content commands: a program of the tests' own folders, a real
// keyring holding the stand-in's key, the loopback stand-in of Gemini, and calls made through
// the command table as the page makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/genai/gemini_testing.hpp"
#include "lib/testing.hpp"
#include "platform/keychain.hpp"
#include "platform/keychain_testing.hpp"

namespace quenwick_lib::genai::testing {

// A generateContent answer of these parts, with token counts unless `usage` is false.
inline std::string answer_of(const Json& parts, bool usage = true) {
  Json answer = {{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", parts}}}, {"finishReason", "STOP"}}})}};
  if (usage) answer["usageMetadata"] = {{"promptTokenCount", 1290}, {"candidatesTokenCount", 35}, {"totalTokenCount", 1325}};
  return answer.dump();
}

// An answer whose one part holds `text`.
inline std::string text_answer(const std::string& text, bool usage = true) {
  return answer_of(Json::array({{{"text", text}}}), usage);
}

class GeminiCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SessionBus::ensure();
    keyring_.emplace();
    save_key(kGoodKey);
  }

  static void save_key(const std::string& key) {
    ASSERT_TRUE(platform::keychain().set("Quenwick", "gemini-api-key", key, "test"));
  }
  static void forget_key() { ASSERT_TRUE(platform::keychain().remove("Quenwick", "gemini-api-key")); }

  CommandResult call(std::string name, Json args) {
    std::promise<CommandResult> p;
    handle_call(app_, Call{std::move(name), std::move(args), "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
    return p.get_future().get();
  }
  Json result_of(std::string name, Json args) {
    auto r = call(std::move(name), std::move(args));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::string error_of(std::string name, Json args) {
    auto r = call(std::move(name), std::move(args));
    EXPECT_FALSE(r) << r->dump();
    return r ? std::string() : r.error();
  }

  // The bodies of the requests the stand-in got, parsed.
  std::vector<Json> sent() const {
    std::vector<Json> out;
    for (const auto& s : gemini_.seen()) out.push_back(Json::parse(s.body));
    return out;
  }
  // The text part of the only request sent.
  std::string sent_text() const {
    auto bodies = sent();
    EXPECT_EQ(bodies.size(), 1u);
    if (bodies.empty()) return {};
    return bodies.back()["contents"][0]["parts"].back()["text"].get<std::string>();
  }

  quenwick_lib::testing::TempHome home_;
  std::optional<platform::testing::Keyring> keyring_;
  FakeGemini gemini_;
  quenwick_lib::testing::AppWith app_{register_genai_commands};
};

}  // namespace quenwick_lib::genai::testing
