#include "lib/photo/scan.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/clips/clip_collect.hpp"
#include "lib/clips/clip_record.hpp"
#include "lib/helpers.hpp"
#include "lib/photo/read.hpp"
#include "platform/tools.hpp"
#include "vedezad/frame_sequence.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// The folders from the given one down to the one being walked, by device and inode.
using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

void collect(const fs::path& path, std::vector<fs::path>& list, unsigned level, Ancestors& ancestors) {
  const std::string name = lossy_utf8(path.filename().string());
  if (!name.empty() && name.front() == '.') return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (level == 0) return;
    if (is_work_dir(path, name) || is_proxy_dir(name) || vedezad::frame_sequence(path)) return;
    const std::pair<dev_t, ino_t> self{st.st_dev, st.st_ino};
    if (std::find(ancestors.begin(), ancestors.end(), self) != ancestors.end()) return;
    ancestors.push_back(self);
    for (const auto& entry : folder_entries(path)) collect(entry, list, level - 1, ancestors);
    ancestors.pop_back();
    return;
  }
  if (is_still(path.string())) list.push_back(path);
}

void progress(App& app, std::uint64_t done, std::uint64_t total) {
  app.emit("scan-progress", quenwick_json::write(ScanProgress{"photos", done, total}));
}

}  // namespace

std::string empty_file_text(std::string_view path) { return fmt::format("{} is empty (0 bytes), so it was left out.", path); }

std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return entries;
}

void collect_raws_at(const fs::path& path, std::vector<fs::path>& list, unsigned level) {
  Ancestors ancestors;
  collect(path, list, level, ancestors);
}

void drop_empty(App& app, std::vector<fs::path>& list) {
  std::erase_if(list, [&](const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_size != 0) return false;
    app.emit("scan-skipped", Json(empty_file_text(lossy_utf8(p.string()))));
    return true;
  });
}

std::expected<std::vector<PhotoInfo>, std::string> read_photos(App& app, const std::vector<std::string>& paths,
                                                               bool walk, bool sidecars) {
  if (!walk) return read_photo_batch(app, paths, sidecars);
  std::vector<fs::path> list;
  for (const auto& p : paths) collect_raws_at(p, list, kScanLevels);
  drop_empty(app, list);
  const std::uint64_t total = list.size();
  progress(app, 0, total);
  std::vector<PhotoInfo> gathered;
  for (std::size_t from = 0; from < list.size(); from += kScanBatch) {
    std::vector<std::string> batch;
    for (std::size_t i = from; i < std::min(list.size(), from + kScanBatch); ++i) batch.push_back(lossy_utf8(list[i].string()));
    auto records = read_photo_batch(app, batch, sidecars);
    if (!records) return std::unexpected(records.error());
    gathered.insert(gathered.end(), std::make_move_iterator(records->begin()), std::make_move_iterator(records->end()));
    progress(app, std::min<std::uint64_t>(total, gathered.size()), total);
  }
  return gathered;
}

}  // namespace quenwick_lib
