/*
 * Reads and saves whole files, and holds the descriptor helpers both are built from. A save fills
 * a new temporary beside its target, and only the closing rename or move_noreplace gives it the
 * target's name, so a reader finds the old content or the new one, never a mix. Reads settle what
 * kind of file they have on the open descriptor and are held to a byte limit. The process-wide
 * state is one mutex and one counter, both used by saves. Failures come back as values.
 */
#include "quenwick_base/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "quenwick_base/os_error.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_base {

namespace fs = std::filesystem;

namespace {

// c_str() would end at the NUL, and the system call would then reach a different, shorter path.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

ReadFailure system_failure(int code) { return ReadFailure{code, os_error(code)}; }

// All atomic writes of the process, from the temporary's creation to its rename.
std::mutex& saving() {
  // Made on first use, so a save that runs during static initialisation finds it ready.
  static std::mutex m;
  return m;
}

// Gives each save of this process its own temporary name; the process id beside it keeps two
// processes apart.
std::atomic<std::uint64_t> temp_counter{0};

class RealFiles final : public Files {
 public:
  SystemStatus write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) override {
    const fs::path parent = path.parent_path();
    // A bare name such as "prefs.json" has an empty parent and is refused too, as is a path that
    // ends in a slash.
    if (path.empty() || !path.has_filename() || parent.empty() || path == parent || has_nul(path))
      return std::unexpected(SystemError{EINVAL, "Bad path"});
    // Without this option a missing parent shows up below as ENOENT, when the temporary can't be
    // created.
    if (options.create_folders) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec)
        return std::unexpected(
            SystemError{ec.value(), fmt::format("Couldn't create {}: {}", parent.string(), os_error(ec.value()))});
    }
    auto failed = [&](int code) {
      return std::unexpected(SystemError{code, fmt::format("Couldn't save {}: {}", path.string(), os_error(code))});
    };

    // Only the temporary's name is built from this lossy form; the rename still goes to the exact
    // bytes of `path`.
    const std::string name = lossy_utf8(path.filename().string());
    // Held to the end of the function, so saves of this process run one after another whatever
    // their targets, and the waits in the retry loop below hold up the others as well.
    std::lock_guard lock(saving());
    // It has to lie in the target's own folder: a rename can't cross from one file system to
    // another.
    const fs::path temp = parent / fmt::format(".{}.tmp-{}-{}", name, ::getpid(), temp_counter.fetch_add(1));
    auto created = create_new(temp, 0666);
    if (!created) return failed(created.error().code);
    Fd fd = std::move(*created);
    // From here on the temporary is ours to remove on every way out but the rename.
    struct Temporary {
      const fs::path& path;
      bool keep = false;
      ~Temporary() {
        if (!keep) ::unlink(path.c_str());
      }
    } temporary{temp};

    // The rename puts a new inode in place, so the old file's mode has to be copied onto it first.
    // With no regular file there, the temporary keeps 0666 less the umask.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd.get(), old.st_mode & 07777);

    if (auto w = write_all(fd.get(), bytes); !w) return failed(w.error().code);
    // The data must reach the disk before the rename does; otherwise a crash could leave the new
    // name on a file whose content was never written.
    if (options.sync && ::fdatasync(fd.get()) != 0) return failed(errno);
    // Closed before the rename, because some file systems report a failed write only at close, and
    // the target is still untouched here.
    if (auto c = fd.close(); !c) return failed(c.error().code);

    if (options.replace) {
      // Attempts 1 to 5 may each wait 40 ms, about 200 ms in all; a sixth EACCES, or any other
      // error at once, is the answer.
      for (int attempt = 1;; ++attempt) {
        if (::rename(temp.c_str(), path.c_str()) == 0) break;
        const int err = errno;
        // A virus scanner or indexer holding the target a moment: try again briefly.
        if (err == EACCES && attempt < 6) {
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
          continue;
        }
        return failed(err);
      }
    } else if (auto moved = move_noreplace(temp, path); !moved) {
      return failed(moved.error().code);
    }
    // The temporary's name is gone after a successful move, so there is nothing left to remove.
    temporary.keep = true;
    // The rename is a change to the folder, which needs a sync of its own to survive a crash.
    if (options.sync) sync_folder(parent);
    return {};
  }

  // Reads to the end of the file whatever size fstat told: the kernel's tables in /proc claim 0
  // bytes and still hold text.
  std::expected<std::string, ReadFailure> read_file(const fs::path& path, const ReadOptions& options) override {
    if (has_nul(path)) return std::unexpected(system_failure(EINVAL));
    Fd fd;
    std::uint64_t size = 0;
    bool sized = false;
    if (options.regular_only) {
      auto opened = open_regular(path, options.follow_links);
      if (!opened) return std::unexpected(opened.error());
      fd = std::move(opened->fd);
      size = opened->size;
      sized = true;
    } else {
      // This open blocks, so a pipe waits here until it has a writer.
      fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (options.follow_links ? 0 : O_NOFOLLOW)));
      if (!fd) return std::unexpected(system_failure(errno));
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_failure(errno));
      sized = S_ISREG(st.st_mode);
      size = sized ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    // `seen` is the full size when the file is refused before reading, otherwise the bytes read up
    // to then.
    auto too_big = [&](std::uint64_t seen) {
      return std::unexpected(ReadFailure{0, fmt::format("larger than {} bytes", options.limit), true, false, seen});
    };
    if (sized && size > options.limit) return too_big(size);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::min(size, options.limit)));
    char buf[65536];
    // With a limit of 9 and nothing read yet, room is 10: a 20-byte stream yields at most 10
    // bytes, and the tenth proves it is over.
    for (;;) {
      // Never more than one byte past the limit: enough to tell that the file is over it.
      const std::uint64_t room = options.limit - std::min<std::uint64_t>(bytes.size(), options.limit) + 1;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room));
      ssize_t n = ::read(fd.get(), buf, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_failure(errno));
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
      // A file that grows while it is read (or one that tells no size) is held to the same limit.
      if (bytes.size() > options.limit) return too_big(bytes.size());
    }
    return bytes;
  }
};

}  // namespace

Files& real_files() {
  static RealFiles files;
  return files;
}

SystemStatus write_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  return real_files().write_atomic(path, bytes, options);
}

std::expected<std::string, ReadFailure> read_file(const fs::path& path, const ReadOptions& options) {
  return real_files().read_file(path, options);
}

// The type is checked on the open descriptor, not on the path, so the file that was checked is the
// one that gets read even if the name is given to another meanwhile.
std::expected<OpenedFile, ReadFailure> open_regular(const fs::path& path, bool follow_links) {
  if (has_nul(path)) return std::unexpected(system_failure(EINVAL));
  // Non-blocking, so that opening a pipe returns at once instead of waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW)));
  if (!fd) return std::unexpected(system_failure(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_failure(errno));
  // Opening a folder read-only succeeds, so it has to be caught by its type.
  if (S_ISDIR(st.st_mode)) {
    ReadFailure f = system_failure(EISDIR);
    f.not_regular = true;
    return std::unexpected(f);
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{0, "not a regular file", false, true, 0});
  // The flag was only for the open; whoever reads from the descriptor gets ordinary blocking
  // reads.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// pread leaves the descriptor's own position alone. Fewer than `n` bytes, or none, means the file
// ended first and is no error, so callers must check the length.
SystemResult<std::string> read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, bytes.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError{errno, os_error(errno)});
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

std::expected<std::string, ReadFailure> read_head(const fs::path& path, std::size_t n) {
  auto opened = open_regular(path, true);
  if (!opened) return std::unexpected(opened.error());
  auto head = read_at(opened->fd.get(), 0, n);
  if (!head) return std::unexpected(ReadFailure{head.error().code, head.error().text});
  return std::move(*head);
}

// A taken target gives EEXIST by either route below. Only the errors that mean the rename flag
// isn't supported lead to the second one.
SystemStatus move_noreplace(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return std::unexpected(SystemError{EINVAL, os_error(EINVAL)});
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return std::unexpected(SystemError{errno, os_error(errno)});
  // The file system has no such rename: a hard link never replaces either. A folder can't be
  // linked; it fails here with the link's own error.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError{errno, os_error(errno)});
  ::unlink(from.c_str());
  return {};
}

// O_EXCL refuses a name that is taken by anything, even a dangling link, so the descriptor belongs
// to a file made by this very call. The umask still applies to `mode`.
SystemResult<Fd> create_new(const fs::path& path, unsigned mode) {
  if (has_nul(path)) return std::unexpected(SystemError{EINVAL, os_error(EINVAL)});
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(SystemError{errno, os_error(errno)});
  return fd;
}

// One write may take only part of the bytes, so the rest is offered again. On failure, what was
// already written stays in the file.
SystemStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError{errno, os_error(errno)});
    }
    // A write that takes nothing would keep this loop running for ever, so it counts as an I/O
    // error.
    if (n == 0) return std::unexpected(SystemError{EIO, os_error(EIO)});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void sync_folder(const fs::path& folder) {
  if (has_nul(folder)) return;
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  ::fsync(fd.get());  // best effort: some file systems refuse to sync a folder
}

}  // namespace quenwick_base
