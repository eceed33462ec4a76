/*
 * Turns what reading a folder's stills gave into one JSON file and back, handing out an entry only
 * while the stamps still match. A scan passes one tool stamp to load and save, asks find about its
 * stills in between, and gives save the complete list to keep, since saving replaces the file
 * rather than adding to it. A load that fails a check gives an empty cache, which makes the scan
 * read the stills again.
 */
#include "lib/photo/scan_cache.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "lib/exiftool.hpp"
#include "lib/fnv1a.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_json/writer.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKind = "quenwick-stills-scan";
// Raising this makes load refuse the files written before, as a change in what the records mean
// needs.
constexpr int kVersion = 1;
// Far above the cache of the largest job (about 1 KB a still); a bigger file is no cache of ours.
constexpr std::uint64_t kMaxCacheBytes = 512ull << 20;

// The header fields repeat what load was asked for, because the file's name holds only a hash and
// two folders could share it.
struct CacheFile {
  std::string kind;
  int version = 0;
  std::string folder;
  bool sidecars = false;
  std::string tool;
  std::vector<CachedStill> files;
};
QW_RECORD(CacheFile, kind, version, folder, sidecars, tool, files)

std::int64_t ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileStamp file_stamp(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_stamp(st);
}

fs::path ScanCache::file_of(const fs::path& cache_root, const std::string& folder, bool sidecars) {
  // The folder counts as spelled: "/a" and "/a/" have separate caches.
  return cache_root / "stills-scan" / (fnv1a_hex(folder + (sidecars ? "\n1" : "\n0")) + ".json");
}

std::string exiftool_stamp() {
  auto tool = find_exiftool();
  if (!tool) return {};
  // With a lead, its first item is stamped instead of the program, so replacing that script alone
  // changes the stamp.
  const fs::path script = tool->lead.empty() ? tool->program : fs::path(tool->lead.front());
  auto stamp = file_stamp(script);
  if (!stamp) return {};
  return fmt::format("{} {} {} {}", script.string(), stamp->size, stamp->mtime_ns, stamp->ctime_ns);
}

ScanCache ScanCache::load(const fs::path& cache_root, const std::string& folder, bool sidecars, const std::string& tool) {
  ScanCache cache;
  if (tool.empty()) return cache;
  quenwick_base::ReadOptions options;
  options.limit = kMaxCacheBytes;
  auto text = quenwick_base::read_file(file_of(cache_root, folder, sidecars), options);
  if (!text) return cache;
  auto doc = quenwick_json::parse(*text);
  if (!doc) return cache;
  auto file = quenwick_json::read<CacheFile>(*doc);
  if (!file || file->kind != kKind || file->version != kVersion || file->folder != folder || file->sidecars != sidecars ||
      file->tool != tool)
    return cache;
  // Filled apart from the result, so a bad entry halfway through leaves the returned cache empty,
  // not half full.
  std::map<std::string, CachedStill> by_path;
  for (auto& entry : file->files) {
    // A record of another file, or one that claims a sidecar when none was read, is no record of ours.
    if (entry.record && (entry.record->path != entry.path || (!sidecars && (entry.sidecar || entry.record->sidecar))))
      return cache;
    // Copied first, since moving the entry takes its path along. Of two entries with one path, the
    // later stays.
    std::string key = entry.path;
    by_path.insert_or_assign(std::move(key), std::move(entry));
  }
  cache.by_path_ = std::move(by_path);
  return cache;
}

const CachedStill* ScanCache::find(const std::string& path, const FileStamp& file,
                                   const std::optional<FileStamp>& sidecar) const {
  auto it = by_path_.find(path);
  // Two absent sidecars are equal; one that appeared or vanished since is a miss.
  if (it == by_path_.end() || it->second.file != file || it->second.sidecar != sidecar) return nullptr;
  // Points into the map, so it is good only while this cache lives.
  return &it->second;
}

void ScanCache::save(const fs::path& cache_root, const std::string& folder, bool sidecars, const std::string& tool,
                     const std::vector<const CachedStill*>& entries) {
  if (tool.empty()) return;
  CacheFile file{std::string(kKind), kVersion, folder, sidecars, tool, {}};
  // An empty list is written too, so a folder that lost its last still doesn't keep old entries.
  file.files.reserve(entries.size());
  for (const CachedStill* e : entries) file.files.push_back(*e);
  const std::string text = quenwick_json::text_of(file);
  quenwick_base::WriteOptions options;
  options.sync = false;  // made again whenever it is lost
  (void)quenwick_base::write_atomic(file_of(cache_root, folder, sidecars), text, options);
}

}  // namespace quenwick_lib
