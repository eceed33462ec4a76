// The photo commands: the scan of a job's folders, the reading of one still, and the folder
// signature. Each checks its paths first and then works on the blocking pool.
#include <optional>
#include <string>
#include <vector>

#include "lib/paths.hpp"
#include "lib/json_values.hpp"
#include "lib/photo/scan.hpp"
#include "lib/photo/signature.hpp"
#include "lib/feature_commands.hpp"

namespace quenwick_lib {
namespace {

// An absent `sidecars` is read as false by the handlers below, so sidecars are laid over the
// pictures only when a caller asks for them.
struct ScanRawsArgs {
  std::vector<std::string> folders;
  std::optional<bool> sidecars;
};
QW_RECORD(ScanRawsArgs, folders, sidecars)

struct ReadPhotoArgs {
  std::string path;
  std::optional<bool> sidecars;
};
QW_RECORD(ReadPhotoArgs, path, sidecars)

struct FolderSignatureArgs {
  std::vector<std::string> targets;
};
QW_RECORD(FolderSignatureArgs, targets)

}  // namespace

// Each handler answers a path error before it starts any blocking work. The work captures the
// arguments by reference, so they must stay alive until `blocking` hands back its result.
void register_photo_commands(CommandTable& t) {
  t.add<ScanRawsArgs>("scan_raws", [](ScanRawsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.folders); !ok) return std::unexpected(ok.error());
    App& app = ctx.app;
    auto records = app.runtime().blocking([&] { return read_photos(app, a.folders, true, a.sidecars.value_or(false)); });
    if (!records) return std::unexpected(records.error());
    return quenwick_json::write(*records);
  });

  t.add<ReadPhotoArgs>("read_photo", [](ReadPhotoArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    App& app = ctx.app;
    auto records = app.runtime().blocking([&] { return read_photos(app, {a.path}, false, a.sidecars.value_or(false)); });
    if (!records) return std::unexpected(records.error());
    // No record is not an error here: a "._" companion, for one, gives none. The answer is then
    // JSON null, and `front()` below is never called on an empty list.
    if (records->empty()) return Json(nullptr);
    return quenwick_json::write(records->front());
  });

  t.add<FolderSignatureArgs>("folder_signature", [](FolderSignatureArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.targets); !ok) return std::unexpected(ok.error());
    auto totals = ctx.app.runtime().blocking([&] {
      // One `sum` goes through the walk of each target, so the answer is a single signature for
      // the whole list and not one per target. A target listed twice is walked twice.
      FolderSignature sum;
      for (const auto& target : a.targets) folder_signature::walk(target, kSignatureLevels, sum);
      return sum;
    });
    return quenwick_json::write(totals);
  });
}

}  // namespace quenwick_lib
