/*
 * Walks the chosen folders into a flat list of clips and then thins that list. `collect_videos_at`
 * appends, so several targets can share one list, and `drop_proxy_twins` belongs after the last of
 * them because it compares entries with each other. The walk carries its remaining depth and the
 * stack of folders above it; these two end it.
 */
#include "lib/clips/clip_collect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lib/photo/scan.hpp"
#include "lib/utf8.hpp"
#include "platform/tools.hpp"
#include "quenwick_base/ascii.hpp"
#include "vedezad/frame_sequence.hpp"
#include "vedezad/proxy.hpp"
#include "vedezad/raw_format.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// The folders from the target down to the one being walked, by device and inode.
using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

bool is_clip_file(const fs::path& path) {
  static const std::set<std::string, std::less<>> kExtensions{"mp4", "mov", "mxf", "r3d", "nev",
                                                             "crm", "wav", "bwf", "braw"};
  return kExtensions.contains(vedezad::ext_of(path)) && !vedezad::is_follow_on_segment(path);
}

bool never_entered(std::string_view name) {
  return name == "Thumbnail" || name == "THMBNL" || name == "Sub" || name == "SUB";
}

// Borrows the caller's list and notes for one walk. Without a notes list, entries are left out
// silently.
struct Walk {
  std::vector<fs::path>& list;
  std::vector<std::string>* left_out;
  Ancestors ancestors;

  void leave_out(std::string text) {
    if (left_out) left_out->push_back(std::move(text));
  }

  void collect(const fs::path& path, unsigned depth) {
    const std::string name = lossy_utf8(path.filename().string());
    if (name.starts_with('.')) return;
    struct stat st {};
    // `stat` follows links, so a link to a folder is walked like a folder. A failure doesn't end
    // the call yet: a broken link with a clip's name still earns a note below.
    const bool readable = ::stat(path.c_str(), &st) == 0;
    if (readable && S_ISDIR(st.st_mode)) {
      // The target starts with the full depth: from 32, the 32nd folder has 1 left and is read,
      // the 33rd has 0 and isn't. These tests precede the name check so that skipped folders give
      // no notes.
      if (depth == 0 || never_entered(name) || is_proxy_dir(name) || is_work_dir(path, name)) return;
      if (auto odd = odd_name_text(path, true)) return leave_out(std::move(*odd));
      const std::pair<dev_t, ino_t> self{st.st_dev, st.st_ino};
      // Only folders on the current path count. A folder reached by two separate ways is therefore
      // listed twice, but a link back up ends here.
      if (std::find(ancestors.begin(), ancestors.end(), self) != ancestors.end()) return;
      // Asked before the entries are read, so nothing inside a frame folder is listed on its own.
      if (vedezad::frame_sequence(path)) {
        list.push_back(path);
        return;
      }
      ancestors.push_back(self);
      for (const auto& entry : folder_entries(path)) collect(entry, depth - 1);
      // Keeps the stack equal to the current path; left on it, this folder would be refused when a
      // sibling links to it.
      ancestors.pop_back();
      return;
    }
    // Other files drop out first, so a broken link or a pipe without a clip extension gives no
    // note.
    if (!is_clip_file(path)) return;
    if (auto odd = odd_name_text(path, false)) return leave_out(std::move(*odd));
    // `lstat` looks at the link itself. A path that doesn't exist at all fails here too and is
    // dropped without a note.
    if (!readable && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return leave_out(fmt::format("{} is a link to a file that isn't there, so it was left out.", readable_text(path.string())));
    if (!readable) return;
    // A pipe would keep ffprobe waiting for ever; a device is no clip.
    if (!S_ISREG(st.st_mode))
      return leave_out(fmt::format("{} isn't a file (it is a pipe, a socket or a device), so it was left out.",
                                   readable_text(path.string())));
    list.push_back(path);
  }
};

// (parent folder, a text of the stem); either part absent when the path has none.
using TwinKey = std::pair<std::optional<std::string>, std::optional<std::string>>;

// The folder is part of the key, so equal stems in different folders are no twins.
TwinKey twin_key(const fs::path& path, std::string (*of_stem)(std::string_view)) {
  TwinKey key;
  if (path.has_parent_path()) key.first = path.parent_path().string();
  if (path.has_stem()) key.second = of_stem(path.stem().string());
  return key;
}

std::string lower_stem(std::string_view stem) { return quenwick_base::ascii_lower(stem); }
std::string proxy_stem(std::string_view stem) { return vedezad::proxy_key(stem); }

bool ext_in(const fs::path& path, std::initializer_list<std::string_view> exts) {
  const std::string ext = vedezad::ext_of(path);
  return std::find(exts.begin(), exts.end(), ext) != exts.end();
}

}  // namespace

bool is_proxy_dir(std::string_view name) {
  const std::string low = quenwick_base::ascii_lower(name);
  return low == "proxy" || low == "proxies" || low == "proxymedia" || low == "proxy media";
}

void collect_videos_at(const fs::path& path, std::vector<fs::path>& list, unsigned depth, std::vector<std::string>* left_out) {
  Walk{list, left_out, {}}.collect(path, depth);
}

void drop_proxy_twins(std::vector<fs::path>& list) {
  // All raw keys are gathered before anything is removed, so it doesn't matter whether the proxy
  // or the raw clip comes first.
  std::set<TwinKey> raw;
  for (const auto& p : list)
    if (ext_in(p, {"braw", "r3d", "nev", "crm"})) raw.insert(twin_key(p, proxy_stem));
  if (!raw.empty())
    std::erase_if(list, [&](const fs::path& p) { return ext_in(p, {"mp4", "mov", "mxf"}) && raw.contains(twin_key(p, proxy_stem)); });

  // Built from what the first stage left: a removed proxy no longer counts as a picture, and its
  // sound file stays. Frame folders do count, so a sound file beside one goes.
  std::set<TwinKey> pictures;
  for (const auto& p : list)
    if (!ext_in(p, {"wav", "bwf"})) pictures.insert(twin_key(p, lower_stem));
  std::erase_if(list, [&](const fs::path& p) { return ext_in(p, {"wav", "bwf"}) && pictures.contains(twin_key(p, lower_stem)); });
}

}  // namespace quenwick_lib
