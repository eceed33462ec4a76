#include "lib/photo/scan.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "lib/clips/clip_collect.hpp"
#include "lib/clips/clip_record.hpp"
#include "lib/json_values.hpp"
#include "lib/utf8.hpp"
#include "lib/photo/read.hpp"
#include "lib/photo/scan_cache.hpp"
#include "lib/runtime.hpp"
#include "platform/drives.hpp"
#include "platform/folders.hpp"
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
  // Sorted by name, each name taken out once rather than at every comparison.
  std::vector<std::pair<std::string, fs::path>> named;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    named.emplace_back(it->path().filename().string(), it->path());
  }
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> entries;
  entries.reserve(named.size());
  for (auto& [name, path] : named) entries.push_back(std::move(path));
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

namespace {

// One still of a scan: where it was found and what is known of it.
struct Still {
  std::string path;
  std::size_t root = 0;               // the given folder it was found in
  std::optional<FileStamp> file;      // nothing when its status couldn't be read: never cached
  std::optional<FileStamp> sidecar;
};

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The stamp of the still's sidecar when sidecars are read and it is a regular file there.
std::optional<FileStamp> sidecar_stamp(const std::string& path) {
  auto sidecar = sidecar_for(path);
  if (!sidecar) return std::nullopt;
  struct stat st {};
  if (::stat(sidecar->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file_stamp(*sidecar);
}

}  // namespace

std::expected<std::vector<PhotoInfo>, std::string> scan_stills(App& app, const std::vector<std::string>& folders,
                                                               bool sidecars, const ScanOptions& options, ScanCounts* counts) {
  // What the cache of each folder still holds, read while the folders are walked.
  const auto cache_root = options.cache ? platform::cache_dir() : std::nullopt;
  const std::string tool = cache_root ? exiftool_stamp() : std::string();
  auto loading = std::async(cache_root ? std::launch::async : std::launch::deferred, [&] {
    std::map<std::string, ScanCache> loaded;
    if (cache_root)
      for (const auto& f : folders)
        if (!loaded.contains(f)) loaded.emplace(f, ScanCache::load(*cache_root, f, sidecars, tool));
    return loaded;
  });

  // The walk, as one scan after the other would make it: every folder's list, the notes on
  // what was left out, then the empty files.
  std::vector<std::vector<fs::path>> found(folders.size());
  std::vector<std::string> left_out;
  for (std::size_t i = 0; i < folders.size(); ++i) collect_raws_at(folders[i], found[i], kScanLevels, &left_out);
  for (auto& text : left_out) app.emit("scan-skipped", Json(std::move(text)));
  std::vector<Still> stills;
  // Empty files are left out as `drop_empty` does; the status read for it is the still's stamp.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    for (const auto& p : found[i]) {
      struct stat st {};
      const bool read = ::stat(p.c_str(), &st) == 0;
      if (read && st.st_size == 0) {
        app.emit("scan-skipped", Json(empty_file_text(lossy_utf8(p.string()))));
        continue;
      }
      stills.push_back(Still{lossy_utf8(p.string()), i, read ? std::optional(file_stamp(st)) : std::nullopt, {}});
    }
  }
  const std::uint64_t total = stills.size();
  progress(app, 0, total);

  // What the caches still hold; the rest is read.
  std::map<std::string, ScanCache> caches = loading.get();
  std::deque<CachedStill> fresh;  // entries read now (stable addresses)
  std::map<std::string, CachedStill*> read_now;
  std::vector<std::string> to_read;
  for (auto& s : stills) {
    if (sidecars) s.sidecar = sidecar_stamp(s.path);
    if (auto it = read_now.find(s.path); it != read_now.end()) continue;
    const CachedStill* hit = nullptr;
    if (auto c = caches.find(folders[s.root]); c != caches.end() && s.file) hit = c->second.find(s.path, *s.file, s.sidecar);
    CachedStill& entry = fresh.emplace_back(CachedStill{s.path, s.file.value_or(FileStamp{}), s.sidecar, {}, {}});
    read_now.emplace(s.path, &entry);
    if (hit) {
      entry.record = hit->record;
      entry.notes = hit->notes;
      // The backup is not part of the still's stamp: ExifTool makes and removes it beside the file.
      if (entry.record) entry.record->has_backup = exists(s.path + "_original");
    } else {
      to_read.push_back(s.path);
    }
  }
  if (counts) {
    counts->read = to_read.size();
    counts->cached = read_now.size() - to_read.size();
  }

  // The stills to read go to ExifTool 40 at a time, over several processes at once. Each batch's
  // notes and progress are pushed in walk order, batch after batch, as the batches before it are
  // done, so the page sees the same events as from one process reading the batches in turn.
  std::mutex mu;
  std::set<std::string> unread(to_read.begin(), to_read.end());
  std::set<std::string> uncacheable;
  std::size_t next_batch = 0;  // of the walk's batches, the first whose events aren't pushed
  std::uint64_t records_pushed = 0;
  auto push_done_batches = [&] {  // with mu held
    while (next_batch * kScanBatch < stills.size()) {
      const std::size_t from = next_batch * kScanBatch, to = std::min(stills.size(), from + kScanBatch);
      for (std::size_t i = from; i < to; ++i)
        if (unread.contains(stills[i].path)) return;
      for (std::size_t i = from; i < to; ++i) {
        const CachedStill* e = read_now.find(stills[i].path)->second;
        for (const auto& note : e->notes) app.emit("scan-skipped", Json(note));
        if (e->record) ++records_pushed;
      }
      progress(app, std::min(total, records_pushed), total);
      ++next_batch;
    }
  };
  {
    std::lock_guard lock(mu);
    push_done_batches();
  }

  const std::size_t batches = (to_read.size() + kScanBatch - 1) / kScanBatch;
  std::vector<std::optional<std::string>> failures(batches);
  std::atomic<bool> failed{false};
  const unsigned processes =
      options.processes ? options.processes : platform::exiftool_processes_for(std::vector<fs::path>(folders.begin(), folders.end()));
  run_in_parallel(batches, processes, [&](std::size_t b) {
    if (failed.load()) return;  // the scan fails: no more batches are started
    const std::vector<std::string> paths(to_read.begin() + b * kScanBatch,
                                         to_read.begin() + std::min(to_read.size(), (b + 1) * kScanBatch));
    auto batch = read_photo_batch_noted(paths, sidecars);
    std::lock_guard lock(mu);
    if (!batch || batch->failure) {
      failures[b] = batch ? *batch->failure : batch.error();
      failed = true;
      return;
    }
    // ExifTool names each file as it was given (its "SourceFile").
    for (auto& record : batch->records)
      if (auto it = read_now.find(record.path); it != read_now.end() && !it->second->record)
        it->second->record = std::move(record);
    for (auto& note : batch->notes)
      if (auto it = read_now.find(note.path); it != read_now.end()) it->second->notes.push_back(std::move(note.text));
    for (const auto& p : paths) {
      unread.erase(p);
      if (!batch->complete) uncacheable.insert(p);
    }
    push_done_batches();
  });
  for (auto& f : failures)
    if (f) return std::unexpected(std::move(*f));

  std::vector<PhotoInfo> gathered;
  gathered.reserve(stills.size());
  for (std::size_t from = 0; from < stills.size(); from += kScanBatch) {
    std::vector<PhotoInfo> batch;
    for (std::size_t i = from; i < std::min(stills.size(), from + kScanBatch); ++i)
      if (const auto& record = read_now.find(stills[i].path)->second->record) batch.push_back(*record);
    sort_photos(batch);
    gathered.insert(gathered.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }

  // Each folder's cache, when something in it was read or it lost files.
  if (cache_root) {
    std::map<std::string, std::vector<const CachedStill*>> kept;
    std::map<std::string, bool> changed;
    std::set<std::pair<std::string, std::string>> listed;
    const std::set<std::string> was_read(to_read.begin(), to_read.end());
    for (const auto& s : stills) {
      const std::string& folder = folders[s.root];
      if (!listed.emplace(folder, s.path).second) continue;
      const CachedStill* e = read_now.find(s.path)->second;
      if (was_read.contains(s.path)) changed[folder] = true;
      if (s.file && !uncacheable.contains(s.path)) kept[folder].push_back(e);
    }
    for (const auto& [folder, cache] : caches)
      if (changed[folder] || cache.size() != kept[folder].size())
        ScanCache::save(*cache_root, folder, sidecars, tool, kept[folder]);
  }
  return gathered;
}

std::expected<std::vector<PhotoInfo>, std::string> read_photos(App& app, const std::vector<std::string>& paths,
                                                               bool walk, bool sidecars) {
  if (!walk) return read_photo_batch(app, paths, sidecars);
  return scan_stills(app, paths, sidecars, {});
}

}  // namespace quenwick_lib
