/*
 * Checks the bridge's JSON text in both directions: what read_message accepts and refuses, and
 * what reply_text and event_text write. The size and nesting bounds are tried on both sides of
 * their edges, so a limit that moves by one shows up. The last test runs the common shell services
 * against a real App with a recording event sink.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"
#include "shell/bridge_bounds.hpp"

namespace quenwick_lib::shell {
namespace {

TEST(BridgeMessage, ReadsBothKindsAndDefaultsTheArguments) {
  auto m = read_message(R"({"kind":"invoke","cmd":"take_opened_files"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->cmd, "take_opened_files");
  EXPECT_TRUE(m->args.is_object() && m->args.empty());
  EXPECT_FALSE(m->window);
  auto s = read_message(R"({"kind":"shell","cmd":"window_set_title","args":{"title":"A"},"window":"job-1"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->args["title"], "A");
  EXPECT_EQ(*s->window, "job-1");
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  // The last text repeats a key: it is refused, rather than one of the two commands being picked.
  for (const char* text : {"", "not json", R"({"kind":"invoke"})", R"({"kind":"eval","cmd":"x"})",
                           R"({"kind":"invoke","cmd":"x","args":[1]})", R"({"kind":"invoke","cmd":"x","cmd":"y"})"}) {
    auto m = read_message(text);
    EXPECT_FALSE(m) << text;
  }
}

TEST(BridgeMessage, TextsInOurOwnWords) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"null", "The page sent a bridge message that isn't a JSON object"},
      {"[1]", "The page sent a bridge message that isn't a JSON object"},
      {R"({"kind":"invoke"})", "The page sent a bridge message without \"cmd\""},
      {R"({"kind":"invoke","cmd":5})",
       "The page sent a bridge message with a wrong \"cmd\": invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto m = read_message(c.text);
    // This has to stop the test, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error);
  }
  auto broken = read_message("{");
  ASSERT_FALSE(broken);
  // The JSON library's own exception text must not reach the user.
  EXPECT_EQ(broken.error().find("json.exception"), std::string::npos) << broken.error();
}

TEST(BridgeMessage, NestingInTheArgumentsIsBounded) {
  // The window and the loopback host read messages here, so both hold the same bound.
  auto message = [](int depth) {
    return R"({"kind":"invoke","cmd":"x","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  auto at_bound = read_message(message(quenwick_json::kMaxDepth - 2));  // the message and args are two levels
  ASSERT_TRUE(at_bound) << at_bound.error();
  Json copy = at_bound->args;  // the copy that overflowed the stack at 50,000 levels
  EXPECT_EQ(copy, at_bound->args);
  // The first depth is one level past the bound; the second shows that very deep input gets the
  // same plain refusal.
  for (int depth : {quenwick_json::kMaxDepth - 1, 50'000}) {
    auto past = read_message(message(depth));
    ASSERT_FALSE(past) << depth;
    EXPECT_EQ(past.error(), "The page sent a bridge message that isn't JSON: arrays and objects are nested more than 256 deep");
  }
}

TEST(BridgeReply, AnswersBeyondTheBoundBecomeAnError) {
  // A text of NUL bytes grows sixfold as JSON: measured as written, not as held.
  EXPECT_FALSE(compact_size_over(Json(std::string(100, '\0')), 602));
  // 100 NUL bytes at six characters each plus two quotes make 602, so 602 fits and 601 doesn't.
  EXPECT_TRUE(compact_size_over(Json(std::string(100, '\0')), 601));
  Json record = Json{{"files", Json::array({"a", "b\"c", 12, nullptr, 1.5})}};
  // The count may run above the real length: here 12 counts 18 too many, 1.5 counts 21 and null
  // counts 1, so 40 in all, within the 64 allowed.
  EXPECT_FALSE(compact_size_over(record, quenwick_json::compact(record).size() + 64));
  EXPECT_TRUE(compact_size_over(record, quenwick_json::compact(record).size() - 1));

  // 89,478,486 NUL bytes count as 536,870,918 characters, six more than the bound, though the text
  // held is only about 85 MiB.
  const std::string big(kMaxReplyBytes / 6 + 1, '\0');
  EXPECT_EQ(reply_text(Json(big)), R"({"err":")" + reply_too_big_text() + R"("})");
  EXPECT_EQ(read_message(std::string(kMaxMessageBytes + 1, ' ')).error(), message_too_big_text());
}

TEST(BridgeReply, CarriesValueOrTheErrorTextUnchanged) {
  EXPECT_EQ(reply_text(Json::array({"/a.gpx"})), R"({"ok":["/a.gpx"]})");
  EXPECT_EQ(reply_text(Json(nullptr)), R"({"ok":null})");
  // The expected text is a raw string, so its \n is a backslash and an n, as JSON writes a line
  // break.
  EXPECT_EQ(reply_text(std::unexpected(std::string("Couldn't read \"x\"\nline two"))), R"({"err":"Couldn't read \"x\"\nline two"})");
  EXPECT_EQ(event_text("open-files", Json::array({"/t.gpx"})), R"({"event":"open-files","payload":["/t.gpx"]})");
}

TEST(CommonShellCalls, AppInfoAndEmitReachTheEventSink) {
  // Declared before the app, so it is destroyed after it.
  quenwick_lib::testing::TempHome home;
  quenwick_lib::testing::AppWith app{register_app_commands};
  std::vector<std::string> seen;
  app.set_event_sink([&](const std::string& e, const Json& p, const std::string& target) {
    seen.push_back(e + "|" + quenwick_json::compact(p) + "|" + target);
  });
  auto info = common_shell_call(app, "app_info", Json::object());
  ASSERT_TRUE(info && *info);
  EXPECT_EQ(quenwick_json::compact(**info),
            R"({"name":"Quenwick","version":"0.9.3","identifier":"com.brightfen.quenwick","shellVersion":"1"})");
  auto sent = common_shell_call(app, "emit", Json{{"event", "job-saved"}, {"payload", {{"n", 1}}}, {"target", "job-2"}});
  ASSERT_TRUE(sent && *sent);
  auto nameless = common_shell_call(app, "emit", Json{{"event", ""}});
  // The outer value says the service is known, the inner one that the call failed; an unknown name
  // gives no outer value.
  ASSERT_TRUE(nameless && !*nameless);
  // One entry only: the emit with an empty name never reached the sink.
  EXPECT_EQ(seen, std::vector<std::string>{R"(job-saved|{"n":1}|job-2)"});
  EXPECT_FALSE(common_shell_call(app, "take_opened_files", Json::object())) << "program commands are not shell calls";
}

}  // namespace
}  // namespace quenwick_lib::shell
