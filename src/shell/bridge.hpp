// The bridge's wire form, the same in the window (script messages) and on the loopback host
// (HTTP): the page sends one message as JSON text and gets one reply as JSON text.
//
//   message  {"kind":"invoke","cmd":"take_opened_files","args":{}}   a program command
//            {"kind":"shell","cmd":"window_set_title","args":{…}}    a window-shell service
//   reply    {"ok":<value>} or {"err":"<the text for the user>"}
//   event    {"event":"open-files","payload":[…]}
//
// Program commands go to handle_call; window-shell services are the host's. The two name
// spaces never mix: a shell service is not one of the program's commands and cannot be
// reached as one.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/commands.hpp"

namespace quenwick_lib {
class App;
}

namespace quenwick_lib::shell {

struct BridgeMessage {
  std::string kind;  // "invoke" or "shell"
  std::string cmd;
  Json args = Json::object();
  std::optional<std::string> window;  // only the loopback host reads it
};

std::expected<BridgeMessage, std::string> read_message(std::string_view text);

// The reply's JSON text.
std::string reply_text(const CommandResult& result);

// The event's JSON text.
std::string event_text(const std::string& event, const Json& payload);

// Shell services that both hosts answer the same way: "app_info" (name, version, identifier,
// shell version), "home_folder" (the user's home folder, or null) and "emit" (an event from
// one page to every window or to one). Nothing for any other name.
std::optional<CommandResult> common_shell_call(App& app, const std::string& cmd, const Json& args);
// The names common_shell_call answers.
std::span<const std::string_view> common_shell_names();

// The text for a shell service this host does not offer.
std::string unknown_shell_call(std::string_view cmd);

}  // namespace quenwick_lib::shell
