// The command bridge's back end: the table of the program's 144 command names, the handlers
// registered for them as features land, and the dispatch of one call.
//
// A call is answered exactly once: with a JSON value, or with one error text for the user.
// A name that is not one of the 144, or that has no handler yet, is not handled, and the
// caller answers "Command {} not found". An exception escaping a handler becomes an error
// text and a line on standard error; it never reaches the bridge.
#pragma once

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

using Json = quenwick_json::Json;
using CommandResult = std::expected<Json, std::string>;

class App;

// Completes a reply once; later completions are ignored. A reply dropped without an answer
// completes itself with an error, so no call on the page waits for ever.
class Reply {
 public:
  using Fn = std::function<void(CommandResult)>;
  explicit Reply(Fn fn);
  void operator()(CommandResult result) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Call {
  std::string name;
  Json args;            // one JSON object of camelCase keys
  std::string window;   // the label of the calling window ("main", "job-…")
  Reply reply;
};

// What a handler sees of its call besides the arguments.
struct CallContext {
  App& app;
  const std::string& window;
};

struct CommandName {
  std::string_view name;
  bool synchronous;  // runs on the calling thread, inside the handler
};

// The 144 names, in the order of their owning subsystems.
std::span<const CommandName> command_names();

class CommandTable {
 public:
  using Handler = std::function<CommandResult(const Json& args, CallContext& ctx)>;

  // Registers the handler of one of the 144 names. Registering another name, or one name
  // twice, is a programming error and aborts.
  void add(std::string_view name, Handler handler);

  // A handler whose arguments are the record `Args` (QW_RECORD), decoded before it runs.
  template <quenwick_json::Record Args, class F>
  void add(std::string_view name, F fn) {
    std::string cmd(name);
    add(name, Handler([cmd, fn = std::move(fn)](const Json& args, CallContext& ctx) -> CommandResult {
      auto decoded = quenwick_json::read_args<Args>(args, cmd);
      if (!decoded) return std::unexpected(decoded.error());
      return fn(std::move(*decoded), ctx);
    }));
  }

  // Exact, case-sensitive look-up; nullptr when the name has no handler.
  const Handler* find(std::string_view name, bool* synchronous = nullptr) const;

 private:
  struct Entry {
    const CommandName* name;
    Handler handler;
  };
  std::deque<Entry> entries_;  // stable addresses: dispatch keeps pointers to handlers
};

// Handles one call: false (the call untouched) when the name is unknown. Synchronous
// commands run now on this thread; every other command runs as a task of `app`'s runtime.
bool dispatch(App& app, Call& call);

// `dispatch`, answering an unknown name with "Command {} not found".
void handle_call(App& app, Call call);

// Runs a handler, turning an escaped exception into an error text.
CommandResult run_guarded(const CommandTable::Handler& handler, std::string_view name, const Json& args, CallContext& ctx);

}  // namespace quenwick_lib
