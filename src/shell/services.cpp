/*
 * Answers the page's shell calls from one table of names, filled by the constructor and extended
 * through add. The shared handlers hold the App by reference, so it must outlive the table.
 */
#include "shell/services.hpp"

#include "lib/app.hpp"
#include "lib/updater.hpp"
#include "shell/bridge.hpp"

namespace quenwick_lib::shell {

ShellServices::ShellServices(App& app) {
  for (std::string_view name : common_shell_names())
    add(std::string(name), [&app](const ShellRequest& r, Reply reply) { reply(*common_shell_call(app, r.cmd, r.args)); });
  // The updater is handed the Reply itself, so its answer need not be ready when this handler
  // returns.
  for (std::string_view name : updater::kShellServices)
    add(std::string(name), [&app](const ShellRequest& r, Reply reply) { updater::shell_call(app, r.cmd, r.args, std::move(reply)); });
}

void ShellServices::add(std::string name, ShellService service) { services_[std::move(name)] = std::move(service); }

void ShellServices::call(const ShellRequest& request, Reply reply) const {
  auto it = services_.find(request.cmd);
  if (it == services_.end()) return reply(std::unexpected(unknown_shell_call(request.cmd)));
  it->second(request, std::move(reply));
}

}  // namespace quenwick_lib::shell
