// The bridge commands of offload control that come after the checks and reports: acknowledging
// an offload, the offload inbox notes, finding cards in a folder, a card's cameras and the
// speed test of cards and drives. Paths are checked before any file work; everything but the
// inbox runs on the blocking pool.
#include "lib/app.hpp"
#include "lib/command_args.hpp"
#include "lib/json_values.hpp"
#include "lib/paths.hpp"
#include "offload_cmd/commands.hpp"
#include "offload_cmd/ack.hpp"
#include "offload_cmd/card_camera.hpp"
#include "offload_cmd/find_cards.hpp"
#include "offload_cmd/inbox.hpp"
#include "offload_cmd/setup_check.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/volumes.hpp"
#include "platform/folders.hpp"
#include "platform/tools.hpp"

namespace quenwick_lib {

namespace {

using namespace offload_cmd;

// Both lists are checked in full before either is used; one bad path refuses the whole call.
struct SetupArgs {
  std::vector<std::string> sources;
  std::vector<std::string> dests;
};
QW_RECORD(SetupArgs, sources, dests)

struct AckArgs {
  std::string id;
  bool read = false;
};
QW_RECORD(AckArgs, id, read)

template <class T>
Json json_of(const T& v) {
  return quenwick_json::write(v);
}

}  // namespace

void register_offload_more_commands(CommandTable& t) {
  t.add<AckArgs>("offload_ack", [](AckArgs a, CallContext& ctx) -> CommandResult {
    // Looked up before the pool is used, so a missing records folder is reported without starting
    // any work.
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    // The lambda refers to this handler's locals. That holds because `blocking` gives back the
    // result the handler returns, so `a` and `folder` outlive the work.
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto row = acknowledge(*folder, a.id, a.read);
      if (!row) return std::unexpected(row.error());
      return json_of(*row);
    });
  });

  // Has no failure of its own: without a support folder or an inbox the page gets an empty array.
  t.add<NoArgs>("offload_inbox_list", [](NoArgs, CallContext&) -> CommandResult {
    return json_of(inbox_notes(platform::support_dir()));
  });
  t.add<NameArgs>("offload_inbox_done", [](NameArgs a, CallContext&) -> CommandResult {
    // Success carries no data, so the page gets null; a refused name or a failed move comes back
    // as the error text.
    if (auto done = inbox_done(platform::support_dir(), a.name); !done) return std::unexpected(done.error());
    return Json(nullptr);
  });

  t.add<PathArgs>("offload_find_cards", [](PathArgs a, CallContext& ctx) -> CommandResult {
    // Refuses a relative path such as "card" with "Not a full file path: card"; it would otherwise
    // be searched from the program's current folder.
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      // Stays empty when the folder is missing or holds no card, and is then returned as an empty
      // array, not as an error.
      std::vector<FoundCard> found;
      find_cards::walk(a.path, find_cards::kDepth, found);
      return json_of(found);
    });
  });

  t.add<PathArgs>("offload_card_camera", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      // A missing ffprobe doesn't fail the command: the cameras are then asked for without it,
      // with an empty value passed on.
      std::optional<std::filesystem::path> ffprobe;
      if (auto found = media_tool("ffprobe")) ffprobe = *found;
      return json_of(card_cameras(a.path, ffprobe));
    });
  });

  t.add<SetupArgs>("offload_setup_check", [](SetupArgs a, CallContext& ctx) -> CommandResult {
    // Sources are checked before destinations, so when both hold a bad path, the error is about a
    // source.
    if (auto ok = abs_paths(a.sources); !ok) return std::unexpected(ok.error());
    if (auto ok = abs_paths(a.dests); !ok) return std::unexpected(ok.error());
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      // The texts become paths inside the pool's work, the form `setup_check` is given them in,
      // and keep the caller's order.
      std::vector<std::filesystem::path> cards(a.sources.begin(), a.sources.end());
      std::vector<std::filesystem::path> drives(a.dests.begin(), a.dests.end());
      return json_of(setup_check(volume_io(), *volume_source(), *folder, cards, drives));
    });
  });
}

}  // namespace quenwick_lib
