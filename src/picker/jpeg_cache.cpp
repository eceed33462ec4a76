/*
 * Copies an embedded JPEG out of a RAW file into a cache folder, and prunes that folder by age.
 * copy_jpeg checks the range against the file's size, derives the target's name with cache_file
 * and returns at once if a file of the right length is there. Otherwise it checks the first two
 * bytes, lets copy_range fill a temporary file and renames that into place. trim_cache works on
 * its own: the caller passes the path just answered as `keep`. Calls share only the counter for
 * temporary names; beyond that they meet in the file system.
 */
#include "picker/jpeg_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"

namespace quenwick_lib::picker {

namespace fs = std::filesystem;
using quenwick_base::os_error;

namespace {

// Used for three findings: a range beyond the size stat gave, fewer than two bytes at the start,
// and a copy that came up short.
constexpr const char* kPastTheEnd = "The embedded picture runs past the end of the file.";

// A name for this call's temporary copy that no other call of any process shares: two calls
// for one range never write into one file.
fs::path temporary_beside(const fs::path& target) {
  // The process id tells processes apart and the counter tells calls within one process apart, so
  // it must stay static and atomic.
  static std::atomic<std::uint64_t> counter{0};
  // The copy lies in the target's own folder because rename can't move a file across file systems.
  return target.parent_path() / fmt::format("{}-{}-{}.part", target.stem().string(), ::getpid(), counter.fetch_add(1));
}

// Fills `buffer` from `offset` on; fewer bytes only where the file ends.
quenwick_base::SystemResult<std::size_t> read_into(int fd, std::uint64_t offset, char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // pread may return less than asked before the end of the file, so the loop goes on until the
    // buffer is full or a read gives 0.
    const ssize_t r = ::pread(fd, buffer + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(quenwick_base::SystemError{errno, os_error(errno)});
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Copies the range into a new file at `temp`, synced and closed: the bytes copied, which are
// fewer than `length` only where the RAW file ends early.
quenwick_base::SystemResult<std::uint64_t> copy_range(int raw, std::uint64_t start, std::uint64_t length, const fs::path& temp) {
  auto out = quenwick_base::create_new(temp, 0666);
  if (!out) return std::unexpected(out.error());
  std::array<char, 8192> buffer;
  std::uint64_t copied = 0;
  while (copied < length) {
    // The last piece is cut to what is left: 10,000 bytes go as 8192 and then 1808.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - copied));
    auto got = read_into(raw, start + copied, buffer.data(), want);
    // An early return leaves the partial file at `temp`; copy_jpeg unlinks it.
    if (!got) return std::unexpected(got.error());
    if (auto w = quenwick_base::write_all(out->get(), std::string_view(buffer.data(), *got)); !w) return std::unexpected(w.error());
    copied += *got;
    if (*got < want) break;
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(out->get()) != 0) return std::unexpected(quenwick_base::SystemError{errno, os_error(errno)});
  // Some file systems report a failed write only on close, so its result counts as well.
  if (auto closed = out->close(); !closed) return std::unexpected(closed.error());
  return copied;
}

}  // namespace

fs::path cache_file(const fs::path& folder, const std::string& raw, std::uint64_t start, std::uint64_t length, std::int64_t mtime,
                    std::uint64_t size) {
  // The separators keep neighbouring numbers apart: start 1 with length 23 and start 12 with
  // length 3 give different keys.
  return folder / (fnv1a_hex(fmt::format("{}|{}|{}|{}|{}", raw, start, length, mtime, size)) + ".jpg");
}

quenwick_base::Result<fs::path> copy_jpeg(const std::string& raw, std::uint64_t start, std::uint64_t length, const fs::path& folder) {
  if (length < kMinEmbeddedJpeg || length > kMaxEmbeddedJpeg) return std::unexpected(std::string("No usable embedded picture."));
  struct stat st {};
  if (::stat(raw.c_str(), &st) != 0) return std::unexpected(fmt::format("Couldn't read {}: {}", raw, os_error(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Subtracting avoids overflow: a start 501 below 2^64 plus a length of 1000 would wrap to 499
  // and seem to fit. The first test keeps `size - start` from wrapping in turn.
  if (start > size || length > size - start) return std::unexpected(std::string(kPastTheEnd));

  const fs::path target = cache_file(folder, raw, start, length, std::max<std::int64_t>(st.st_mtim.tv_sec, 0), size);
  // A hit: the RAW file isn't opened, and the copy isn't touched (its time stays its age).
  if (struct stat hit {}; ::stat(target.c_str(), &hit) == 0 && static_cast<std::uint64_t>(hit.st_size) == length) return target;

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  auto opened = quenwick_base::open_regular(raw, true);
  if (!opened) return std::unexpected(opened.error().text);
  const int fd = opened->fd.get();
  char head[2];
  // The signature is checked before the temporary file is made, so a refusal here has nothing to
  // remove.
  auto got = read_into(fd, start, head, sizeof head);
  if (!got) return std::unexpected(got.error().text);
  if (*got < sizeof head) return std::unexpected(std::string(kPastTheEnd));
  // Plain char may be signed, and then the byte FF would read as -1 and never equal 0xFF.
  if (static_cast<unsigned char>(head[0]) != 0xFF || static_cast<unsigned char>(head[1]) != 0xD8)
    return std::unexpected(std::string("The embedded picture isn't a JPEG."));

  const fs::path temp = temporary_beside(target);
  auto copied = copy_range(fd, start, length, temp);
  if (!copied || *copied != length) {
    ::unlink(temp.c_str());
    if (!copied) return std::unexpected(copied.error().text);
    return std::unexpected(std::string(kPastTheEnd));  // the file shrank while it was copied
  }
  // rename replaces whatever has the name in one step, so a reader finds either the old file or
  // the whole new one. This also replaces a leftover of the wrong length, and lets concurrent
  // calls for one range finish in any order.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may change errno.
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(e));
  }
  quenwick_base::sync_folder(folder);
  return target;
}

void trim_cache(const fs::path& folder, std::uint64_t limit, const fs::path& keep) {
  struct Entry {
    struct timespec mtime;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code ec;
  // A listing error ends the loop, and the entries gathered until then are still trimmed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // lstat measures a link itself and not its target, since unlink would remove only the link.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    entries.push_back({st.st_mtim, static_cast<std::uint64_t>(st.st_size), it->path()});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  if (total <= limit) return;
  // Nanoseconds decide between files of the same second; full ties stay in listing order.
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    return a.mtime.tv_sec != b.mtime.tv_sec ? a.mtime.tv_sec < b.mtime.tv_sec : a.mtime.tv_nsec < b.mtime.tv_nsec;
  });
  for (const auto& e : entries) {
    if (total <= limit) break;
    // Paths are compared as written, so `keep` must be spelled with the same `folder` prefix to be
    // spared.
    if (e.path == keep) continue;
    // The total falls only when the removal worked, so an entry that can't be removed makes the
    // next oldest go in its place.
    if (::unlink(e.path.c_str()) == 0) total -= e.size;
  }
}

}  // namespace quenwick_lib::picker
