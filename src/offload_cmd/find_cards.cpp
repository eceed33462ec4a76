/*
 * Searches a folder tree for camera cards, depth first. A folder with a card's layout, or with a
 * media file directly in it, becomes a result and isn't searched further; any other is listed, its
 * skipped names dropped, and its subfolders walked in byte order. The depth left and the shared
 * result list bound the recursion.
 */
#include "offload_cmd/find_cards.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/utf8.hpp"
#include "offload_cmd/text.hpp"
#include "offload_cmd/volumes.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_offload/card.hpp"

namespace quenwick_lib::offload_cmd::find_cards {

namespace {

constexpr std::array<std::string_view, 16> kMediaExtensions = {"braw", "jpeg", "mp4", "mov", "mxf", "r3d",
                                                                "crm",  "wav",  "bwf", "arw", "cr3", "cr2",
                                                                "nef",  "raf",  "dng", "jpg"};

// The folder's entry names in the order the system lists them, nothing when it can't be listed.
std::optional<std::vector<std::string>> names_in(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir.get())) {
    // The view points into the entry, which the next readdir may overwrite, so the name is copied
    // into the list.
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

// The kind of the entry, links followed; 0 when it can't be told.
mode_t kind_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// Compares the text after the last dot in lower case, so "clip.MOV" counts as "mov". A name
// without a dot is compared whole: a file named just "mov" counts too.
bool holds_media(const std::filesystem::path& folder) {
  auto names = names_in(folder);
  if (!names) return false;
  for (const auto& name : *names) {
    const std::string lower = quenwick_base::ascii_lower(name);
    if (lower.starts_with('.')) continue;
    auto dot = lower.rfind('.');
    std::string_view ext = dot == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(dot + 1);
    if (std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) == kMediaExtensions.end()) continue;
    // Checked last, as it costs a system call per name; it keeps a folder named "x.mov" from
    // counting as media.
    if (kind_of(folder / name) != S_IFREG) continue;
    return true;
  }
  return false;
}

// Exact case: "ascmhl" is skipped, "Ascmhl" is searched.
bool never_searched(const std::string& name) {
  return name.starts_with('.') || quenwick_offload::card::is_os_junk(name) || name == "ascmhl" ||
         name == "Quenwick Offload";
}

FoundCard found_card(const std::filesystem::path& folder) {
  return FoundCard{lossy_utf8(folder.string()), lossy_utf8(folder.filename().string())};
}

}  // namespace

void walk(const std::filesystem::path& folder, int depth, std::vector<FoundCard>& found) {
  if (found.size() >= kMaxResults) return;
  if (looks_like_card(folder) || holds_media(folder)) {
    found.push_back(found_card(folder));
    return;
  }
  // Folders at depth 0 are still tested, only not opened further. From depth 3, "deep/1/2" is
  // reached and "deeper/1/2/3" isn't. This also ends loops made by links.
  if (depth <= 0) return;
  auto names = names_in(folder);
  if (!names) return;
  std::vector<std::string> folders;
  for (auto& name : *names)
    if (!never_searched(name) && kind_of(folder / name) == S_IFDIR) folders.push_back(std::move(name));
  std::sort(folders.begin(), folders.end());
  for (const auto& name : folders) walk(folder / name, depth - 1, found);
}

}  // namespace quenwick_lib::offload_cmd::find_cards
