/*
 * Turns the page's list of paths into a plan, a move to the Trash and a way back. The plan adds
 * backups and sidecars to the given paths, and the move takes its list exactly as given, so
 * companions move only if the caller passes them on. The move answers with Trashed records, and
 * those same records are the input for putting files back: `to` says where a file lies now, `path`
 * where it belongs. The commands at the end refuse paths that aren't absolute before any file is
 * touched.
 */
#include "picker/trash.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "lib/app.hpp"
#include "lib/command_args.hpp"
#include "lib/paths.hpp"
#include "lib/vision/vision.hpp"
#include "platform/process.hpp"
#include "platform/trash.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;

namespace {

// Files per helper run: the command line stays well within the system's limit.
constexpr std::size_t kRun = 200;

struct ItemsArgs {
  std::vector<Trashed> items;
};
QW_RECORD(ItemsArgs, items)

bool is_regular(const std::string& path) {
  // stat follows links, so a link to a regular file counts and a dangling one doesn't.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only `name` is lowered, so `suffix` must be given in lower case: "IMG_1.XMP" matches ".xmp".
bool ends_with_lower(std::string_view name, std::string_view suffix) { return quenwick_base::ascii_lower(name).ends_with(suffix); }

// Only the last extension goes, so "IMG_1.CR3_original" and "IMG_1.xmp" both give "IMG_1".
std::string stem_of(const fs::path& p) { return quenwick_base::lossy_utf8(p.stem().string()); }

// Something is at the path (a link counts, whatever it points to).
bool in_place(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

namespace picker {

std::vector<std::string> with_companions(const std::vector<std::string>& paths) {
  const std::set<std::string> inputs(paths.begin(), paths.end());
  std::vector<std::string> out;
  std::set<std::string> listed;
  auto add = [&](const std::string& p) {
    if (listed.insert(p).second) out.push_back(p);
  };
  // Each folder's entry names, read once per call; an unreadable folder counts as empty.
  std::map<fs::path, std::vector<std::string>> folders;
  // The reference stays good while other folders are added, because a std::map doesn't move its
  // entries.
  auto names_in = [&](const fs::path& folder) -> const std::vector<std::string>& {
    auto [it, added] = folders.try_emplace(folder);
    if (added) {
      std::error_code ec;
      for (fs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec))
        it->second.push_back(d->path().filename().string());
    }
    return it->second;
  };

  for (const auto& p : paths) {
    add(p);
    if (is_regular(p + "_original")) add(p + "_original");
    const fs::path path(p);
    const std::string stem = stem_of(path);
    const fs::path parent = path.parent_path();
    if (stem.empty() || parent.empty()) continue;
    // With IMG_1.CR3 given and IMG_1.JPG beside it, the JPEG is no sidecar, backup or input, so
    // the sidecar stays. Give both and nothing holds it back: it is listed right after the first
    // of them, and `listed` drops it the second time.
    const bool still_needed = std::ranges::any_of(names_in(parent), [&](const std::string& name) {
      return stem_of(name) == stem && !ends_with_lower(name, ".xmp") && !ends_with_lower(name, "_original") &&
             !inputs.contains((parent / name).string());
    });
    if (still_needed) continue;
    for (const char* ext : {".xmp", ".XMP"}) {
      const std::string sidecar = (parent / (stem + ext)).string();
      if (is_regular(sidecar)) add(sidecar);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> trash_plan(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::uint64_t>> plan;
  for (auto& p : with_companions(paths)) {
    struct stat st {};
    // A path that can't be examined stays in the plan with size 0, so the page still sees each
    // file it asked about.
    const std::uint64_t size = ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    plan.emplace_back(std::move(p), size);
  }
  return plan;
}

quenwick_base::Result<std::vector<Trashed>> trash_files(const std::vector<std::string>& paths) {
  auto helper = vision_tool();
  // This comes before the loop, so a missing helper is an error even for an empty list.
  if (!helper) return std::unexpected("This copy of Quenwick can't move files to the Trash (its helper is missing). Nothing was moved.");
  std::vector<Trashed> out;
  // 450 paths make runs of [0, 200), [200, 400) and [400, 450).
  for (std::size_t start = 0; start < paths.size(); start += kRun) {
    const std::size_t end = std::min(paths.size(), start + kRun);
    std::vector<std::string> args{"trash"};
    args.insert(args.end(), paths.begin() + static_cast<std::ptrdiff_t>(start), paths.begin() + static_cast<std::ptrdiff_t>(end));

    std::optional<std::string> failure;
    auto ran = platform::run_process({*helper, std::move(args)});
    if (!ran) {
      failure = ran.error().text;
    } else if (auto answer = quenwick_json::parse(ran->out); !answer) {
      failure = "The helper's answer couldn't be read: " +
                std::string(platform::trim_white_space(quenwick_base::lossy_utf8(ran->err)));
    } else {
      static const Json none(nullptr);
      // An answer without a "trashed" list is read as null, which leaves the verdict to the same
      // typed read that checks a real list.
      const Json& list = answer->is_object() && answer->contains("trashed") ? (*answer)["trashed"] : none;
      if (auto records = quenwick_json::read<std::vector<Trashed>>(list))
        out.insert(out.end(), std::make_move_iterator(records->begin()), std::make_move_iterator(records->end()));
      else
        failure = records.error().reason;
    }
    if (!failure) continue;

    // A run failed. When nothing has moved yet, nothing did: the whole call fails. Otherwise the
    // records of the earlier runs stand (their files are in the Trash and the page must be able
    // to put them back), and each path not answered for says whether it is still in place.
    const bool nothing_moved = out.empty() && std::all_of(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                                          paths.begin() + static_cast<std::ptrdiff_t>(end), in_place);
    if (nothing_moved) return std::unexpected(*failure);
    // Runs to the end of `paths`, not of this run, so files whose run never started get a record
    // too. A path that is gone counts as moved, with an empty `to` because its place is unknown;
    // untrash_files later refuses such a record with its own message.
    for (std::size_t i = start; i < paths.size(); ++i) {
      if (in_place(paths[i]))
        out.push_back({paths[i], false, "", *failure});
      else
        out.push_back({paths[i], true, "", ""});
    }
    break;
  }
  return out;
}

std::vector<Trashed> untrash_files(std::vector<Trashed> items) {
  constexpr const char* kTaken = "A file with that name is back in the folder already.";
  for (auto& item : items) {
    // The incoming outcome is from the earlier move and means nothing here; each branch below sets
    // `error` afresh.
    item.ok = false;
    struct stat st {};
    // stat misses a dangling link, which also holds the name; move_noreplace then fails with
    // EEXIST and gives the same message.
    if (::stat(item.path.c_str(), &st) == 0) {
      item.error = kTaken;
    } else if (item.to.empty()) {
      item.error = "Quenwick doesn't know where it went: restore it from the Trash.";
    } else if (!platform::is_in_trash(item.to)) {
      item.error = "Quenwick only puts back files from the Trash.";
    } else if (auto moved = quenwick_base::move_noreplace(item.to, item.path); !moved) {
      // Something took the name between the look and the move: it stays, and so does the file.
      item.error = moved.error().code == EEXIST ? std::string(kTaken) : moved.error().text;
    } else {
      item.ok = true;
      item.error.clear();
      // Only after the move: an item that was refused is still in the Trash and needs its entry
      // there.
      platform::forget_trash_info(item.to);
    }
  }
  return items;
}

}  // namespace picker

void register_trash_commands(CommandTable& t) {
  t.add<PathsArgs>("trash_plan", [](PathsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.paths); !ok) return std::unexpected(ok.error());
    auto plan = ctx.app.runtime().blocking([&] { return picker::trash_plan(a.paths); });
    Json out = Json::array();
    for (auto& [path, size] : plan) out.push_back(Json::array({std::move(path), size}));
    return out;
  });

  t.add<PathsArgs>("trash_files", [](PathsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.paths); !ok) return std::unexpected(ok.error());
    auto records = ctx.app.runtime().blocking([&] { return picker::trash_files(a.paths); });
    if (!records) return std::unexpected(records.error());
    return quenwick_json::write(*records);
  });

  t.add<ItemsArgs>("untrash_files", [](ItemsArgs a, CallContext& ctx) -> CommandResult {
    // All items are checked before the first one moves, so one bad path leaves every file where it
    // is.
    for (const auto& item : a.items)
      if (auto ok = abs_path(item.path); !ok) return std::unexpected(ok.error());
    // An empty `to` is let through, so that untrash_files can answer for that item alone instead
    // of failing the whole call.
    for (const auto& item : a.items)
      if (!item.to.empty())
        if (auto ok = abs_path(item.to); !ok) return std::unexpected(ok.error());
    return quenwick_json::write(ctx.app.runtime().blocking([&] { return picker::untrash_files(std::move(a.items)); }));
  });
}

}  // namespace quenwick_lib
