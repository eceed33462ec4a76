// The one file access of the program for whole small files: the atomic write and the bounded
// whole-file read, behind `Files` so that a caller can be handed a side that injects faults.
//
// Every settings file, record and command that saves or loads a whole file goes through here; big
// streams (copies, downloads) use the building blocks at the end. All calls are safe from any
// number of threads at once. Paths are used as their bytes; a path with a NUL byte fails with
// EINVAL before anything is touched.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quenwick_base/fd.hpp"
#include "quenwick_base/result.hpp"

namespace quenwick_base {

struct WriteOptions {
  // true: an existing file at the path is replaced. false: the write fails with EEXIST ("File
  // exists") when a file appeared at the path, and then leaves it untouched.
  bool replace = true;
  // Creates the missing folders on the way to the path first.
  bool create_folders = true;
  // false: steps 3 and 5 are left out, for files that are made again whenever they are wanted
  // (a render in the cache): a crash may then leave an empty or old file, never half a new one
  // under the name.
  bool sync = true;
};

struct ReadOptions {
  // The most bytes read. A file larger than this fails with `too_big`, whether its size said so
  // before reading or it grew (or told no size) while it was read; no more than limit + 1 bytes
  // are ever held.
  std::uint64_t limit = 0;
  // false: a symbolic link as the last component fails (ELOOP) instead of being followed.
  bool follow_links = true;
  // true: only regular files are read; the file is opened without blocking, so a pipe or a
  // device at the path fails at once ("Not a regular file"; a folder: "Is a directory"), never
  // hangs. false: a pipe is read to its end, waiting for its writer as a read would.
  bool regular_only = true;
};

// Why a whole-file read failed. `text` is the system's text ("No such file or directory (os
// error 2)"), "Not a regular file", or for `too_big` "larger than N bytes"; callers put it into
// their own sentence.
struct ReadFailure {
  int code = 0;  // errno, or 0 when no system call failed
  std::string text;
  bool too_big = false;      // over the limit; `size` is the size seen
  bool not_regular = false;  // a folder, pipe, device or socket where a file was wanted
  std::uint64_t size = 0;
};

class Files {
 public:
  virtual ~Files() = default;

  // Writes `bytes` as the file at `path` so that a reader, a crash or a power cut only ever
  // finds the old file (or none) or the complete new one:
  //  1. the bytes go to a temporary file beside the target, named ".{name}.tmp-{pid}-{n}" and
  //     created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW), so a link planted at that name is never
  //     followed and no other writer's temporary is ever reused;
  //  2. an existing regular target's permission bits are given to the temporary;
  //  3. the data is synced (fdatasync) before the rename;
  //  4. the temporary is renamed over the target (`replace`), or moved there only if nothing
  //     is there (RENAME_NOREPLACE, else a hard link);
  //  5. the folder is synced after the rename; a file system that refuses to sync a folder is
  //     not a failure (the rename has happened).
  // On every failure the temporary is removed and the target is as it was. All atomic writes of
  // the process take one lock from creation to rename, so concurrent writers of one path leave
  // exactly one complete content. The error text is whole: "Bad path", "Couldn't create
  // {folder}: {system text}" or "Couldn't save {path}: {system text}".
  virtual SystemStatus write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                    const WriteOptions& options) = 0;

  // The whole content of the file at `path`, at most `options.limit` bytes (see ReadOptions).
  virtual std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path,
                                                            const ReadOptions& options) = 0;
};

// The real file system, the same object for the whole process.
Files& real_files();

// real_files() with default options: the usual way to call.
SystemStatus write_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options = {});
std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& path, const ReadOptions& options);

// ---- building blocks for callers that stream ------------------------------------------------

// An open regular file ready to be read from its start, and its size when opened.
struct OpenedFile {
  Fd fd;
  std::uint64_t size = 0;
};

// Opens a file for reading without blocking on a pipe or device (O_NONBLOCK while opening, then
// cleared), never as a controlling terminal, close-on-exec; with `follow_links` false a link as
// the last component fails (ELOOP). A folder or anything else that is not a regular file fails
// with `not_regular` set.
std::expected<OpenedFile, ReadFailure> open_regular(const std::filesystem::path& path, bool follow_links);

// Up to `n` bytes of an open file from `offset`; fewer only where the file ends. A short read or
// EINTR is read again. The error is errno with the system's text.
SystemResult<std::string> read_at(int fd, std::uint64_t offset, std::size_t n);

// Up to the first `n` bytes of the file at `path` (fewer when it is shorter), for a look at its
// header: opened as `open_regular` opens it (links followed), so a pipe or a device at the path
// fails at once instead of waiting for a writer, and never more than `n` bytes are read.
std::expected<std::string, ReadFailure> read_head(const std::filesystem::path& path, std::size_t n);

// Creates a new file for writing: exclusively (EEXIST when anything is there), never through a
// link, close-on-exec, with `mode` less the umask.
SystemResult<Fd> create_new(const std::filesystem::path& path, unsigned mode);

// Moves `from` to `to` only when nothing is at `to`, never replacing what is there (EEXIST,
// "File exists"), on one file system (EXDEV across two): renameat2 with RENAME_NOREPLACE, else,
// where the file system has no such rename, a hard link and the old name removed. The error is
// errno with the system's text.
SystemStatus move_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes every byte, repeating the system write after a short write or EINTR. The error is errno
// with the system's text.
SystemStatus write_all(int fd, std::string_view bytes);

// Syncs a folder after a rename or a creation inside it; every failure is ignored (some file
// systems refuse, and the change inside has happened either way).
void sync_folder(const std::filesystem::path& folder);

}  // namespace quenwick_base
