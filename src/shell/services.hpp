// The window-shell services the page reaches with {"kind":"shell"} messages, as one table that
// both hosts answer through: the window shell and the loopback host each start from the
// services they share (app_info, home_folder, emit and the updater's) and add their own.
//
// A service answers its request through the Reply exactly once, on the calling thread or later
// from another; a Reply dropped unanswered answers with an error itself. A name that no service
// has answers "Window call {} not found". The table is filled before the first call and only
// read afterwards, so calls may come from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commands.hpp"

namespace quenwick_lib {
class App;
}

namespace quenwick_lib::shell {

struct ShellRequest {
  const std::string& cmd;
  const Json& args;
  const std::string& window;  // the label of the calling window
};

using ShellService = std::function<void(const ShellRequest& request, Reply reply)>;

// A service's answer as a plain function, for services that hand it on (a Reply converts to one).
using Done = std::function<void(CommandResult)>;

// A service's arguments; nothing after their error was answered through `done`.
template <class Args>
std::optional<Args> args_of(const Json& args, const std::string& cmd, const Done& done) {
  auto a = quenwick_json::read_args<Args>(args, cmd);
  if (!a) {
    done(std::unexpected(a.error()));
    return std::nullopt;
  }
  return std::move(*a);
}

class ShellServices {
 public:
  // The table with the services both hosts share.
  explicit ShellServices(App& app);

  // Adds a host's own service under `name`; a name given again replaces the earlier service.
  void add(std::string name, ShellService service);

  void call(const ShellRequest& request, Reply reply) const;

 private:
  std::map<std::string, ShellService, std::less<>> services_;
};

}  // namespace quenwick_lib::shell
