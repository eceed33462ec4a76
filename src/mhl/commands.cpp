// The bridge command over earlier ASC MHL records. The targets are checked before any file work;
// the reading runs on the blocking pool.
#include "lib/app.hpp"
#include "lib/paths.hpp"
#include "mhl/commands.hpp"
#include "mhl/records.hpp"

namespace quenwick_lib {

namespace {

struct TargetsArgs {
  std::vector<std::string> targets;
};
QW_RECORD(TargetsArgs, targets)

}  // namespace

void register_mhl_commands(CommandTable& t) {
  t.add<TargetsArgs>("read_offload_records", [](TargetsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.targets); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      std::vector<std::filesystem::path> targets(a.targets.begin(), a.targets.end());
      return quenwick_json::write(mhl::find_records(targets));
    });
  });
}

}  // namespace quenwick_lib
