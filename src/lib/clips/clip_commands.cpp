// The clip commands: the scan of folders of clips, and the still pictures of one clip. Each
// checks its paths first, then works on the blocking pool.
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/clips/clip_scan.hpp"
#include "lib/clips/clip_tools.hpp"
#include "lib/clips/frames.hpp"
#include "lib/feature_commands.hpp"
#include "lib/paths.hpp"

namespace quenwick_lib {
namespace {

struct ScanVideosArgs {
  std::vector<std::string> targets;
};
QW_RECORD(ScanVideosArgs, targets)

}  // namespace

void register_clip_commands(CommandTable& t) {
  t.add<ScanVideosArgs>("scan_videos", [](ScanVideosArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.targets); !ok) return std::unexpected(ok.error());
    App& app = ctx.app;
    auto records = app.runtime().blocking([&] { return scan_videos(app, a.targets); });
    if (!records) return std::unexpected(records.error());
    return quenwick_json::write(*records);
  });
  t.add<FrameRequest>("extract_frames", [](FrameRequest a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(std::vector<std::string>{a.clip, a.out_dir}); !ok) return std::unexpected(ok.error());
    App& app = ctx.app;
    auto made = app.runtime().blocking([&] { return extract_frames(clip_tools(), app.files(), a); });
    if (!made) return std::unexpected(made.error());
    return quenwick_json::write(*made);
  });
}

}  // namespace quenwick_lib
