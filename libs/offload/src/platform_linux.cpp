// Linux system calls behind RealIo: uncached reads, durable writes, no-replace renames, free space.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "platform.hpp"
#include "quenwick_base/fd.hpp"

namespace quenwick_offload::io::platform {

namespace {

bool has_nul(const Path& p) { return p.native().find('\0') != std::string::npos; }

constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC

// Network file systems (NFS, SMB/CIFS) and FUSE: a write past the cache is a round trip of its own
// there, or means something else to the file system behind it.
bool remote_or_fuse(int fd) {
  struct statfs sf {};
  if (::fstatfs(fd, &sf) != 0) return true;
  const auto t = static_cast<std::uint64_t>(sf.f_type);
  return t == static_cast<std::uint64_t>(kFuseMagic) || t == 0x6969 || t == 0xFF534D42 || t == 0xFE534D42 || t == 0x517B;
}

Error bad_name() { return Error::make(ErrorKind::other, "bad name"); }

// fsync, repeated while interrupted.
int fsync_fd(int fd) {
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

// Reads past the system's cache with O_DIRECT. O_DIRECT wants the buffer address, the read length
// and the file offset aligned to the device's block size; reads keep the offset aligned by asking
// for whole blocks, and the first refusal (EINVAL) turns the file into an ordinary cached one, after
// which `bypasses_cache` stays false.
//
// A read past the cache asks for no more than the file's size at its opening, rounded up to the
// alignment, and one block more: the file system fills the rest of what is asked beyond the end
// with zeros before it cuts the count, which for a small file in a large buffer is most of the
// work. The one block more still shows a file that grew since, and every read goes on until one
// gives 0, so the end is always the file's own.
class UnixRead final : public ReadFile {
 public:
  UnixRead(quenwick_base::Fd fd, bool direct, std::size_t align, std::optional<std::uint64_t> size = std::nullopt)
      : fd_(std::move(fd)), direct_(direct), align_(align), size_(size) {}

  Result<std::size_t> read_chunk(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    if (direct_) {
      // A read past the cache that came up short ended at the file's end, off the alignment, and
      // the read that finds that end needs no aligned buffer: the file system gives 0 there, or
      // refuses, and the file goes on through the cache.
      if (auto n = offset_ % align_ == 0 ? read_direct(buffer) : read_unaligned(buffer)) return *n;
      // Refused: carry on through the cache from the same offset.
      drop_direct();
    }
    return read_plain(buffer.data(), buffer.size());
  }

  Result<std::size_t> read_chunks(std::span<const std::span<std::uint8_t>> buffers) override {
    if (buffers.empty()) return 0;
    if (!direct_ || buffers.size() == 1) return read_chunk(buffers.front());
    // Only whole aligned blocks go past the cache in one read; anything else is read as one buffer.
    constexpr std::size_t kMost = 16;
    struct iovec iov[kMost];
    std::size_t count = std::min(buffers.size(), kMost);
    if (offset_ % align_ != 0) return read_chunk(buffers.front());
    std::uint64_t room = wanted();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& b = buffers[i];
      if (b.empty() || b.size() % align_ != 0 || reinterpret_cast<std::uintptr_t>(b.data()) % align_ != 0) {
        return read_chunk(buffers.front());
      }
      // Whole blocks, and no buffer past what the file can give.
      const std::size_t here = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), room));
      iov[i] = {b.data(), here};
      room -= here;
      if (room == 0) {
        count = i + 1;
        break;
      }
    }
    ssize_t n;
    do n = ::readv(fd_.get(), iov, static_cast<int>(count));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EINVAL) return read_chunk(buffers.front());  // refused: the one-buffer way decides
      return std::unexpected(Error::from_errno(errno));
    }
    offset_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }

  bool bypasses_cache() const override { return direct_; }

 private:
  // The count read, or nothing when O_DIRECT refused this read (the offset did not move).
  // What a read past the cache from the present (aligned) offset asks for at most: the rest of
  // the file as it was at its opening, in whole blocks, and one block more.
  std::uint64_t wanted() const {
    if (!size_) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t rest = *size_ > offset_ ? *size_ - offset_ : 0;
    return (rest + align_ - 1) / align_ * align_ + align_;
  }

  std::optional<Result<std::size_t>> read_direct(std::span<std::uint8_t> buffer) {
    const std::size_t whole = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() / align_ * align_, wanted()));
    if (whole == 0) return std::nullopt;
    const bool aligned = reinterpret_cast<std::uintptr_t>(buffer.data()) % align_ == 0;
    std::uint8_t* target = buffer.data();
    if (!aligned) {
      // A copy through a buffer of our own keeps the read uncached.
      if (!bounce_ || bounce_->size() < whole) bounce_.emplace(whole);
      target = bounce_->data();
    }
    ssize_t n;
    do n = ::read(fd_.get(), target, whole);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EINVAL) return std::nullopt;
      return Result<std::size_t>(std::unexpected(Error::from_errno(errno)));
    }
    if (!aligned) std::memcpy(buffer.data(), target, static_cast<std::size_t>(n));
    offset_ += static_cast<std::uint64_t>(n);
    return Result<std::size_t>(static_cast<std::size_t>(n));
  }

  // A read of the file, past the cache, from an offset off the alignment; nothing when refused.
  std::optional<Result<std::size_t>> read_unaligned(std::span<std::uint8_t> buffer) {
    ssize_t n;
    do n = ::read(fd_.get(), buffer.data(), buffer.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EINVAL) return std::nullopt;
      return Result<std::size_t>(std::unexpected(Error::from_errno(errno)));
    }
    offset_ += static_cast<std::uint64_t>(n);
    return Result<std::size_t>(static_cast<std::size_t>(n));
  }

  Result<std::size_t> read_plain(std::uint8_t* data, std::size_t size) {
    ssize_t n;
    do n = ::read(fd_.get(), data, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(Error::from_errno(errno));
    offset_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }

  void drop_direct() {
    direct_ = false;
    int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd_.get(), F_SETFL, flags & ~O_DIRECT);
  }

  quenwick_base::Fd fd_;
  bool direct_;
  std::size_t align_;
  std::uint64_t offset_ = 0;  // where the next read starts
  std::optional<std::uint64_t> size_;  // the file's size at its opening, when known
  std::optional<AlignedBuffer> bounce_;
};

// The O_DIRECT alignment of an open file: what statx reports, else 4096 (a multiple of every
// logical block size in use). Nothing when the file system says it can't do direct I/O on this
// file (it would quietly read through the cache).
std::optional<std::size_t> direct_alignment(int fd);

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U  // Linux 6.8 on: a mount id that no later mount is given
#endif

// What one statx of a file open for reading tells: its O_DIRECT alignment (as `direct_alignment`),
// its size, and its mount's unique id where the kernel has one.
struct ReadFacts {
  std::optional<std::size_t> align;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mount;
};
ReadFacts read_facts(int fd);

// Whether an open file is on FUSE, asked of the file system once per mount where the mount has a
// unique id (ids that are handed out again would let a later FUSE mount pass for an earlier
// disk), else for every file.
bool on_fuse(int fd, std::optional<std::uint64_t> mount);

// Writes large aligned pieces past the cache (O_DIRECT) on a local file system that takes them:
// each write then waits for the drive itself, so no more of the copy is queued ahead of the card's
// reads than the writes in flight, and no copy data fills the cache. Everything else (a file's
// unaligned tail, small files, network and FUSE file systems, one that refuses) is written through
// the cache, which is kept from filling: every 32 MiB the written range is handed to the drive
// (sync_file_range) and the range before it, once on the drive, is dropped from memory. This also
// keeps the writer at the drive's pace instead of memory's. `sync` makes both kinds durable.
class RealWrite final : public WriteFile {
 public:
  explicit RealWrite(quenwick_base::Fd fd) : fd_(std::move(fd)) {}

  Status write_all(ByteView bytes) override {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const bool direct = wants_direct(p, left);
      if (direct != direct_on_ && !set_direct(direct)) {
        if (!direct) return std::unexpected(Error::from_errno(errno));
        direct_refused_ = true;  // written through the cache
        continue;
      }
      ssize_t n = ::write(fd_.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (direct && errno == EINVAL) {
          direct_refused_ = true;  // the file system takes these writes only through the cache
          continue;
        }
        return std::unexpected(Error::from_errno(errno));
      }
      if (n == 0) return std::unexpected(Error::make(ErrorKind::write_zero, "failed to write whole buffer"));
      p += n;
      left -= static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
      if (direct) started_ = written_;  // nothing of it waits in the cache
    }
    pace();
    if (pacing_error_) return std::unexpected(*pacing_error_);
    return {};
  }

  Status sync() override {
    const bool synced = fsync_fd(fd_.get()) == 0;
    // The pacing's waits take the file's write error for themselves: the system reports it once,
    // so the fsync after them may succeed although the data never reached the drive.
    if (pacing_error_) return std::unexpected(*pacing_error_);
    if (!synced) return std::unexpected(Error::from_errno(errno));
    // The data is on the drive: drop it from memory so that a read-back must come from the drive.
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    return {};
  }

  void start_writeback() override {
    // Errors show at the drive's sync.
    (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  Status set_mtime(std::int64_t seconds, std::uint32_t nanoseconds) override {
    constexpr std::int64_t k1601 = -11'644'473'600;
    if (seconds < k1601 || (seconds == k1601 && nanoseconds == 0)) return {};
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    if (::futimens(fd_.get(), times) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
  }

 private:
  static constexpr std::uint64_t kWindow = 32ULL << 20;
  // Pieces from this size on go past the cache: a small file is written faster through it, its
  // sync then handing it to the drive with the others'.
  static constexpr std::size_t kDirectFrom = 4 << 20;

  // Whether the piece may go past the cache: large, and its address, length and offset aligned.
  bool wants_direct(const std::uint8_t* p, std::size_t size) {
    if (direct_refused_ || size < kDirectFrom) return false;
    if (!align_) {
      const auto a = remote_or_fuse(fd_.get()) ? std::nullopt : direct_alignment(fd_.get());
      if (!a) {
        direct_refused_ = true;
        return false;
      }
      align_ = *a;
    }
    return size % align_ == 0 && reinterpret_cast<std::uintptr_t>(p) % align_ == 0 && written_ % align_ == 0;
  }

  // Turns O_DIRECT on or off for the next writes; false (errno set) when that was refused.
  bool set_direct(bool on) {
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) != 0) return false;
    direct_on_ = on;
    return true;
  }

  void pace() {
    while (written_ - started_ >= kWindow) {
      // Start writing the window out; wait for the one before it and forget it. The first error
      // is kept for the next write or sync: the system hands a write error out only once.
      if (::sync_file_range(fd_.get(), static_cast<off_t>(started_), static_cast<off_t>(kWindow), SYNC_FILE_RANGE_WRITE) != 0) {
        keep(errno);
      }
      if (started_ >= kWindow) {
        const off_t prev = static_cast<off_t>(started_ - kWindow);
        if (::sync_file_range(fd_.get(), prev, static_cast<off_t>(kWindow),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
          keep(errno);
        }
        ::posix_fadvise(fd_.get(), prev, static_cast<off_t>(kWindow), POSIX_FADV_DONTNEED);
      }
      started_ += kWindow;
    }
  }

  void keep(int code) {
    // A file system without the call (ENOSYS, EINVAL, ESPIPE) only loses the pacing.
    if (code == ENOSYS || code == EINVAL || code == ESPIPE || code == EOPNOTSUPP) return;
    if (!pacing_error_) pacing_error_ = Error::from_errno(code);
  }

  std::optional<Error> pacing_error_;
  quenwick_base::Fd fd_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;
  std::size_t align_ = 0;  // the file's O_DIRECT alignment, once asked
  bool direct_on_ = false;
  bool direct_refused_ = false;
};

// The O_DIRECT alignment of an open file: what statx reports, else 4096 (a multiple of every
// logical block size in use). Nothing when the file system says it can't do direct I/O on this
// file (it would quietly read through the cache).
std::optional<std::size_t> direct_alignment(int fd) { return read_facts(fd).align; }

ReadFacts read_facts(int fd) {
  ReadFacts facts;
  facts.align = AlignedBuffer::kAlignment;
  struct statx sx {};
  unsigned mask = STATX_SIZE | STATX_MNT_ID_UNIQUE;
#ifdef STATX_DIOALIGN
  mask |= STATX_DIOALIGN;
#endif
  if (::statx(fd, "", AT_EMPTY_PATH, mask, &sx) != 0) return facts;
  if (sx.stx_mask & STATX_SIZE) facts.size = sx.stx_size;
  if (sx.stx_mask & STATX_MNT_ID_UNIQUE) facts.mount = sx.stx_mnt_id;
#ifdef STATX_DIOALIGN
  if (sx.stx_mask & STATX_DIOALIGN) {
    facts.align = std::nullopt;
    if (sx.stx_dio_offset_align == 0 || sx.stx_dio_mem_align == 0) return facts;
    std::size_t a = std::max<std::size_t>({sx.stx_dio_offset_align, sx.stx_dio_mem_align, 512});
    if (a > AlignedBuffer::kAlignment || AlignedBuffer::kAlignment % a != 0) return facts;
    facts.align = a;
  }
#endif
  return facts;
}

bool on_fuse(int fd, std::optional<std::uint64_t> mount) {
  static std::mutex lock;
  static std::map<std::uint64_t, bool> known;  // by unique mount id: one entry per mount seen
  if (mount) {
    std::lock_guard guard(lock);
    if (auto it = known.find(*mount); it != known.end()) return it->second;
  }
  struct statfs sf {};
  if (::fstatfs(fd, &sf) != 0) return false;  // asked again next time
  const bool fuse = sf.f_type == kFuseMagic;
  if (mount) {
    std::lock_guard guard(lock);
    known.emplace(*mount, fuse);
  }
  return fuse;
}

}  // namespace

Result<std::unique_ptr<ReadFile>> open_uncached(const Path& file, bool try_direct) {
  if (has_nul(file)) return std::unexpected(bad_name());
  if (try_direct) {
    quenwick_base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
    if (fd) {
      // FUSE accepts O_DIRECT but its file systems (ntfs-3g, exfat-fuse, sshfs) may answer from
      // their own caches: never claimed as a bypass.
      const ReadFacts facts = read_facts(fd.get());
      if (facts.align && !on_fuse(fd.get(), facts.mount)) {
        return std::make_unique<UnixRead>(std::move(fd), true, *facts.align, facts.size);
      }
    } else if (errno != EINVAL) {
      return std::unexpected(Error::from_errno(errno));
    }
  }
  quenwick_base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(Error::from_errno(errno));
  // Clean cached pages of the file are dropped, so most of the data comes from the drive; the
  // answer stays "not bypassed" all the same, since nothing guarantees it.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  return std::make_unique<UnixRead>(std::move(fd), false, AlignedBuffer::kAlignment);
}

Result<std::unique_ptr<WriteFile>> create_exclusive(const Path& file) {
  if (has_nul(file)) return std::unexpected(bad_name());
  quenwick_base::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(Error::from_errno(errno));
  return std::make_unique<RealWrite>(std::move(fd));
}

Status full_flush(const Path& file) {
  if (has_nul(file)) return std::unexpected(bad_name());
  quenwick_base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(Error::from_errno(errno));
  if (fsync_fd(fd.get()) != 0) {
    // A second try flushes the whole file system the file is on.
    if (::syncfs(fd.get()) != 0) return std::unexpected(Error::from_errno(errno));
  }
  return {};
}

namespace {

// syncfs writes out every dirty file of the file system and waits for it; on the file systems of
// drives (ext4, XFS, Btrfs) it commits their journal as well, and on the others (FAT, exFAT, NTFS)
// the batch's full flush that follows makes the drive write its cache. The descriptor is opened
// before the files are written, so that their write-back errors all reach its syncfs.
class UnixDriveSync final : public DriveSync {
 public:
  explicit UnixDriveSync(quenwick_base::Fd fd) : fd_(std::move(fd)) {}
  Status sync_all() override {
    if (::syncfs(fd_.get()) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
  }

 private:
  quenwick_base::Fd fd_;
};

// syncfs reports the file system's write-back errors from Linux 5.8 on; before, it answered
// success whatever happened.
bool syncfs_reports_errors() {
  static const bool reports = [] {
    struct utsname u {};
    int major = 0, minor = 0;
    return ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
           (major > 5 || (major == 5 && minor >= 8));
  }();
  return reports;
}

}  // namespace

std::unique_ptr<DriveSync> open_drive_sync(const Path& folder) {
  if (has_nul(folder) || !syncfs_reports_errors()) return nullptr;
  quenwick_base::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || remote_or_fuse(fd.get())) return nullptr;
  struct statfs sf {};
  if (::fstatfs(fd.get(), &sf) != 0) return nullptr;
  constexpr std::uint64_t kTmpfs = 0x01021994, kRamfs = 0x858458f6;
  const auto t = static_cast<std::uint64_t>(sf.f_type);
  if (t == kTmpfs || t == kRamfs) return nullptr;
  return std::make_unique<UnixDriveSync>(std::move(fd));
}

void sync_dir(const Path& folder) {
  if (has_nul(folder)) return;
  quenwick_base::Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  fsync_fd(fd.get());
}

namespace {

Path parent_folder(const Path& p) {
  Path parent = p.parent_path();
  return parent.empty() ? Path(".") : parent;
}

// The last resort on a file system with neither RENAME_NOREPLACE nor hard links: take the target
// name with an exclusive create first, so that no file can appear there, then rename over our own
// empty placeholder after checking it is still ours.
Status rename_over_placeholder(const Path& from, const Path& to) {
  quenwick_base::Fd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return std::unexpected(Error::make(ErrorKind::already_exists, "already exists"));
    return std::unexpected(Error::from_errno(errno));
  }
  struct stat mine {}, there {};
  const bool have_mine = ::fstat(fd.get(), &mine) == 0;
  fd.reset();
  const bool still_ours = have_mine && ::lstat(to.c_str(), &there) == 0 && there.st_ino == mine.st_ino &&
                          there.st_dev == mine.st_dev && there.st_size == 0;
  if (!still_ours) return std::unexpected(Error::make(ErrorKind::already_exists, "already exists"));
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return std::unexpected(Error::from_errno(err));
  }
  return {};
}

}  // namespace

Status rename_noreplace(const Path& from, const Path& to, const RealIoOptions& options, bool sync_folder) {
  if (has_nul(from) || has_nul(to)) return std::unexpected(bad_name());
  Status result;
  bool done = false;
  if (options.renameat2) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      done = true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      // EEXIST among them: the target stays as it is.
      return std::unexpected(Error::from_errno(errno));
    }
  }
  if (!done && options.hard_links) {
    // A hard link never replaces either; the old name goes afterwards.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      done = true;
    } else if (errno == EEXIST) {
      return std::unexpected(Error::from_errno(errno));
    } else if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK && errno != EINVAL) {
      return std::unexpected(Error::from_errno(errno));
    }
  }
  if (!done) {
    result = rename_over_placeholder(from, to);
    if (!result) return result;
  }
  if (sync_folder) sync_dir(parent_folder(to));
  return result;
}

std::optional<std::uint64_t> free_space(const Path& path) {
  if (has_nul(path)) return std::nullopt;
  Path p = path;
  struct stat st {};
  while (::stat(p.c_str(), &st) != 0) {
    if (!p.has_relative_path() && p.has_root_path()) return std::nullopt;
    Path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = parent;
  }
  struct statvfs vfs {};
  if (::statvfs(p.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_frsize) * static_cast<std::uint64_t>(vfs.f_bavail);
}

}  // namespace quenwick_offload::io::platform
