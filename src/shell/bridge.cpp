/*
 * Turns the page's JSON text into checked calls, and results and events back into JSON text.
 * read_message() yields a BridgeMessage or an error sentence; common_shell_call() looks a command
 * up in a fixed table and runs its handler; reply_text() wraps the outcome as "ok" or "err". The
 * functions keep no state between calls, and only emit acts on the App it is given.
 */
#include "shell/bridge.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "quenwick_json/writer.hpp"
#include "shell/bridge_bounds.hpp"
#include "shell/config.hpp"

namespace quenwick_lib::shell {

QW_RECORD(BridgeMessage, kind, cmd, args, window)
QW_DEFAULTED(BridgeMessage, args)

namespace {

struct ErrReply {
  std::string err;
};
QW_RECORD(ErrReply, err)

struct EventFrame {
  std::string event;
  Json payload;
};
QW_RECORD(EventFrame, event, payload)

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string shell_version;
};
QW_RECORD(AppInfo, name, version, identifier, shell_version)

struct EmitArgs {
  std::string event;
  Json payload;
  std::optional<std::string> target;
};
QW_RECORD(EmitArgs, event, payload, target)
QW_DEFAULTED(EmitArgs, payload)

}  // namespace

std::expected<BridgeMessage, std::string> read_message(std::string_view text) {
  // Measured before parsing, so an oversized text costs no parse; exactly kMaxMessageBytes still
  // passes.
  if (text.size() > kMaxMessageBytes) return std::unexpected(message_too_big_text());
  auto json = quenwick_json::parse(text);
  if (!json) return std::unexpected(fmt::format("The page sent a bridge message that isn't JSON: {}", json.error()));
  if (!json->is_object()) return std::unexpected(std::string("The page sent a bridge message that isn't a JSON object"));
  auto message = quenwick_json::read_record<BridgeMessage>(*json);
  // Has to come before the general failure test below, which would otherwise report an absent key
  // as a wrong one.
  if (!message && message.error().missing)
    return std::unexpected(fmt::format("The page sent a bridge message without \"{}\"", message.error().key));
  if (!message)
    return std::unexpected(fmt::format("The page sent a bridge message with a wrong \"{}\": {}", message.error().key,
                                       message.error().reason));
  if (message->kind != "invoke" && message->kind != "shell")
    return std::unexpected(fmt::format("The page sent a bridge message of the unknown kind \"{}\"", message->kind));
  // Handlers read their arguments by key, as emit does, so an array or a plain string is turned
  // away here.
  if (!message->args.is_object()) return std::unexpected("The arguments of a call must be one JSON object");
  return std::move(*message);
}

// Gives {"ok":null} for a null result and {"err":"An event needs a name"} for that failure. A
// value over kMaxReplyBytes becomes an "err" reply too, so the page still gets an answer; its size
// is tested before the reply is written.
std::string reply_text(const CommandResult& result) {
  if (result && compact_size_over(*result, kMaxReplyBytes))
    return quenwick_json::compact(quenwick_json::write(ErrReply{reply_too_big_text()}));
  if (!result) return quenwick_json::compact(quenwick_json::write(ErrReply{result.error()}));
  // {"ok":<value>} written straight into the one text: the value, which may be a whole scan of
  // a job, is neither copied into a reply record nor written twice.
  std::string text;
  quenwick_json::Writer writer(text);
  writer.begin_object();
  writer.key("ok");
  writer.value(*result);
  writer.end_object();
  return text;
}

std::string event_text(const std::string& event, const Json& payload) {
  return quenwick_json::compact(quenwick_json::write(EventFrame{event, payload}));
}

namespace {

CommandResult app_info(App&, const Json&) {
  return quenwick_json::write(AppInfo{std::string(kProductName), std::string(kVersion), std::string(kIdentifier),
                                      std::string(kShellVersion)});
}

CommandResult home_folder(App&, const Json&) {
  // The page cuts it out of problem reports.
  const char* home = std::getenv("HOME");
  // An unset and an empty HOME both give null, so the page has one case to handle.
  return home && *home ? Json(std::string(home)) : Json(nullptr);
}

CommandResult emit(App& app, const Json& args) {
  auto a = quenwick_json::read_args<EmitArgs>(args, "emit");
  if (!a) return std::unexpected(a.error());
  if (a->event.empty()) return std::unexpected("An event needs a name");
  // An absent target is passed on as an empty string.
  app.emit(a->event, a->payload, a->target.value_or(""));
  return Json(nullptr);
}

// Handlers that need neither the App nor the arguments still take both, to fit this one pointer
// type.
struct CommonService {
  std::string_view name;
  CommandResult (*answer)(App&, const Json&);
};
constexpr CommonService kCommon[] = {{"app_info", app_info}, {"home_folder", home_folder}, {"emit", emit}};
// A span needs the names side by side, so they are copied out of the table by index. A fourth
// service needs its own entry here, or the assertion below stops the build.
constexpr std::string_view kCommonNames[] = {kCommon[0].name, kCommon[1].name, kCommon[2].name};
static_assert(std::size(kCommonNames) == std::size(kCommon));

}  // namespace

// An empty optional means that no service has this name; a service that ran and failed comes back
// as a filled optional holding an error, so callers must test the two separately.
std::optional<CommandResult> common_shell_call(App& app, const std::string& cmd, const Json& args) {
  for (const auto& service : kCommon)
    if (service.name == cmd) return service.answer(app, args);
  return std::nullopt;
}

// The span refers to a constant array with static lifetime, so it stays valid for the whole run.
std::span<const std::string_view> common_shell_names() { return kCommonNames; }

std::string unknown_shell_call(std::string_view cmd) { return fmt::format("Window call {} not found", cmd); }

}  // namespace quenwick_lib::shell
