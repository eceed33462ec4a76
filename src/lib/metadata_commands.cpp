// The commands that write still metadata, check folders before writing, pair RAW and JPEG
// files and restore or delete ExifTool's backups. Each checks its paths (and refuses EIP
// packages where it writes) in its own task, then hands ExifTool and file work to the
// blocking pool.
#include "lib/app.hpp"
#include "lib/backups.hpp"
#include "lib/command_args.hpp"
#include "lib/geotag.hpp"
#include "lib/paths.hpp"
#include "lib/metadata_write.hpp"
#include "lib/feature_commands.hpp"
#include "lib/still_pairs.hpp"
#include "lib/still_sidecars.hpp"
#include "lib/write_checks.hpp"

namespace quenwick_lib {

namespace {

struct WriteMetadataArgs {
  std::string path;
  std::vector<std::string> keywords;
  std::vector<std::string> remove;
  // Absent, or blank once cleaned, it gives no argument, so this command can't clear a caption.
  std::optional<std::string> caption;
};
QW_RECORD(WriteMetadataArgs, path, keywords, remove, caption)

struct MetaWriteItems {
  std::vector<MetaWrite> items;
};
QW_RECORD(MetaWriteItems, items)

struct WriteTagsArgs {
  std::vector<TagWrite> items;
  bool keep_existing = false;
  // Matters only for items whose path is an XMP file; other files are written the same way with or
  // without it.
  bool sidecars = false;
};
QW_RECORD(WriteTagsArgs, items, keep_existing, sidecars)

struct FilesArgs {
  std::vector<std::string> files;
};
QW_RECORD(FilesArgs, files)

struct FoldersArgs {
  std::vector<std::string> folders;
};
QW_RECORD(FoldersArgs, folders)

struct PairsArgs {
  std::vector<PairInput> items;
};
QW_RECORD(PairsArgs, items)

template <class T>
CommandResult answer(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return quenwick_json::write(*r);
}

// Keeps the order and any duplicates of the items, so the first path refused belongs to the first
// offending item.
template <class Items>
std::vector<std::string> paths_of(const Items& items) {
  std::vector<std::string> paths;
  for (const auto& i : items) paths.push_back(i.path);
  return paths;
}

// The checks every write makes before anything runs: full paths, then no EIP package.
Status writable_paths(const std::vector<std::string>& paths) {
  // The two checks report differently: abs_paths gives a Status that is passed on, refuse_eip an
  // optional text that has to be turned into an error.
  if (auto s = abs_paths(paths); !s) return s;
  if (auto refusal = refuse_eip(paths)) return std::unexpected(*refusal);
  return {};
}

// Shared by restore_originals and delete_backups, which differ only in the option they pass to
// backup_args.
CommandResult backups(std::string_view option, const FoldersArgs& a, CallContext& ctx) {
  if (auto s = abs_paths(a.folders); !s) return std::unexpected(s.error());
  return answer(ctx.app.runtime().blocking([&] { return run_et(backup_args(option, a.folders)); }));
}

}  // namespace

// Handlers own their arguments by value, and the lambdas given to the pool capture them by
// reference. That holds because blocking() hands back the lambda's result, so the handler is still
// running while the work is done; work that outlived the handler would need copies.
void register_metadata_write_commands(CommandTable& t) {
  t.add<WriteMetadataArgs>("write_metadata", [](WriteMetadataArgs a, CallContext& ctx) -> CommandResult {
    if (auto s = writable_paths({a.path}); !s) return std::unexpected(s.error());
    // Wraps the loose arguments in a MetaWrite to reuse the check for whole items. The initialiser
    // follows the field order of MetaWrite, and the fields after caption stay empty.
    if (auto refusal = control_character_refusal(MetaWrite{a.path, a.keywords, a.remove, a.caption}))
      return std::unexpected(*refusal);
    return answer(ctx.app.runtime().blocking([&] { return write_metadata(a.path, a.keywords, a.remove, a.caption); }));
  });
  t.add<MetaWriteItems>("write_metadata_batch", [](MetaWriteItems a, CallContext& ctx) -> CommandResult {
    if (auto s = writable_paths(paths_of(a.items)); !s) return std::unexpected(s.error());
    // Every item is checked before the run starts, so one bad text in the last item stops the
    // whole batch with no file touched.
    for (const auto& item : a.items)
      if (auto refusal = control_character_refusal(item)) return std::unexpected(*refusal);
    return answer(ctx.app.runtime().blocking([&] { return write_metadata_batch(a.items); }));
  });
  t.add<WriteTagsArgs>("write_tags", [](WriteTagsArgs a, CallContext& ctx) -> CommandResult {
    if (auto s = writable_paths(paths_of(a.items)); !s) return std::unexpected(s.error());
    // The names of all items are checked before any value, so a bad name in the last item is
    // reported ahead of a bad value in the first. write_tags checks the names again, against
    // ExifTool's vocabulary.
    for (const auto& item : a.items)
      for (const auto& pair : item.tags)
        if (auto refusal = tag_name_refusal(pair.name)) return std::unexpected(*refusal);
    for (const auto& item : a.items)
      if (auto refusal = control_character_refusal(item)) return std::unexpected(*refusal);
    return answer(ctx.app.runtime().blocking([&] { return write_tags(a.items, a.keep_existing, a.sidecars); }));
  });
  // Only full paths are required here and in write_still_sidecars. refuse_eip isn't called, so
  // both functions have to reckon with EIP paths.
  t.add<PathsArgs>("ensure_still_sidecars", [](PathsArgs a, CallContext& ctx) -> CommandResult {
    if (auto s = abs_paths(a.paths); !s) return std::unexpected(s.error());
    return answer(ctx.app.runtime().blocking([&] { return ensure_still_sidecars(a.paths); }));
  });
  t.add<PathsArgs>("write_still_sidecars", [](PathsArgs a, CallContext& ctx) -> CommandResult {
    if (auto s = abs_paths(a.paths); !s) return std::unexpected(s.error());
    return answer(ctx.app.runtime().blocking([&] { return write_still_sidecars(a.paths); }));
  });
  t.add<GeotagRequest>("geotag", [](GeotagRequest a, CallContext& ctx) -> CommandResult {
    if (auto s = abs_paths(a.files); !s) return std::unexpected(s.error());
    if (auto s = abs_paths(a.gpx); !s) return std::unexpected(s.error());
    // Only the files to be placed are checked for EIP packages; the tracks just need full paths.
    if (auto refusal = refuse_eip(a.files)) return std::unexpected(*refusal);
    // Comes after the path checks, so a request with a bad file path and no track is answered with
    // the path's error.
    if (a.gpx.empty()) return std::unexpected(std::string("There's no GPS track to place these files from."));
    return answer(ctx.app.runtime().blocking([&] { return geotag(a); }));
  });
  // Runs in the command's own task, with no path check and no pool, so slow work added to
  // find_pairs would hold that task up.
  t.add<PairsArgs>("still_pairs", [](PairsArgs a, CallContext&) -> CommandResult {
    return quenwick_json::write(find_pairs(a.items));
  });
  t.add<FilesArgs>("write_check", [](FilesArgs a, CallContext&) -> CommandResult {
    if (auto s = abs_paths(a.files); !s) return std::unexpected(s.error());
    return quenwick_json::write(write_check(a.files));
  });
  t.add<FilesArgs>("space_check", [](FilesArgs a, CallContext& ctx) -> CommandResult {
    if (auto s = abs_paths(a.files); !s) return std::unexpected(s.error());
    // The result is encoded directly instead of through answer(), so a failure inside space_short
    // has no error branch here.
    return quenwick_json::write(ctx.app.runtime().blocking([&] { return space_short(a.files); }));
  });
  t.add<FoldersArgs>("restore_originals", [](FoldersArgs a, CallContext& ctx) { return backups(kRestoreOriginals, a, ctx); });
  t.add<FoldersArgs>("delete_backups", [](FoldersArgs a, CallContext& ctx) { return backups(kDeleteBackups, a, ctx); });
}

}  // namespace quenwick_lib
