// The bridge commands of offload control. Each checks its paths before any file work, resolves
// the records folder where it needs one, and does its work on the blocking pool, except the
// two that answer at once (cancel and seen).
#include "lib/app.hpp"
#include "lib/paths.hpp"
#include "lib/json_values.hpp"
#include "lib/registry.hpp"
#include "offload_cmd/checks.hpp"
#include "offload_cmd/history.hpp"
#include "offload_cmd/running.hpp"
#include "offload_cmd/speeds.hpp"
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

struct DestArgs {
  std::string source;
  std::vector<std::string> dests;
  std::uint64_t bytes = 0;
  std::uint64_t biggest = 0;
};
QW_RECORD(DestArgs, source, dests, bytes, biggest)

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

  t.add<PathArgs>("offload_check_card", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto checked = check_card(*volume_source(), *folder, a.path);
      if (!checked) return std::unexpected(checked.error());
      return json_of(checked->first);
    });
  });
  t.add<DestArgs>("offload_check_dests", [](DestArgs a, CallContext& ctx) -> CommandResult {
    if (!a.source.empty())
      if (auto ok = abs_path(a.source); !ok) return std::unexpected(ok.error());
    if (auto ok = abs_paths(a.dests); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      std::vector<std::filesystem::path> dests(a.dests.begin(), a.dests.end());
      return json_of(check_dests(*volume_source(), a.source, dests, a.bytes, a.biggest));
    });
  });
  t.add<NoArgs>("offload_speeds", [](NoArgs, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult { return json_of(speeds_get(*folder)); });
  });
}

}  // namespace quenwick_lib
