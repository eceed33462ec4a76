// Local files that the page may load through the asset scheme. A request names a path; the
// path is decoded, made canonical (links resolved, no "..") and must lie in one of the
// scope's folders. Only regular files are served: a FIFO, a device or a folder is refused
// without ever blocking on it. The check is made again on the opened file itself, so a
// link swapped in between the check and the open does not lead outside the scope.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_base/fd.hpp"

namespace quenwick_lib::shell {

class AssetScope {
 public:
  // The folders given, each made canonical as far as it exists. "/" and relative paths are
  // left out: a scope never covers the whole file system.
  explicit AssetScope(const std::vector<std::filesystem::path>& roots);

  // The home folder, the program's cache, configuration and data folders, and the trees
  // where removable media and temporary files live: /media, /run/media, /mnt, /tmp, /var/tmp.
  static AssetScope from_environment();

  // `canonical` must already be canonical.
  bool contains(const std::filesystem::path& canonical) const;
  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
};

struct AssetError {
  int status;  // 400 bad request, 403 refused, 404 missing
  std::string text;
};

// The absolute path named by the path of an asset URL: "/%2Fhome%2Fa.jpg" (one encoded
// component, as the page writes it) or "/home/a.jpg". Refuses a path that is not absolute,
// holds a NUL byte or has a "." or ".." segment.
std::expected<std::string, AssetError> asset_path(std::string_view url_path);

// An opened local file, ready to be read from the start. Closes its descriptor.
class AssetFile {
 public:
  AssetFile(int fd, std::uint64_t size, std::string path, std::string mime);
  AssetFile(AssetFile&& other) noexcept = default;
  AssetFile& operator=(AssetFile&&) = delete;

  int fd() const { return fd_.get(); }
  // Hands the descriptor over; the caller closes it.
  int release() { return fd_.release(); }
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  const std::string& mime() const { return mime_; }

 private:
  quenwick_base::Fd fd_;
  std::uint64_t size_;
  std::string path_;
  std::string mime_;
};

// Resolves, checks and opens the file that an asset URL's path names.
std::expected<AssetFile, AssetError> open_asset(const AssetScope& scope, std::string_view url_path);

}  // namespace quenwick_lib::shell
