/*
 * Registers three commands that wrap the picker's functions for the command table. Each handler
 * first checks the paths it was given, then hands the file work to the runtime's blocking pool and
 * waits for its result, which becomes JSON or the error text. Because the handler waits, the work
 * can use the handler's arguments by reference.
 */
#include "picker/commands.hpp"

#include "lib/app.hpp"
#include "lib/command_args.hpp"
#include "lib/paths.hpp"
#include "picker/info.hpp"
#include "picker/jpeg_cache.hpp"
#include "picker/selects.hpp"
#include "platform/folders.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_lib {

namespace {

struct JpegArgs {
  std::string path;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};
QW_RECORD(JpegArgs, path, start, length)

struct SelectsArgs {
  std::vector<picker::SelectItem> items;
  std::string dest;
};
QW_RECORD(SelectsArgs, items, dest)

}  // namespace

void register_picker_commands(CommandTable& t) {
  t.add<PathsArgs>("picker_info", [](PathsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.paths); !ok) return std::unexpected(ok.error());
    auto facts = ctx.app.runtime().blocking([&] { return picker::picker_info(a.paths); });
    if (!facts) return std::unexpected(facts.error());
    return quenwick_json::write(*facts);
  });

  t.add<JpegArgs>("picker_jpeg", [](JpegArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    const auto cache = platform::cache_dir();
    // Without a cache folder there is nowhere to copy to, so the command ends before any work is
    // queued.
    if (!cache) return std::unexpected(std::string("The cache folder isn't known: HOME is not set."));
    const auto folder = *cache / picker::kCacheFolder;
    auto file = ctx.app.runtime().blocking([&]() -> quenwick_base::Result<std::filesystem::path> {
      auto copied = picker::copy_jpeg(a.path, a.start, a.length, folder);
      // Trimming runs only after a successful copy, in the same blocking job, and is given the new
      // file's path along with the limit.
      if (copied) picker::trim_cache(folder, picker::kCacheLimit, *copied);
      return copied;
    });
    if (!file) return std::unexpected(file.error());
    // JSON text has to be valid UTF-8, which a file path needn't be.
    return Json(quenwick_base::lossy_utf8(file->string()));
  });

  t.add<SelectsArgs>("copy_selects", [](SelectsArgs a, CallContext& ctx) -> CommandResult {
    // All sources are checked before the copying starts, so one bad path in the last item means
    // that no file is copied.
    for (const auto& item : a.items)
      if (auto ok = abs_path(item.source); !ok) return std::unexpected(ok.error());
    if (auto ok = abs_path(a.dest); !ok) return std::unexpected(ok.error());
    auto copied = ctx.app.runtime().blocking([&] { return picker::copy_selects(a.items, a.dest); });
    if (!copied) return std::unexpected(copied.error());
    return Json(*copied);
  });
}

}  // namespace quenwick_lib
