#include "quenwick_offload/real_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "quenwick_offload/card.hpp"
#include "platform.hpp"
#include "quenwick_base/fd.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_offload::io {

namespace {

bool has_nul(const Path& p) { return p.native().find('\0') != std::string::npos; }
Error bad_name() { return Error::make(ErrorKind::other, "bad name"); }
std::unexpected<Error> last_error() { return std::unexpected(Error::from_errno(errno)); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

Entry make_entry(std::string rel, std::string raw_rel, const struct stat& st, EntryKind kind) {
  Entry e;
  if (raw_rel != rel) e.raw_rel = std::move(raw_rel);  // held once when the name is text
  e.rel = std::move(rel);
  e.kind = kind;
  e.size = kind == EntryKind::file ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Linux already gives times before 1970 rounded down with the nanoseconds counted forwards.
  e.mtime_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  e.mtime_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return e;
}

Status write_whole(int fd, ByteView bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::unexpected(Error::make(ErrorKind::write_zero, "failed to write whole buffer"));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

int fsync_fd(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

Path parent_folder(const Path& p) {
  Path parent = p.parent_path();
  return parent.empty() ? Path(".") : parent;
}

// The nearest existing one of the path and its ancestors (links followed), with its stat.
std::optional<std::pair<Path, struct stat>> nearest_existing(const Path& path) {
  Path p = path;
  struct stat st {};
  while (::stat(p.c_str(), &st) != 0) {
    Path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
  return std::make_pair(p, st);
}

}  // namespace

Result<std::vector<Entry>> RealIo::list(const Path& root) {
  std::vector<std::string> others;
  return list_noting_others(root, others);
}

Result<std::vector<Entry>> RealIo::list_noting_others(const Path& root, std::vector<std::string>& others) {
  return walk(root, others, 0);
}

Result<std::vector<Entry>> RealIo::list_expecting(const Path& root, std::size_t expected) {
  std::vector<std::string> others;
  return walk(root, others, expected);
}

Result<std::vector<Entry>> RealIo::walk(const Path& root, std::vector<std::string>& others, std::size_t expected) {
  others.clear();
  struct Folder {
    std::string raw_rel;
    bool clutter;
  };
  std::vector<Folder> stack{{"", false}};
  std::vector<Entry> out;
  out.reserve(expected + expected / 64);  // a few more entries than expected fit without growing
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    const Path dir = folder.raw_rel.empty() ? root : root / folder.raw_rel;
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) {
      if (folder.clutter) continue;
      return std::unexpected(unreadable(root, dir, Error::from_errno(errno)));
    }
    const int dfd = ::dirfd(d.get());
    while (true) {
      errno = 0;
      struct dirent* de = ::readdir(d.get());
      if (!de) {
        if (errno == 0) break;
        if (folder.clutter) break;  // a folder that can't be read on is left as it is
        return std::unexpected(unreadable(root, dir, Error::from_errno(errno)));
      }
      const std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      std::string raw_rel = folder.raw_rel.empty() ? std::string(name) : folder.raw_rel + "/" + std::string(name);
      std::string rel = quenwick_base::lossy_utf8(raw_rel);  // made once for the junk check and the entry
      const bool clutter = folder.clutter || card::is_os_junk(rel);
      struct stat st {};
      if (::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (clutter) continue;
        return std::unexpected(unreadable(root, root / raw_rel, Error::from_errno(errno)));
      }
      if (S_ISDIR(st.st_mode)) {
        stack.push_back({std::move(raw_rel), clutter});
      } else if (S_ISREG(st.st_mode)) {
        out.push_back(make_entry(std::move(rel), std::move(raw_rel), st, EntryKind::file));
      } else if (S_ISLNK(st.st_mode)) {
        out.push_back(make_entry(std::move(rel), std::move(raw_rel), st, EntryKind::link));
      } else if (!clutter) {
        others.push_back(std::move(rel));  // pipes, sockets and devices are not listed
      }
    }
  }
  std::sort(others.begin(), others.end());
  // No two entries have the same bytes, so the order is total and a sort in place gives the one
  // order there is: a stable sort would take a buffer of half the card's listing for nothing.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.rel != b.rel) return a.rel < b.rel;  // std::string compares bytes as unsigned char
    return a.raw() < b.raw();
  });
  return out;
}

Result<std::unique_ptr<ReadFile>> RealIo::open_read(const Path& file) {
  return platform::open_uncached(file, options_.direct_io);
}

Result<std::unique_ptr<WriteFile>> RealIo::create_new(const Path& file) { return platform::create_exclusive(file); }

Status RealIo::full_flush(const Path& file) { return platform::full_flush(file); }

std::unique_ptr<DriveSync> RealIo::open_drive_sync(const Path& folder) { return platform::open_drive_sync(folder); }

Status RealIo::rename_noreplace(const Path& from, const Path& to) {
  return platform::rename_noreplace(from, to, options_);
}

Status RealIo::rename_noreplace_unsynced(const Path& from, const Path& to) {
  return platform::rename_noreplace(from, to, options_, false);
}

namespace {

// A folder open as a descriptor: its renames name only the two entries, so the kernel doesn't
// walk the folder's whole path for each. Anything the descriptor can't do goes the whole-path way.
class OpenFolder final : public Folder {
 public:
  OpenFolder(quenwick_base::Fd fd, Path folder, const RealIoOptions& options)
      : fd_(std::move(fd)), folder_(std::move(folder)), options_(options) {}

  Status rename_noreplace_unsynced(std::string_view from, std::string_view to) override {
    const auto plain = [](std::string_view name) {
      return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
             name.find('\0') == std::string_view::npos;
    };
    if (options_.renameat2 && plain(from) && plain(to)) {
      const std::string a(from), b(to);
      if (::renameat2(fd_.get(), a.c_str(), fd_.get(), b.c_str(), RENAME_NOREPLACE) == 0) return {};
      // EEXIST among them: the target stays as it is.
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return last_error();
      options_.renameat2 = false;  // refused here: this rename and the folder's next go the other way at once
    }
    return platform::rename_noreplace(join_rel(folder_, from), join_rel(folder_, to), options_, false);
  }

 private:
  quenwick_base::Fd fd_;
  Path folder_;
  RealIoOptions options_;
};

}  // namespace

Result<std::unique_ptr<Folder>> RealIo::open_folder(const Path& folder) {
  if (has_nul(folder)) return std::unexpected(bad_name());
  quenwick_base::Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  return std::make_unique<OpenFolder>(std::move(fd), folder, options_);
}

void RealIo::sync_folder(const Path& folder) { platform::sync_dir(folder); }

Status RealIo::remove_file(const Path& file) {
  if (has_nul(file)) return std::unexpected(bad_name());
  if (::unlink(file.c_str()) != 0) return last_error();
  return {};
}

Status RealIo::create_dir_all(const Path& folder) {
  if (has_nul(folder)) return std::unexpected(bad_name());
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  Path parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto r = create_dir_all(parent); !r) return r;
  }
  if (::mkdir(folder.c_str(), 0777) != 0) {
    const int err = errno;
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};  // made meanwhile
    return std::unexpected(Error::from_errno(err));
  }
  return {};
}

Result<std::optional<std::uint64_t>> RealIo::file_size(const Path& path) {
  if (has_nul(path)) return std::unexpected(bad_name());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::uint64_t>{};
    return last_error();
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

Result<std::optional<Entry>> RealIo::stat(const Path& path) {
  if (has_nul(path)) return std::unexpected(bad_name());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<Entry>{};
    return last_error();
  }
  Entry e = make_entry(std::string(), std::string(), st, S_ISLNK(st.st_mode) ? EntryKind::link : EntryKind::file);
  e.size = static_cast<std::uint64_t>(st.st_size);
  return std::optional<Entry>(std::move(e));
}

Status RealIo::write_small(const Path& file, ByteView bytes) {
  if (has_nul(file)) return std::unexpected(bad_name());
  // The part name is made from the path's bytes, so a folder whose name is not UTF-8 still works.
  const Path part = Path(file.native() + std::string(kPartSuffix));
  ::unlink(part.c_str());
  auto fd = quenwick_base::create_new(part, 0666);
  if (!fd) return std::unexpected(Error::from_errno(fd.error().code));
  Status written = write_whole(fd->get(), bytes);
  if (written && fsync_fd(fd->get()) != 0) written = last_error();
  fd->reset();
  if (!written) return written;
  if (::rename(part.c_str(), file.c_str()) != 0) return last_error();
  platform::sync_dir(parent_folder(file));
  return {};
}

namespace {

// `write_small` in blocks: the same part file, sync, rename over the target and folder sync, the
// bytes written as they come. An uncommitted write removes its part file.
class RealStreamedWrite final : public StreamedWrite {
 public:
  RealStreamedWrite(Path file, Path part, quenwick_base::Fd fd)
      : file_(std::move(file)), part_(std::move(part)), fd_(std::move(fd)) {}
  ~RealStreamedWrite() override {
    if (committed_) return;
    fd_.reset();
    ::unlink(part_.c_str());
  }
  Status write(ByteView bytes) override {
    if (!fd_) return std::unexpected(Error::make(ErrorKind::other, "the file was already closed"));
    return write_whole(fd_.get(), bytes);
  }
  Status commit() override {
    if (!fd_) return std::unexpected(Error::make(ErrorKind::other, "the file was already closed"));
    Status synced;
    if (fsync_fd(fd_.get()) != 0) synced = last_error();
    fd_.reset();
    if (!synced) return synced;
    if (::rename(part_.c_str(), file_.c_str()) != 0) return last_error();
    committed_ = true;
    platform::sync_dir(parent_folder(file_));
    return {};
  }

 private:
  Path file_, part_;
  quenwick_base::Fd fd_;
  bool committed_ = false;
};

}  // namespace

// A file read in blocks through the cache, as `read_small` reads it (links followed).
class CachedRead final : public ReadFile {
 public:
  explicit CachedRead(quenwick_base::Fd fd) : fd_(std::move(fd)) {}
  Result<std::size_t> read_chunk(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return last_error();
    }
  }
  bool bypasses_cache() const override { return false; }

 private:
  quenwick_base::Fd fd_;
};

Result<std::unique_ptr<ReadFile>> RealIo::read_small_streamed(const Path& file) {
  if (has_nul(file)) return std::unexpected(bad_name());
  quenwick_base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return last_error();
  return std::make_unique<CachedRead>(std::move(fd));
}

Result<std::unique_ptr<StreamedWrite>> RealIo::write_small_streamed(const Path& file) {
  if (has_nul(file)) return std::unexpected(bad_name());
  Path part = Path(file.native() + std::string(kPartSuffix));
  ::unlink(part.c_str());
  auto fd = quenwick_base::create_new(part, 0666);
  if (!fd) return std::unexpected(Error::from_errno(fd.error().code));
  return std::make_unique<RealStreamedWrite>(file, std::move(part), std::move(*fd));
}

Result<Bytes> RealIo::read_small(const Path& file) {
  if (has_nul(file)) return std::unexpected(bad_name());
  // Whatever the path holds is read to its end, as a plain read would: the engine's small files
  // have no size limit of their own.
  auto text = quenwick_base::read_file(
      file, {.limit = std::numeric_limits<std::uint64_t>::max() - 1, .follow_links = true, .regular_only = false});
  if (!text) return std::unexpected(Error::from_errno(text.error().code));
  return Bytes(text->begin(), text->end());
}

Status RealIo::append_sync(const Path& file, ByteView bytes, AppendMode mode) {
  if (has_nul(file)) return std::unexpected(bad_name());
  bool created = false;
  // Reading the last byte needs read access; a file we may only write to is appended to as it is.
  const int access = mode == AppendMode::line_start ? O_RDWR : O_WRONLY;
  quenwick_base::Fd owned(::open(file.c_str(), access | O_APPEND | O_CLOEXEC));
  if (!owned && errno == EACCES && access == O_RDWR) owned.reset(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!owned && errno == ENOENT) {
    owned.reset(::open(file.c_str(), access | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    created = owned.valid();
    if (!owned && errno == EEXIST) owned.reset(::open(file.c_str(), access | O_APPEND | O_CLOEXEC));  // made meanwhile
  }
  if (!owned) return last_error();
  const int fd = owned.get();
  Bytes joined;
  ByteView out = bytes;
  if (mode == AppendMode::line_start) {
    // A torn last line must not swallow the first appended line: start on a line of its own.
    struct stat st {};
    std::uint8_t last = '\n';
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      joined.reserve(bytes.size() + 1);
      joined.push_back('\n');
      joined.insert(joined.end(), bytes.begin(), bytes.end());
      out = joined;
    }
  }
  Status result = write_whole(fd, out);
  if (result && fsync_fd(fd) != 0) result = last_error();
  owned.reset();
  if (result && created) platform::sync_dir(parent_folder(file));
  return result;
}

Result<std::vector<std::string>> RealIo::list_dir(const Path& folder) {
  if (has_nul(folder)) return std::unexpected(bad_name());
  std::unique_ptr<DIR, DirCloser> d(::opendir(folder.c_str()));
  if (!d) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return last_error();
  }
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    struct dirent* de = ::readdir(d.get());
    if (!de) break;  // the end, or an entry that can't be read: what was read stands
    const std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(quenwick_base::lossy_utf8(name));
  }
  return names;
}

VolumeInfo RealIo::volume_info(const Path& path) {
  if (has_nul(path)) return {};
  struct Probe {
    std::string canonical;
    std::uint64_t dev;
  };
  std::error_code ec;
  const Path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec) return {};
  auto probe = platform::within_limit<Probe>(options_.probe_limit, [absolute]() -> std::optional<Probe> {
    auto found = nearest_existing(absolute);
    if (!found) return std::nullopt;
    char resolved[PATH_MAX];
    std::string canonical = ::realpath(found->first.c_str(), resolved) ? std::string(resolved)
                                                                        : found->first.lexically_normal().native();
    return Probe{std::move(canonical), static_cast<std::uint64_t>(found->second.st_dev)};
  });
  if (!probe) return {};
  const auto limit = options_.probe_limit;
  platform::DeviceOfPath device_of = [limit](const std::string& p) -> std::optional<platform::DevNum> {
    auto dev = platform::within_limit<std::uint64_t>(limit, [p]() -> std::optional<std::uint64_t> {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) return std::nullopt;
      return static_cast<std::uint64_t>(st.st_dev);
    });
    if (!dev) return std::nullopt;
    return platform::split_dev(*dev);
  };
  return platform::identify_volume(probe->canonical, platform::split_dev(probe->dev), options_.roots, device_of);
}

std::optional<std::uint64_t> RealIo::free_space(const Path& path) {
  if (has_nul(path)) return std::nullopt;
  return platform::within_limit<std::uint64_t>(options_.probe_limit, [path] { return platform::free_space(path); });
}

namespace {

// Answers device-number probes on one long-lived thread, so that the probe asked before every
// file and every rename costs no thread of its own. A probe that doesn't come back within the
// limit (a hung drive) leaves that thread to the kernel, retired; the next probe starts another.
class DeviceProber {
 public:
  std::optional<std::uint64_t> device_of(const Path& path, std::chrono::milliseconds limit) {
    auto job = std::make_shared<Job>();
    job->path = path;
    std::shared_ptr<Worker> worker;
    {
      std::lock_guard guard(lock_);
      if (!worker_ || worker_->retired) {
        auto fresh = std::make_shared<Worker>();
        try {
          std::thread(&DeviceProber::serve, fresh).detach();
        } catch (const std::system_error&) {
          return std::nullopt;
        }
        worker_ = std::move(fresh);
      }
      worker = worker_;
    }
    {
      std::lock_guard guard(worker->lock);
      worker->jobs.push_back(job);
    }
    worker->wake.notify_one();
    std::unique_lock wait(worker->lock);
    if (!worker->done.wait_for(wait, limit, [&] { return job->finished; })) {
      worker->retired = true;  // stuck in the kernel: it ends after this probe, if ever
      worker->wake.notify_one();
      return std::nullopt;
    }
    return job->answer;
  }

 private:
  struct Job {
    Path path;
    std::optional<std::uint64_t> answer;
    bool finished = false;
  };
  struct Worker {
    std::mutex lock;
    std::condition_variable wake, done;
    std::deque<std::shared_ptr<Job>> jobs;
    std::atomic<bool> retired{false};
  };

  static void serve(std::shared_ptr<Worker> w) {
    std::unique_lock guard(w->lock);
    while (true) {
      w->wake.wait(guard, [&] { return !w->jobs.empty() || w->retired; });
      if (w->jobs.empty()) return;  // retired and nothing left
      auto job = std::move(w->jobs.front());
      w->jobs.pop_front();
      guard.unlock();
      struct stat st {};
      std::optional<std::uint64_t> answer;
      if (::stat(job->path.c_str(), &st) == 0) answer = static_cast<std::uint64_t>(st.st_dev);
      guard.lock();
      job->answer = answer;
      job->finished = true;
      w->done.notify_all();
      if (w->retired) return;
    }
  }

  std::mutex lock_;
  std::shared_ptr<Worker> worker_;
};

// Whether the mount table changed since the last look: /proc/self/mountinfo reports every mount
// and unmount to poll() as POLLPRI, once per open file. While it reports nothing, a path's device
// number can't have changed, and the answer given before still holds.
class MountWatch {
 public:
  MountWatch() : fd_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

  // The device of each path from the answers kept since the mount table last changed, or nothing
  // for a path without one; one look at the table answers for all of them.
  std::vector<std::optional<std::uint64_t>> known(std::span<const Path* const> paths) {
    std::vector<std::optional<std::uint64_t>> out(paths.size());
    std::lock_guard guard(lock_);
    if (!fd_) return out;
    struct pollfd p {fd_.get(), POLLPRI, 0};
    if (::poll(&p, 1, 0) != 0) answers_.clear();  // changed (or can't tell): ask again
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (auto it = answers_.find(paths[i]->native()); it != answers_.end()) out[i] = it->second;
    }
    return out;
  }
  void keep(const Path& path, std::uint64_t device) {
    std::lock_guard guard(lock_);
    if (fd_ && answers_.size() < 4096) answers_[path.native()] = device;
  }

 private:
  quenwick_base::Fd fd_;
  std::mutex lock_;
  std::map<std::string, std::uint64_t> answers_;
};

}  // namespace

std::optional<std::uint64_t> RealIo::device_of(const Path& path) {
  const Path* one = &path;
  return devices_of(std::span<const Path* const>(&one, 1)).front();
}

std::vector<std::optional<std::uint64_t>> RealIo::devices_of(std::span<const Path* const> paths) {
  // Asked before every file and every rename: a hung drive must not hang the run here either.
  static MountWatch mounts;
  static DeviceProber prober;
  std::vector<std::optional<std::uint64_t>> out = mounts.known(paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (out[i]) continue;
    const Path& path = *paths[i];
    if (has_nul(path)) continue;
    out[i] = prober.device_of(path, options_.probe_limit);
    if (out[i]) mounts.keep(path, *out[i]);
  }
  return out;
}

}  // namespace quenwick_offload::io
