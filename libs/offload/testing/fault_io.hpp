// A fault-injecting `Io` for tests: it passes every call to a real `Io` (normally `RealIo` over
// temporary folders) and, where a test asks for it, makes the call fail or behave the way a dying
// card, a full or unplugged drive or another program would: read errors at byte N, short reads,
// a card that gives fewer bytes than it listed, bytes that read back changed, write, sync, flush
// and rename failures, a file appearing at a final name, a folder vanishing, a drive remounted
// with another device number, reads the cache served, volumes that are network or FAT drives.
//
// Faults are matched by path: a fault set on a folder applies to the folder and everything below
// it. Each fault can be limited to a number of calls (`times`, -1 for every call) after letting
// some through (`skip`). Hooks run before an operation (outside the lock), so a test can unplug a
// drive in the middle of a run. It is safe to use from many threads, like every `Io`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quenwick_offload/io.hpp"

namespace quenwick_offload::testing {

enum class Op : std::uint8_t {
  list,
  open_read,
  read_chunk,
  create_new,
  write_all,
  sync,
  set_mtime,
  full_flush,
  rename_noreplace,
  remove_file,
  create_dir_all,
  file_size,
  write_small,
  read_small,
  append_sync,
  list_dir,
  volume_info,
  free_space,
  device_of,
  stat,
  sync_folder,
  drive_sync,
};

std::string_view op_name(Op op);

// Errors as the system gives them.
io::Error eio();     // "Input/output error (os error 5)"
io::Error enospc();  // "No space left on device (os error 28)"
io::Error eacces();  // "Permission denied (os error 13)"

class FaultIo final : public io::Io {
 public:
  explicit FaultIo(io::Io& inner) : inner_(inner) {}

  io::Io& inner() { return inner_; }

  // ---- Faults ----
  // `op` on the path (or below it) fails with `error`.
  void fail(Op op, const io::Path& path, io::Error error, int times = -1, int skip = 0);
  // Reading the file gives its bytes up to `byte`, then `error` at every further read.
  void fail_read_at(const io::Path& file, std::uint64_t byte, io::Error error, int times = -1);
  // Every read of the file gives at most `max_bytes` (a device that answers in small pieces).
  void short_reads(const io::Path& file, std::size_t max_bytes);
  // The file reads as if it ended after `bytes` (a card giving fewer bytes than it listed).
  void end_early(const io::Path& file, std::uint64_t bytes, int times = -1);
  // The byte at offset `byte` reads back changed (every bit flipped).
  void corrupt_read(const io::Path& file, std::uint64_t byte, int times = -1);
  // Writing the file fails with `error` once it would pass `byte` (the bytes before it are written).
  void fail_write_at(const io::Path& file, std::uint64_t byte, io::Error error, int times = -1);
  // Files opened below the path say their reads did not bypass the cache.
  void cache_not_bypassed(const io::Path& path);
  // Right before `rename_noreplace(…, to)` another program creates `to` with these bytes.
  void appear_before_rename(const io::Path& to, std::string content = "intruder");
  // The folder and everything below it vanish, as an unplugged drive: not found for new calls,
  // an I/O error on files already open there. `replug` brings them back.
  void unplug(const io::Path& folder);
  void replug(const io::Path& folder);
  // Paths below the folder report this device number (a drive remounted, or unmounted under a
  // folder that stayed behind).
  void change_device(const io::Path& folder, std::uint64_t device);
  // Paths below the folder report this volume (network, FAT, one drive for two folders, ...).
  void set_volume(const io::Path& folder, io::VolumeInfo volume);
  void set_free_space(const io::Path& folder, std::optional<std::uint64_t> bytes);
  // The file lists and sizes as `size` bytes whatever it holds (a 5 GB file without 5 GB).
  void fake_size(const io::Path& file, std::uint64_t size);

  // Whether a file's own sync counts as putting it on the medium (`syncs_reach_medium`); by
  // default not, so that the copies are read back only after their drive's flush.
  void say_syncs_reach_medium(bool reach) { syncs_reach_medium_ = reach; }
  // Whether the drives of the inner `Io` are handed on (`open_drive_sync`, whose `sync_all` is the
  // op `drive_sync` on the folder it was opened for); by default not, so that every copy is synced
  // by itself.
  void say_drive_sync(bool on) { drive_sync_ = on; }

  // Runs before every `op` with the path it concerns (for a rename: the target).
  void on(Op op, std::function<void(const io::Path&)> hook);

  // ---- Observation ----
  // How many calls of `op` concerned the path (exactly), or any path.
  std::size_t count(Op op, const io::Path& path) const;
  std::size_t count(Op op) const;
  // Every call made, "op path", in order.
  std::vector<std::string> log() const;

  // ---- Io ----
  io::Result<std::vector<io::Entry>> list(const io::Path& root) override;
  io::Result<std::vector<io::Entry>> list_noting_others(const io::Path& root, std::vector<std::string>& others) override;
  io::Result<std::unique_ptr<io::ReadFile>> open_read(const io::Path& file) override;
  io::Result<std::unique_ptr<io::WriteFile>> create_new(const io::Path& file) override;
  io::Status full_flush(const io::Path& file) override;
  bool syncs_reach_medium() const override { return syncs_reach_medium_; }
  std::unique_ptr<io::DriveSync> open_drive_sync(const io::Path& folder) override;
  io::Status rename_noreplace(const io::Path& from, const io::Path& to) override;
  // Faults and hooks set on `rename_noreplace` apply to it as well, and it counts as one.
  io::Status rename_noreplace_unsynced(const io::Path& from, const io::Path& to) override;
  void sync_folder(const io::Path& folder) override;
  io::Status remove_file(const io::Path& file) override;
  io::Status create_dir_all(const io::Path& folder) override;
  io::Result<std::optional<std::uint64_t>> file_size(const io::Path& path) override;
  io::Result<std::optional<io::Entry>> stat(const io::Path& path) override;
  io::Status write_small(const io::Path& file, io::ByteView bytes) override;
  io::Result<io::Bytes> read_small(const io::Path& file) override;
  io::Status append_sync(const io::Path& file, io::ByteView bytes, io::AppendMode mode) override;
  io::Result<std::vector<std::string>> list_dir(const io::Path& folder) override;
  io::VolumeInfo volume_info(const io::Path& path) override;
  std::optional<std::uint64_t> free_space(const io::Path& path) override;
  std::optional<std::uint64_t> device_of(const io::Path& path) override;

 private:
  friend class FaultRead;
  friend class FaultWrite;
  friend class FaultDriveSync;

  enum class Kind : std::uint8_t { fail, read_at, short_read, end_early, corrupt, write_at, cached, appear };
  struct Rule {
    Kind kind;
    Op op;
    io::Path path;
    std::optional<io::Error> error;
    std::uint64_t number = 0;  // a byte offset or a size
    std::string content;
    int times = -1;
    int skip = 0;
  };

  // Calls the hooks, counts the call, and gives the error of a matching `fail` rule or of an
  // unplugged folder.
  std::optional<io::Error> enter(Op op, const io::Path& path);
  // The first rule of the kind that matches the path and still fires; consumes one use.
  std::optional<Rule> take(Kind kind, const io::Path& path, bool consume = true);
  bool unplugged(const io::Path& path) const;
  // The size `fake_size` gave the path, if any (the latest wins).
  std::optional<std::uint64_t> faked_size(const io::Path& path) const;
  template <class T>
  std::optional<T> below(const std::vector<std::pair<io::Path, T>>& table, const io::Path& path) const;

  io::Io& inner_;
  mutable std::mutex mutex_;
  std::atomic<bool> syncs_reach_medium_{false};
  std::atomic<bool> drive_sync_{false};
  std::vector<Rule> rules_;
  std::vector<io::Path> unplugged_;
  std::vector<std::pair<io::Path, std::uint64_t>> devices_;
  std::vector<std::pair<io::Path, io::VolumeInfo>> volumes_;
  std::vector<std::pair<io::Path, std::optional<std::uint64_t>>> free_;
  std::vector<std::pair<io::Path, std::uint64_t>> sizes_;
  std::multimap<Op, std::function<void(const io::Path&)>> hooks_;
  std::vector<std::pair<Op, io::Path>> calls_;
};

// True when `path` is `folder` or lies below it (component by component).
bool is_below(const io::Path& path, const io::Path& folder);

}  // namespace quenwick_offload::testing
