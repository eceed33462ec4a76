/*
 * Gives tests a scratch folder and plain file access. A TempDir makes its folder on construction
 * and owns it until destruction, when permissions are loosened before the tree is removed. The
 * free functions share no state with it. Writing and setting times throw on failure, whereas
 * reading and listing answer an empty result.
 */
#include "temp_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace quenwick_base::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view label) : TempDir(label, {}) {}

TempDir::TempDir(std::string_view label, const fs::path& under) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both lead to /tmp.
  const std::string parent = !under.empty() ? under.string() : std::string(tmp && *tmp ? tmp : "/tmp");
  std::string pattern = parent + "/quenwick-" + std::string(label) + "-XXXXXX";
  // mkdtemp overwrites the six X's in place, so `pattern` must be writable and afterwards holds
  // the real path. The folder starts with mode 0700, which the chmod below widens.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made unreadable are opened up again, so that everything can be removed.
  for (fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // The iterator enters a folder only at the next increment, so the mode is set before that.
    // Links are left out because chmod would follow them.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("couldn't write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void set_mtime(const fs::path& path, std::int64_t seconds, std::uint32_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("couldn't set the time of " + path.string());
}

}  // namespace quenwick_base::testing
