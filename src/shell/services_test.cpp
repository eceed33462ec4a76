/*
 * Runs calls through a real service table: first the shared services alone, then services added
 * the way a host adds its own. Each call goes through one helper that turns the callback answer
 * into a return value.
 */
#include "shell/services.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib::shell {
namespace {

// The callback writes into a local of this function, so use it only for services that answer
// before call returns.
CommandResult ask(const ShellServices& services, const std::string& cmd, const Json& args = Json::object()) {
  std::optional<CommandResult> got;
  const std::string window = "main";
  services.call({cmd, args, window}, Reply([&](CommandResult r) { got = std::move(r); }));
  EXPECT_TRUE(got) << cmd << " answered later than its call";
  // A missing answer has already failed the check above; returning an error lets the test go on
  // without reading an empty optional.
  return got ? *got : std::unexpected(std::string("(no answer)"));
}

TEST(ShellServices, SharedServicesThenTheHostsOwn) {
  quenwick_lib::testing::TempHome home;
  quenwick_lib::testing::AppWith app{register_app_commands};
  ShellServices services(app);
  EXPECT_EQ(ask(services, "app_info")->at("name"), "Quenwick");
  EXPECT_EQ(ask(services, "window_set_title").error(), "Window call window_set_title not found");
  EXPECT_EQ(ask(services, "take_opened_files").error(), "Window call take_opened_files not found")
      << "program commands are not shell services";

  std::string seen_window;
  // The same name was not found a few lines earlier, so this shows that add takes effect on a
  // table already in use.
  services.add("window_set_title", [&](const ShellRequest& r, Reply reply) {
    seen_window = r.window;
    reply(Json(r.args.at("title")));
  });
  EXPECT_EQ(*ask(services, "window_set_title", Json{{"title", "Day 1"}}), Json("Day 1"));
  EXPECT_EQ(seen_window, "main");
  // A service that drops its reply unanswered still answers the caller.
  services.add("restart", [](const ShellRequest&, Reply) {});
  // The Reply is destroyed unanswered as the handler returns, and that produces the error. Were it
  // silent, the check inside ask would fail.
  EXPECT_FALSE(ask(services, "restart"));
}

}  // namespace
}  // namespace quenwick_lib::shell
