// The bridge commands of offload control. Each checks its paths before any file work, resolves
// the records folder where it needs one, and does its work on the blocking pool, except the
// two that answer at once (cancel and seen).
#include <thread>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/command_args.hpp"
#include "lib/paths.hpp"
#include "lib/json_values.hpp"
#include "lib/updater_settings.hpp"
#include "offload_cmd/commands.hpp"
#include "offload_cmd/checks.hpp"
#include "offload_cmd/history.hpp"
#include "offload_cmd/queue.hpp"
#include "offload_cmd/run.hpp"
#include "offload_cmd/running.hpp"
#include "offload_cmd/speeds.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/volumes.hpp"

namespace quenwick_lib {

namespace {

using namespace offload_cmd;

// An empty source means that no card is chosen. bytes is the size of the whole offload, for the
// space check, and biggest that of its largest file, for file systems with a size limit.
struct DestArgs {
  std::string source;
  std::vector<std::string> dests;
  std::uint64_t bytes = 0;
  std::uint64_t biggest = 0;
};
QW_RECORD(DestArgs, source, dests, bytes, biggest)

template <class T>
Json json_of(const T& v) {
  return quenwick_json::write(v);
}

// Adds a level to the JSON: the caller sends {"args": {...}}, not the start arguments directly.
struct StartCall {
  StartArgs args;
};
QW_RECORD(StartCall, args)

struct QueueAddArgs {
  std::vector<QueueItem> items;
};
QW_RECORD(QueueAddArgs, items)

struct QueueEditArgs {
  // Used by up, down and remove only. The other actions concern the whole queue and ignore it.
  std::string key;
  std::string action;
};
QW_RECORD(QueueEditArgs, key, action)

struct OffloadProgressEvent {
  // Progress of different offloads goes out under one event name, so the id is what tells them
  // apart.
  std::string id;
  engine::Progress progress;
};
QW_RECORD(OffloadProgressEvent, id, progress)

std::string app_version() { return std::string(updater::settings::running_version); }

// Stops at the first path that isn't a full one. The source is required here, unlike in the
// destination check, where it may be empty.
quenwick_lib::Status checked_paths(const StartArgs& a) {
  if (auto ok = abs_path(a.source); !ok) return ok;
  return abs_paths(a.dests);
}

// Called on the offload's or the queue's own thread, not on the thread of a bridge call.
void send_progress(App& app, const std::string& id, const engine::Progress& p) {
  app.emit("offload-progress", json_of(OffloadProgressEvent{id, p}));
}

// Runs one prepared offload on a thread of its own and announces it. The reservation that
// preparation made is given up when the thread can't start.
quenwick_lib::Status offload_spawn(App& app, const std::filesystem::path& folder, engine::Plan plan) {
  // Copied first, because the plan is moved into the thread's closure and can't be relied on in
  // the catch block.
  const std::string id = plan.id;
  // Counted before the thread exists, so there is no moment when an offload is starting but not
  // counted. One offload_thread_ended must follow: at the end of the thread, or in the catch block
  // if it never started.
  offload_thread_started();
  try {
    // The thread is detached and holds app by reference, so app has to outlive it. The folder and
    // the plan are its own, since this function returns while the offload runs.
    std::thread([&app, folder, plan = std::move(plan)] {
      auto finished = run(folder, plan, std::make_shared<std::atomic<bool>>(false),
                          [&](const engine::Progress& p) { send_progress(app, plan.id, p); });
      // Sent before the thread is counted as ended, so once the count drops the result has already
      // been announced.
      app.emit("offload-done", json_of(finished));
      offload_thread_ended();
    }).detach();
  } catch (const std::exception& e) {
    // std::thread throws when the system can't give it a thread. The count and the reservation are
    // both undone, or the offload would still seem to be under way.
    offload_thread_ended();
    release(id);
    return std::unexpected(fmt::format("Couldn't start the offload: {}", e.what()));
  }
  return {};
}

}  // namespace

void register_offload_commands(CommandTable& t) {
  t.add<IdArgs>("offload_cancel", [](IdArgs a, CallContext&) -> CommandResult { return Json(cancel(a.id)); });
  t.add<IdArgs>("offload_seen", [](IdArgs a, CallContext&) -> CommandResult {
    seen(a.id);
    return Json(nullptr);
  });

  // The pattern of the commands below: find the records folder, fail early without it, then work
  // on the pool. Capturing by reference holds because blocking() returns the result, so the locals
  // outlive the work.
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

  // Needs no records folder, so drives can be listed even when that folder can't be found.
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
      // Unlike elsewhere, a records folder that can't be found is no error here: eject is then
      // called without one, so trouble with the records doesn't keep a drive from being ejected.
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
      // The check returns a pair, and only its first part goes over the bridge.
      return json_of(checked->first);
    });
  });
  t.add<DestArgs>("offload_check_dests", [](DestArgs a, CallContext& ctx) -> CommandResult {
    // The empty source has to skip the path check, which would refuse it as not being a full path.
    // The destinations are checked in either case.
    if (!a.source.empty())
      if (auto ok = abs_path(a.source); !ok) return std::unexpected(ok.error());
    if (auto ok = abs_paths(a.dests); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      std::vector<std::filesystem::path> dests(a.dests.begin(), a.dests.end());
      return json_of(check_dests(*volume_source(), a.source, dests, a.bytes, a.biggest));
    });
  });
  // Preparing runs on the pool and is waited for, so its refusals come back as this call's error.
  // The offload then gets its own thread, and the answer returns while it runs; the result follows
  // as "offload-done".
  t.add<StartCall>("offload_start", [](StartCall a, CallContext& ctx) -> CommandResult {
    if (auto ok = checked_paths(a.args); !ok) return std::unexpected(ok.error());
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    auto prepared = ctx.app.runtime().blocking([&] { return prepare(*folder, a.args, app_version()); });
    if (!prepared) return std::unexpected(prepared.error());
    if (auto ok = offload_spawn(ctx.app, *folder, std::move(prepared->second)); !ok) return std::unexpected(ok.error());
    return Json(prepared->first);
  });
  // Takes no paths from the caller: the plan is made again from the records kept under the id, and
  // from there on a resumed offload runs like a new one.
  t.add<IdArgs>("offload_resume", [](IdArgs a, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    auto plan = ctx.app.runtime().blocking([&] { return prepare_resume(*folder, a.id); });
    if (!plan) return std::unexpected(plan.error());
    if (auto ok = offload_spawn(ctx.app, *folder, std::move(*plan)); !ok) return std::unexpected(ok.error());
    return Json(a.id);
  });

  t.add<NoArgs>("offload_queue_get", [](NoArgs, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult { return json_of(queue_get(*folder)); });
  });
  t.add<QueueAddArgs>("offload_queue_add", [](QueueAddArgs a, CallContext& ctx) -> CommandResult {
    // All items are checked before the first is added, so one bad path refuses the whole list and
    // leaves the queue as it was. Items without start arguments have no paths to check here.
    for (const auto& item : a.items)
      if (item.start)
        if (auto ok = checked_paths(*item.start); !ok) return std::unexpected(ok.error());
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    auto added = ctx.app.runtime().blocking([&] { return queue_add(*folder, a.items); });
    if (!added) return std::unexpected(added.error());
    Json state = json_of(*added);
    // The new state is both sent as an event and returned, so listeners other than the caller see
    // the change too.
    ctx.app.emit("offload-queue", state);
    return state;
  });
  t.add<QueueEditArgs>("offload_queue_edit", [](QueueEditArgs a, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    // The word is only turned into a function here; it runs on the pool below. An unknown word
    // thus returns its error before the queue is touched. Up is -1 and down is 1.
    std::function<QueueState()> action;
    if (a.action == "up") action = [&] { return queue_move(*folder, a.key, -1); };
    else if (a.action == "down") action = [&] { return queue_move(*folder, a.key, 1); };
    else if (a.action == "remove") action = [&] { return queue_remove(*folder, a.key); };
    else if (a.action == "pause") action = [&] { return queue_pause_after(*folder, true); };
    else if (a.action == "unpause") action = [&] { return queue_pause_after(*folder, false); };
    else if (a.action == "clear") action = [&] { return queue_clear_finished(*folder); };
    else return std::unexpected(fmt::format("Unknown queue action {}", a.action));
    auto state = ctx.app.runtime().blocking([&] { return json_of(action()); });
    ctx.app.emit("offload-queue", state);
    return state;
  });
  t.add<NoArgs>("offload_queue_start", [](NoArgs, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    // The thread outlives this call, so it must hold the app itself and not reach it through ctx.
    App& app = ctx.app;
    // Counted the same way as in offload_spawn, but for the whole queue run, not for each offload
    // in it. No reservation is made here, so a failed start has only the count to undo.
    offload_thread_started();
    try {
      std::thread([&app, folder = *folder] {
        // The callbacks live on this thread's stack, which is enough because queue_run returns
        // only when the run is over.
        QueueCallbacks cb;
        cb.on_progress = [&](const std::string& id, const engine::Progress& p) { send_progress(app, id, p); };
        cb.on_done = [&](const Finished& f) { app.emit("offload-done", json_of(f)); };
        cb.on_queue = [&](const QueueState& q) { app.emit("offload-queue", json_of(q)); };
        queue_run(folder, app_version(), cb);
        offload_thread_ended();
      }).detach();
    } catch (const std::exception& e) {
      offload_thread_ended();
      return std::unexpected(fmt::format("Couldn't start the queue: {}", e.what()));
    }
    // Answers as soon as the thread is started. Progress, finished offloads and queue changes
    // arrive as events.
    return Json(nullptr);
  });

  t.add<NoArgs>("offload_speeds", [](NoArgs, CallContext& ctx) -> CommandResult {
    auto folder = offload_store();
    if (!folder) return std::unexpected(folder.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult { return json_of(speeds_get(*folder)); });
  });
}

}  // namespace quenwick_lib
