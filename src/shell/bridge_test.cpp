#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/testing.hpp"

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
  for (const char* text : {"", "not json", R"({"kind":"invoke"})", R"({"kind":"eval","cmd":"x"})",
                           R"({"kind":"invoke","cmd":"x","args":[1]})", R"({"kind":"invoke","cmd":"x","cmd":"y"})"}) {
    auto m = read_message(text);
    EXPECT_FALSE(m) << text;
  }
}

TEST(BridgeReply, CarriesValueOrTheErrorTextUnchanged) {
  EXPECT_EQ(reply_text(Json::array({"/a.gpx"})), R"({"ok":["/a.gpx"]})");
  EXPECT_EQ(reply_text(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(reply_text(std::unexpected(std::string("Couldn't read \"x\"\nline two"))), R"({"err":"Couldn't read \"x\"\nline two"})");
  EXPECT_EQ(event_text("open-files", Json::array({"/t.gpx"})), R"({"event":"open-files","payload":["/t.gpx"]})");
}

TEST(CommonShellCalls, AppInfoAndEmitReachTheEventSink) {
  quenwick_lib::testing::TempHome home;
  App app;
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
  ASSERT_TRUE(nameless && !*nameless);
  EXPECT_EQ(seen, std::vector<std::string>{R"(job-saved|{"n":1}|job-2)"});
  EXPECT_FALSE(common_shell_call(app, "take_opened_files", Json::object())) << "program commands are not shell calls";
}

}  // namespace
}  // namespace quenwick_lib::shell
