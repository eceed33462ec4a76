/*
 * Checks the name list, the path of a call through dispatch, and the once-only reply. The dispatch
 * tests build an app with the real commands under a temporary home; `call` sends one call and
 * blocks until its Reply fires, which works for synchronous commands and runtime tasks alike.
 * Where order matters, tasks wait at gates that the test opens.
 */
#include "lib/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

using namespace std::chrono_literals;

// Sends one call and waits for its reply.
CommandResult call(App& app, std::string name, Json args = Json::object()) {
  // `p` is a local that the reply refers to; f.get() keeps this function waiting until the answer
  // is in. A second answer would make set_value throw, but Reply drops it.
  std::promise<CommandResult> p;
  auto f = p.get_future();
  handle_call(app, Call{std::move(name), std::move(args), "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
  return f.get();
}

TEST(CommandNames, AllDistinctAndWithinLength) {
  std::set<std::string_view> seen;
  int sync = 0;
  for (const auto& n : command_names()) {
    EXPECT_GE(n.name.size(), 6u);
    EXPECT_LE(n.name.size(), 21u);
    EXPECT_TRUE(seen.insert(n.name).second) << n.name;
    sync += n.synchronous;
  }
  EXPECT_EQ(seen.size(), 144u);
  EXPECT_EQ(sync, 6);
}

TEST(Dispatch, UnknownNamesAreNotFound) {
  testing::TempHome home;
  testing::AppWith app{register_app_commands};
  EXPECT_TRUE(call(app, "take_opened_files").has_value());
  // The empty name and the 30-character one fall to the length limits, the others to the exact
  // comparison.
  for (std::string name : {"Take_opened_files", "take_opened_file", "", "TAKE_OPENED_FILES", "offload_start_x_very_long_name"}) {
    auto r = call(app, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST(Dispatch, ArgumentsAreDecodedBeforeTheCommandRuns) {
  testing::TempHome home;
  testing::AppWith app{register_app_commands};
  auto missing = call(app, "load_app_file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `name` for command `load_app_file`: command load_app_file missing required key name");
  auto wrong = call(app, "load_app_file", Json{{"name", 5}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `name` for command `load_app_file`: invalid type: integer `5`, expected a string");
  auto saved = call(app, "save_app_file", Json{{"name", "prefs.json"}, {"contents", "{}"}, {"extra", true}});
  ASSERT_TRUE(saved) << saved.error();
  // The contents come back as a JSON text, not parsed into an object.
  EXPECT_EQ(*call(app, "load_app_file", Json{{"name", "prefs.json"}}), Json("{}"));
}

TEST(Dispatch, SynchronousCommandAnswersWhileSlowTasksRun) {
  testing::TempHome home;
  testing::AppWith app{register_app_commands};
  // Two slow tasks that finish in the reverse order of their calls.
  std::promise<void> release_first, release_second;
  // Shared futures can be copied, which passing them by value into the tasks needs.
  auto first_gate = release_first.get_future().share();
  auto second_gate = release_second.get_future().share();
  std::vector<std::string> order;
  // The two replies may run on different threads, so `mu` guards `order` and `done`.
  std::mutex mu;
  std::promise<void> both;
  int done = 0;
  auto slow = [&](std::shared_future<void> gate, std::string label) {
    Call c{"load_app_file", Json{{"name", "x.json"}}, "main", Reply([&, label](CommandResult) {
             std::lock_guard lock(mu);
             order.push_back(label);
             if (++done == 2) both.set_value();
           })};
    // Wrap the real handler so the task waits at its gate.
    app.runtime().spawn([&app, c, gate]() mutable {
      gate.wait();
      // `c` was copied into the task with its Reply. Copies share one state, so the end of the
      // original doesn't count as a dropped call.
      handle_call(app, c);
    });
  };
  slow(first_gate, "first");
  slow(second_gate, "second");
  // The synchronous command is answered on this thread at once.
  bool answered = false;
  Call sync{"take_opened_files", Json::object(), "main", Reply([&](CommandResult r) { answered = r.has_value(); })};
  ASSERT_TRUE(dispatch(app, sync));
  EXPECT_TRUE(answered);
  release_second.set_value();
  // The pause gives the second reply time to land before the first task is let go.
  std::this_thread::sleep_for(20ms);
  release_first.set_value();
  // Waits for both replies, since they refer to locals of this test.
  both.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

TEST(Dispatch, EscapedExceptionBecomesAnErrorText) {
  CommandTable::Handler boom = [](const Json&, CallContext&) -> CommandResult { throw std::runtime_error("disk on fire"); };
  testing::TempHome home;
  testing::AppWith app{register_app_commands};
  // CallContext holds a reference to the window, so it needs a named string that outlives it.
  std::string window = "main";
  CallContext ctx{app, window};
  auto r = run_guarded(boom, "open_url", Json::object(), ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Quenwick hit an unexpected problem: disk on fire");

  // A value of the wrong type met inside a command: the JSON library's own prefix stays out.
  CommandTable::Handler typed = [](const Json&, CallContext&) -> CommandResult { return Json(Json(nullptr).get<std::string>()); };
  auto t = run_guarded(typed, "open_url", Json::object(), ctx);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "Quenwick hit an unexpected problem: type must be string, but is null");
}

TEST(Reply, CompletesExactlyOnceEvenWhenDropped) {
  int calls = 0;
  std::string last;
  {
    Reply r([&](CommandResult res) {
      ++calls;
      last = res ? "value" : res.error();
    });
    Reply copy = r;
  }
  // Two copies went out of scope, but the error came once, from the last of them.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, "The command ended without an answer.");
  calls = 0;
  {
    Reply r([&](CommandResult) { ++calls; });
    r(Json(1));
    r(Json(2));
  }
  // The first value counts; neither the second nor the end of `r` adds a call.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quenwick_lib
