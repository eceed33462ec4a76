// The app shell's own commands: opened documents and settings files.
#include "lib/app.hpp"
#include "lib/command_args.hpp"
#include "lib/feature_commands.hpp"
#include "lib/settings_files.hpp"

namespace quenwick_lib {

namespace {

struct SaveArgs {
  std::string name;
  std::string contents;
};
QW_RECORD(SaveArgs, name, contents)

}  // namespace

void register_app_commands(CommandTable& t) {
  t.add("take_opened_files", [](const Json&, CallContext& ctx) -> CommandResult {
    // Taking empties the list, so a second call returns only documents opened since the first.
    return Json(ctx.app.opened_files().take());
  });
  t.add<NameArgs>("load_app_file", [](NameArgs a, CallContext& ctx) -> CommandResult {
    auto text = load_app_file(ctx.app.files(), a.name);
    if (!text) return std::unexpected(text.error());
    // Keeps two cases apart that a page must tell from each other: null means there is no text to
    // load, while a file with empty contents gives an empty text. Failures have already returned
    // above.
    return *text ? Json(**text) : Json(nullptr);
  });
  t.add<SaveArgs>("save_app_file", [](SaveArgs a, CallContext& ctx) -> CommandResult {
    // The name goes on unchecked here, so any rule about names is up to save_app_file, whose error
    // text becomes the reply.
    auto s = save_app_file(ctx.app.files(), a.name, a.contents);
    if (!s) return std::unexpected(s.error());
    return Json(nullptr);
  });
}

}  // namespace quenwick_lib
