// The photo scan's records kept between scans, so that reopening a job reads only the stills
// that changed. One file per scanned folder (and sidecar choice) in the cache folder,
// "stills-scan/{16 hex digits}.json", holds for each still its size, modification and change
// times (and those of its XMP sidecar when sidecars are read) with the record and the
// "scan-skipped" texts that reading it gave.
//
// A record is taken from the cache only when all of the still's times and size (and the
// sidecar's, or its absence) are what they were when it was read; the change time, which no
// program can set back, catches a write that kept the modification time. A cache file that
// can't be read, isn't JSON, is of another kind or version, names another folder or holds one
// entry of the wrong shape is ignored whole and written again after the scan: a cache is never
// trusted over the files. Nor is one that another ExifTool made. It is written atomically, and
// only when the scan read something or the folder lost files.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/photo/read.hpp"
#include "lib/photo/vocab.hpp"

namespace quenwick_lib {

// A file's size and times, nanoseconds since 1970, as its status gives them (links followed).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
QW_RECORD(FileStamp, size, mtime_ns, ctime_ns)

// The stamp of a file whose status can be read; nothing else.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The same from a status already read.
FileStamp file_stamp(const struct stat& st);

// What the cache knows of one still.
struct CachedStill {
  std::string path;
  FileStamp file;
  std::optional<FileStamp> sidecar;  // when sidecars are read: the sidecar's, if it was there
  std::optional<PhotoInfo> record;   // nothing when ExifTool gave no record for the file
  std::vector<std::string> notes;    // the "scan-skipped" texts its reading gave
  bool operator==(const CachedStill&) const = default;
};
QW_RECORD(CachedStill, path, file, sidecar, record, notes)

// The ExifTool that reads the stills, as the cache names it: its script's path, size and times,
// so that an ExifTool installed anew (which may read a still differently) reads every still again.
// Empty when no ExifTool is found: then no cache is used, and the scan says why it can't read.
std::string exiftool_stamp();

class ScanCache {
 public:
  // The cache of `folder` read with or without sidecars by the ExifTool that `tool` names (see
  // `exiftool_stamp`), from `cache_root` (the program's cache folder): empty when there is none,
  // another ExifTool made it, or it can't be trusted.
  static ScanCache load(const std::filesystem::path& cache_root, const std::string& folder, bool sidecars,
                        const std::string& tool);

  // The file that holds the cache of `folder`.
  static std::filesystem::path file_of(const std::filesystem::path& cache_root, const std::string& folder, bool sidecars);

  // The entry of `path` when its stamps are the ones given.
  const CachedStill* find(const std::string& path, const FileStamp& file, const std::optional<FileStamp>& sidecar) const;

  // Writes `entries` as the folder's cache (atomically; a failure is left unsaid: the next scan
  // reads the files again).
  static void save(const std::filesystem::path& cache_root, const std::string& folder, bool sidecars,
                   const std::string& tool, const std::vector<const CachedStill*>& entries);

  std::size_t size() const { return by_path_.size(); }

 private:
  std::map<std::string, CachedStill> by_path_;
};

}  // namespace quenwick_lib
