// The bridge commands of offload control. Each checks its paths before any file work, resolves
// the records folder where it needs one, and does its work on the blocking pool, except the
// two that answer at once (cancel and seen).
#include "lib/app.hpp"
#include "lib/helpers.hpp"
#include "lib/registry.hpp"
#include "offload_cmd/history.hpp"
#include "offload_cmd/running.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/volumes.hpp"

namespace quenwick_lib {

namespace {

using namespace offload_cmd;

struct IdArgs {
  std::string id;
};
QW_RECORD(IdArgs, id)

struct PathArgs {
  std::string path;
};
QW_RECORD(PathArgs, path)

struct NoArgs {};
[[maybe_unused]] inline auto qw_fields(const NoArgs*) { return std::tuple<>(); }
[[maybe_unused]] constexpr quenwick_json::KeyStyle qw_key_style(const NoArgs*) { return quenwick_json::KeyStyle::camel; }

template <class T>
Json json_of(const T& v) {
  return quenwick_json::write(v);
}

}  // namespace

void register_offload_commands(CommandTable& t) {
  t.add<IdArgs>("offload_cancel", [](IdArgs a, CallContext&) -> CommandResult { return Json(cancel(a.id)); });
  t.add<IdArgs>("offload_seen", [](IdArgs a, CallContext&) -> CommandResult {
    seen(a.id);
    return Json(nullptr);
  });

  t.add<NoArgs>("offload_history", [](NoArgs, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult { return json_of(history(*folder)); });
  });
  t.add<IdArgs>("offload_outcome", [](IdArgs a, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult { return json_of(outcome(*folder, a.id)); });
  });
  t.add<NoArgs>("offload_live", [](NoArgs, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult { return json_of(live_state(*folder)); });
  });

  t.add<NoArgs>("offload_volumes", [](NoArgs, CallContext& ctx) -> CommandResult {
    return ctx.app.runtime().blocking([&]() -> CommandResult { return json_of(offload_volumes(*volume_source())); });
  });
  t.add<PathArgs>("is_camera_card", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult { return Json(is_camera_card(*volume_source(), a.path)); });
  });
  t.add<PathArgs>("offload_protect", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult { return json_of(protect_card(*volume_source(), a.path)); });
  });
  t.add<PathArgs>("offload_eject", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto folder = offload_store();
      std::optional<std::filesystem::path> records;
      if (folder) records = *folder;
      auto done = eject(*volume_source(), a.path, records);
      if (!done) return std::unexpected(done.error());
      return Json(nullptr);
    });
  });
}

}  // namespace quenwick_lib
