#include "lib/photo/scan.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/clips/clip_collect.hpp"
#include "lib/clips/clip_record.hpp"
#include "lib/json_values.hpp"
#include "lib/utf8.hpp"
#include "lib/photo/read.hpp"
#include "platform/tools.hpp"
#include "vedezad/frame_sequence.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// The folders from the given one down to the one being walked, by device and inode.
using Ancestors = std::vector<std::pair<dev_t, ino_t>>;

struct Walk {
  std::vector<fs::path>& list;
  std::vector<std::string>* left_out;
  Ancestors ancestors;

  void leave_out(std::string text) {
    if (left_out) left_out->push_back(std::move(text));
  }

  void collect(const fs::path& path, unsigned level) {
    const std::string name = lossy_utf8(path.filename().string());
    if (!name.empty() && name.front() == '.') return;
    struct stat st {};
    const bool readable = ::stat(path.c_str(), &st) == 0;
    if (readable && S_ISDIR(st.st_mode)) {
      if (level == 0) return;
      if (is_work_dir(path, name) || is_proxy_dir(name) || vedezad::frame_sequence(path)) return;
      if (auto odd = odd_name_text(path, true)) return leave_out(std::move(*odd));
      const std::pair<dev_t, ino_t> self{st.st_dev, st.st_ino};
      if (std::find(ancestors.begin(), ancestors.end(), self) != ancestors.end()) return;
      ancestors.push_back(self);
      for (const auto& entry : folder_entries(path)) collect(entry, level - 1);
      ancestors.pop_back();
      return;
    }
    if (!is_still(path.string())) return;
    if (auto odd = odd_name_text(path, false)) return leave_out(std::move(*odd));
    if (!readable && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return leave_out(fmt::format("{} is a link to a file that isn't there, so it was left out.", readable_text(path.string())));
    // A pipe would keep ExifTool waiting for ever; a device is no picture.
    if (readable && !S_ISREG(st.st_mode))
      return leave_out(fmt::format("{} isn't a file (it is a pipe, a socket or a device), so it was left out.",
                                   readable_text(path.string())));
    list.push_back(path);
  }
};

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

void collect_raws_at(const fs::path& path, std::vector<fs::path>& list, unsigned level, std::vector<std::string>* left_out) {
  Walk{list, left_out, {}}.collect(path, level);
}

std::optional<std::string> odd_name_text(const fs::path& path, bool folder) {
  const std::string name = path.filename().native();
  const char* what = nullptr;
  if (name.find_first_of("\r\n") != std::string::npos) what = "has a line break in its name";
  else if (!valid_utf8(name)) what = "has a name that isn't UTF-8 text";
  if (!what) return std::nullopt;
  if (folder)
    return fmt::format("The folder {} {}, so it was left out with everything in it.", readable_text(path.string()), what);
  return fmt::format("{} {}, so it was left out.", readable_text(path.string()), what);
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
  std::vector<std::string> left_out;
  for (const auto& p : paths) collect_raws_at(p, list, kScanLevels, &left_out);
  for (auto& text : left_out) app.emit("scan-skipped", Json(std::move(text)));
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
