/*
 * Sums up the media files below a folder into a count, a size in bytes and a newest time. The walk
 * adds to the caller's totals and never resets them, so one set of totals can span several
 * folders. A folder that can't be listed ends its own part of the walk quietly.
 */
#include "lib/photo/signature.hpp"

#include <algorithm>

#include <sys/stat.h>

#include "lib/helpers.hpp"
#include "lib/photo/vocab.hpp"
#include "platform/tools.hpp"

namespace quenwick_lib {
namespace {

constexpr std::string_view kClipExtensions[] = {"braw", "mp4", "mov", "mxf", "r3d", "nev", "crm", "wav", "bwf"};

}  // namespace

bool is_media_file(std::string_view name) {
  std::string ext = still_extension(name);
  return std::find(STILL_EXTENSIONS.begin(), STILL_EXTENSIONS.end(), ext) != STILL_EXTENSIONS.end() ||
         std::find(std::begin(kClipExtensions), std::end(kClipExtensions), ext) != std::end(kClipExtensions);
}

namespace folder_signature {

void walk(const std::filesystem::path& folder, unsigned level, FolderSignature& totals) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const auto& path = it->path();
    const std::string name = lossy_utf8(path.filename().string());
    if (!name.empty() && name.front() == '.') continue;
    struct stat st {};
    // lstat describes a link itself, so a link to a folder isn't a directory here and can't lead
    // the walk into a loop.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (level != 0 && !is_work_dir(path, name)) walk(path, level - 1, totals);
      continue;
    }
    if (!is_media_file(name)) continue;
    totals.files += 1;
    totals.bytes += static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 is negative and would wrap to a huge unsigned number that beats every
    // real one, so it counts as 0.
    const std::uint64_t mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    totals.newest = std::max(totals.newest, mtime);
  }
}

}  // namespace folder_signature
}  // namespace quenwick_lib
