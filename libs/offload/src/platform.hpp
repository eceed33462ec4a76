// Private to the engine: the Linux calls behind `RealIo`, and the reading of the system's tables
// that tells which volume and which physical drive hold a path.
//
// The volume identity is worked out from text alone: /proc/self/mountinfo for the mount, sysfs for
// the block device and what it stands on (partition → whole disk, device-mapper and md → their
// member disks, loop → the drive of its backing file) and /dev/disk/by-id and by-uuid for stable
// names. No program is started and no device is opened, so a dying drive can't hang it; every
// root is a parameter, so fixture trees stand in for real machines in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_base/mounts.hpp"
#include "quenwick_offload/io.hpp"
#include "quenwick_offload/real_io.hpp"

namespace quenwick_offload::io::platform {

// The mount table comes from the bottom library; these names keep the engine's spelling.
using quenwick_base::DevNum;
using quenwick_base::is_memory_fs;
using quenwick_base::is_network_fs;
using quenwick_base::mount_of;
using quenwick_base::MountEntry;
using quenwick_base::parse_mountinfo;
using quenwick_base::split_dev;

// The device number of a path, links followed; for the loop-device step, which needs the drive of
// a backing file. Tests pass a table.
using DeviceOfPath = std::function<std::optional<DevNum>(const std::string& path)>;

// The volume identity of a canonical path on device `dev`, from the tables under `roots`.
VolumeInfo identify_volume(std::string_view path, DevNum dev, const SystemRoots& roots, const DeviceOfPath& device_of);

// Runs `probe` on a thread of its own and waits at most `limit` for it; a probe still running
// then (a drive stuck in the kernel) is left to finish on its own and the answer is absent.
// `probe` must own everything it uses.
template <class T>
std::optional<T> within_limit(std::chrono::milliseconds limit, std::function<std::optional<T>()> probe) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<T> answer;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, probe = std::move(probe)] {
      auto answer = probe();
      std::lock_guard lock(shared->mutex);
      shared->answer = std::move(answer);
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread could be started: nothing is told
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done_cv.wait_for(lock, limit, [&] { return shared->done; })) return std::nullopt;
  return std::move(shared->answer);
}

// Opens a file for reading, with O_DIRECT unless `try_direct` is false or the file system refuses.
Result<std::unique_ptr<ReadFile>> open_uncached(const Path& file, bool try_direct);
// Creates a new file for writing: O_EXCL, 0666 less the umask, close-on-exec.
Result<std::unique_ptr<WriteFile>> create_exclusive(const Path& file);
Status full_flush(const Path& file);
// The drive of the folder made durable with one syncfs; nothing on network, FUSE and memory file
// systems.
std::unique_ptr<DriveSync> open_drive_sync(const Path& folder);
// Syncs a folder (after a rename or a creation inside it); every failure is ignored.
void sync_dir(const Path& folder);
// Renames without replacing; then syncs the folder of `to` unless `sync_folder` is false (the
// caller syncs it later, once for many renames).
Status rename_noreplace(const Path& from, const Path& to, const RealIoOptions& options, bool sync_folder = true);
// f_frsize × f_bavail of the path's nearest existing ancestor.
std::optional<std::uint64_t> free_space(const Path& path);

}  // namespace quenwick_offload::io::platform
