// `RealIo`: the engine's file-system access over the real file systems of a Linux computer.
//
// Reads bypass the system's cache with O_DIRECT where the file system allows it and say honestly
// when they could not; writes are exclusive and made durable with fsync; renames never replace
// (renameat2 RENAME_NOREPLACE, else a hard link and unlink, else a reserved name); volume
// identity comes from the mount table, sysfs and /dev/disk without starting any program, and every
// call that touches a possibly dying drive for it runs under a time limit.
//
// It holds no state beyond its options: one value may be shared by any number of threads. Offload
// control and the card and drive checks call it directly as well as through `Io`.
#pragma once

#include <chrono>

#include "quenwick_offload/io.hpp"

namespace quenwick_offload::io {

// Where the system's own trees are; tests point these at fixture trees.
struct SystemRoots {
  Path mountinfo = "/proc/self/mountinfo";
  Path sys = "/sys";
  Path dev = "/dev";
};

struct RealIoOptions {
  SystemRoots roots;
  // Time limit of the calls that examine a volume (stat, statvfs, realpath) for `volume_info` and
  // `free_space`: a drive that does not answer in time gives absent values, not a hang.
  std::chrono::milliseconds probe_limit{10'000};

  // The paths a file system without a feature takes, forced on for tests of those paths.
  bool direct_io = true;    // false: as on a file system that refuses O_DIRECT
  bool renameat2 = true;    // false: as on one without RENAME_NOREPLACE
  bool hard_links = true;   // false: as on one without hard links either (FAT, exFAT)
};

class RealIo final : public Io {
 public:
  explicit RealIo(RealIoOptions options = {}) : options_(std::move(options)) {}

  const RealIoOptions& options() const { return options_; }

  Result<std::vector<Entry>> list(const Path& root) override;
  Result<std::vector<Entry>> list_noting_others(const Path& root, std::vector<std::string>& others) override;
  Result<std::vector<Entry>> list_expecting(const Path& root, std::size_t expected) override;
  Result<std::unique_ptr<ReadFile>> open_read(const Path& file) override;
  Result<std::unique_ptr<WriteFile>> create_new(const Path& file) override;
  Status full_flush(const Path& file) override;
  bool syncs_reach_medium() const override { return true; }  // fsync either way
  std::unique_ptr<DriveSync> open_drive_sync(const Path& folder) override;
  Status rename_noreplace(const Path& from, const Path& to) override;
  Status rename_noreplace_unsynced(const Path& from, const Path& to) override;
  Result<std::unique_ptr<Folder>> open_folder(const Path& folder) override;
  void sync_folder(const Path& folder) override;
  Status remove_file(const Path& file) override;
  Status create_dir_all(const Path& folder) override;
  Result<std::optional<std::uint64_t>> file_size(const Path& path) override;
  Result<std::optional<Entry>> stat(const Path& path) override;
  Status write_small(const Path& file, ByteView bytes) override;
  Result<std::unique_ptr<StreamedWrite>> write_small_streamed(const Path& file) override;
  Result<Bytes> read_small(const Path& file) override;
  Result<std::unique_ptr<ReadFile>> read_small_streamed(const Path& file) override;
  Status append_sync(const Path& file, ByteView bytes, AppendMode mode) override;
  Result<std::vector<std::string>> list_dir(const Path& folder) override;
  VolumeInfo volume_info(const Path& path) override;
  std::optional<std::uint64_t> free_space(const Path& path) override;
  std::optional<std::uint64_t> device_of(const Path& path) override;
  std::vector<std::optional<std::uint64_t>> devices_of(std::span<const Path* const> paths) override;

 private:
  // The listing, its result made room for `expected` entries.
  Result<std::vector<Entry>> walk(const Path& root, std::vector<std::string>& others, std::size_t expected);

  RealIoOptions options_;
};

}  // namespace quenwick_offload::io
