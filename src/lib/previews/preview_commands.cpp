// The preview commands: one still, a batch, and inline thumbnails. Each checks its paths
// first, then works on the blocking pool.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/exiftool.hpp"
#include "lib/paths.hpp"
#include "lib/previews/batch.hpp"
#include "lib/previews/preview.hpp"
#include "lib/previews/thumbnails.hpp"
#include "lib/feature_commands.hpp"

namespace quenwick_lib {
namespace {

// Turns three page commands into calls on the preview functions: an argument record is filled from
// the call's JSON, bad paths are refused, and the result goes back as JSON. The handler waits for
// the pool's work, so that work may borrow the handler's locals. Tools are built afresh for each
// extraction, while thumbnails get the file seam alone.
struct ExtractPreviewArgs {
  std::string raw;
  std::string out_dir;
  std::uint32_t max_px = 0;
};
// The JSON keys are these names in camel case (out_dir is read from outDir), so renaming a field
// changes what callers must send.
QW_RECORD(ExtractPreviewArgs, raw, out_dir, max_px)

struct ExtractPreviewsArgs {
  std::vector<std::string> raws;
  std::string out_dir;
  std::uint32_t max_px = 0;
};
QW_RECORD(ExtractPreviewsArgs, raws, out_dir, max_px)

struct ThumbnailsArgs {
  std::vector<std::string> paths;
  std::uint32_t px = 0;
};
QW_RECORD(ThumbnailsArgs, paths, px)

previews::Tools tools_of(App& app) { return {app.files(), [](const std::vector<std::string>& args) { return run_et(args); }}; }

}  // namespace

void register_preview_commands(CommandTable& t) {
  t.add<ExtractPreviewArgs>("extract_preview", [](ExtractPreviewArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(std::vector<std::string>{a.raw, a.out_dir}); !ok) return std::unexpected(ok.error());
    App& app = ctx.app;
    auto made = app.runtime().blocking([&] { return previews::extract_preview(tools_of(app), a.raw, a.out_dir, a.max_px); });
    if (!made) return std::unexpected(made.error());
    return quenwick_json::write(*made);
  });

  t.add<ExtractPreviewsArgs>("extract_previews", [](ExtractPreviewsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.raws); !ok) return std::unexpected(ok.error());
    // Checked after the stills, so when both are bad the error names a still.
    if (auto ok = abs_path(a.out_dir); !ok) return std::unexpected(ok.error());
    App& app = ctx.app;
    auto made = app.runtime().blocking([&] { return previews::extract_previews(tools_of(app), a.raws, a.out_dir, a.max_px); });
    // A still that fails carries its error in its own entry; only a failure of the whole batch
    // ends here.
    if (!made) return std::unexpected(made.error());
    return quenwick_json::write(*made);
  });

  t.add<ThumbnailsArgs>("thumbnails", [](ThumbnailsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.paths); !ok) return std::unexpected(ok.error());
    App& app = ctx.app;
    auto made = app.runtime().blocking([&] { return previews::thumbnails(app.files(), a.paths, a.px); });
    return quenwick_json::write(made);
  });
}

}  // namespace quenwick_lib
