#include "shell/asset_scope.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "lib/uri.hpp"
#include "platform/folders.hpp"
#include "quenwick_base/files.hpp"
#include "shell/mime.hpp"

namespace quenwick_lib::shell {

namespace fs = std::filesystem;

namespace {

bool within(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// The path a descriptor really refers to, as the kernel sees it.
std::string fd_path(int fd) {
  char buf[PATH_MAX + 1];
  std::string link = fmt::format("/proc/self/fd/{}", fd);
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

AssetError refused(const std::string& path) {
  return {403, fmt::format("This file is outside the folders the page may load: {}", path)};
}

// Where a path that does not (wholly) exist would lead: its existing part resolved, and a
// dangling link followed to where it points, the rest as written. Empty when it can't be told.
fs::path resolve_missing(fs::path p) {
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    p = fs::weakly_canonical(p, ec);
    if (ec) return {};
    std::vector<fs::path> parts(p.begin(), p.end());
    fs::path prefix;
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
      prefix /= parts[i];
      if (!fs::exists(fs::status(prefix, ec))) break;
    }
    if (i == parts.size() || !fs::is_symlink(fs::symlink_status(prefix, ec))) return p;
    fs::path target = fs::read_symlink(prefix, ec);
    if (ec) return {};
    fs::path next = target.is_absolute() ? target : prefix.parent_path() / target;
    for (std::size_t j = i + 1; j < parts.size(); ++j) next /= parts[j];
    p = next;
  }
  return {};
}

bool within_scope_as_far_as_it_exists(const AssetScope& scope, const std::string& path) {
  fs::path resolved = resolve_missing(path);
  return !resolved.empty() && scope.contains(resolved);
}

}  // namespace

AssetScope::AssetScope(const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    if (root.empty() || !root.is_absolute()) continue;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(root, ec);
    if (ec) canonical = root.lexically_normal();
    std::string text = canonical.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "/") continue;
    roots_.emplace_back(text);
  }
}

AssetScope AssetScope::from_environment() {
  std::vector<fs::path> roots;
  for (auto dir : {platform::home_dir(), platform::cache_dir(), platform::config_dir(), platform::data_dir()})
    if (dir) roots.push_back(*dir);
  for (const char* tree : {"/media", "/run/media", "/mnt", "/tmp", "/var/tmp"}) roots.emplace_back(tree);
  return AssetScope(roots);
}

bool AssetScope::contains(const fs::path& canonical) const {
  const std::string text = canonical.string();
  for (const auto& root : roots_)
    if (within(text, root.string())) return true;
  return false;
}

std::expected<std::string, AssetError> asset_path(std::string_view url_path) {
  std::string path = percent_decode(url_path.substr(0, url_path.find_first_of("?#")));
  // "/%2Fhome%2Fa.jpg" decodes to "//home/a.jpg": the leading slash of the URL's own path.
  if (path.starts_with("//")) path.erase(0, 1);
  auto bad = [&] { return std::unexpected(AssetError{400, fmt::format("Not a file path the page may load: {}", path)}); };
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return bad();
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return bad();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

AssetFile::AssetFile(int fd, std::uint64_t size, std::string path, std::string mime)
    : fd_(fd), size_(size), path_(std::move(path)), mime_(std::move(mime)) {}

std::expected<AssetFile, AssetError> open_asset(const AssetScope& scope, std::string_view url_path) {
  auto path = asset_path(url_path);
  if (!path) return std::unexpected(path.error());

  char resolved[PATH_MAX + 1];
  if (!::realpath(path->c_str(), resolved)) {
    int err = errno;
    // Outside the scope a missing file is answered like one that is there: the answer must
    // not tell what exists where the page may not look.
    if (!within_scope_as_far_as_it_exists(scope, *path)) return std::unexpected(refused(*path));
    if (err == ENOENT || err == ENOTDIR) return std::unexpected(AssetError{404, fmt::format("No such file: {}", *path)});
    return std::unexpected(AssetError{403, fmt::format("Couldn't open {}: {}", *path, platform::os_error(err))});
  }
  const std::string real(resolved);
  if (!scope.contains(real)) return std::unexpected(refused(*path));

  // Opened without blocking, so that a FIFO fails at once instead of waiting for a writer.
  auto opened = quenwick_base::open_regular(real, false);
  if (!opened) {
    const auto& f = opened.error();
    if (f.code == ENOENT) return std::unexpected(AssetError{404, fmt::format("No such file: {}", *path)});
    if (f.not_regular) return std::unexpected(AssetError{403, fmt::format("Not a regular file: {}", *path)});
    return std::unexpected(AssetError{403, fmt::format("Couldn't open {}: {}", *path, f.text)});
  }
  // The file actually opened must still be inside the scope (a link may have been swapped in).
  if (std::string got = fd_path(opened->fd.get()); got.empty() || !scope.contains(got)) return std::unexpected(refused(*path));
  return AssetFile(opened->fd.release(), opened->size, real, std::string(mime_type(real)));
}

}  // namespace quenwick_lib::shell
