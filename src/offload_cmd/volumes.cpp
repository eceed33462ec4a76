/*
 * Answers questions about mounted volumes and acts on them: listing, telling cards from other
 * volumes, read-only mounting, ejecting and notes on slow USB links. The operations work through a
 * VolumeSource, either the Linux one (mount table, sysfs, disk service) or a table of fixtures
 * that passes other paths on to a fallback. The source in use is built on the first call of
 * volume_source and can be replaced; volume_io gives its answers to the engine, while file access
 * stays real. Unmounting and ejecting come last, after the checks that could refuse them.
 */
#include "offload_cmd/volumes.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "offload_cmd/running.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/text.hpp"
#include "platform/volumes.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/mounts.hpp"
#include "quenwick_offload/real_io.hpp"
#include "lib/utf8.hpp"

namespace quenwick_lib::offload_cmd {

namespace {

// UDisks2 is the desktop's disk service; without it nothing can be remounted or ejected. The
// texts say what that means for the card and what to do, not the bus's own error.
constexpr const char* kNoDiskServiceToProtect =
    "The card wasn't mounted read-only: this computer's disk service (UDisks2) isn't running. It is copied where it "
    "is, and Quenwick only reads it. To have cards mounted read-only, install it (sudo apt install udisks2).";
constexpr const char* kNoDiskServiceToEject =
    "The card couldn't be ejected: this computer's disk service (UDisks2) isn't running. Eject it in the file manager, "
    "or install the service (sudo apt install udisks2).";

// Files in sysfs end in a line feed, which the trim removes. A missing file gives the empty text,
// so callers test for empty instead of handling an error.
std::string file_text(const fs::path& p) { return std::string(quenwick_base::trim(read_text(p).value_or(""))); }

// The path's text without trailing "/" (but "/" stays "/").
std::string plain(const fs::path& path) {
  std::string s = path.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The account database comes first, the environment second. With neither the name is empty, and
// removable_media_folders then leaves out the user's own folders.
std::string current_user() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return {};
}

// ---- The real source ----

class LinuxVolumeSource final : public VolumeSource {
 public:
  explicit LinuxVolumeSource(LinuxVolumeOptions options)
      : options_(std::move(options)), io_(io::RealIoOptions{options_.roots}), udisks_(options_.udisks_bus) {
    // Only an empty list is filled in, so folders given by the caller replace the defaults
    // entirely.
    if (options_.root_folders.empty()) options_.root_folders = removable_media_folders(current_user());
  }

  std::vector<fs::path> root_folders() override { return options_.root_folders; }

  std::vector<VolumeRoot> volume_roots() override {
    std::vector<VolumeRoot> out;
    for (const auto& m : mounts()) {
      fs::path mp = m.mount_point;
      // Only direct children of a root folder count: "/media/ann/CARD" is listed because its
      // parent is "/media/ann".
      const fs::path parent = mp.parent_path();
      if (std::find(options_.root_folders.begin(), options_.root_folders.end(), parent) == options_.root_folders.end())
        continue;
      // Mounts stacked on one folder have several lines in the table but are one volume to the
      // user.
      if (std::any_of(out.begin(), out.end(), [&](const VolumeRoot& r) { return r.path == mp; })) continue;
      out.push_back({volume_name_of(m.mount_point), mp});
    }
    return out;
  }

  io::VolumeInfo volume_info(const fs::path& path) override { return io_.volume_info(path); }
  std::optional<std::uint64_t> free_space(const fs::path& path) override { return io_.free_space(path); }
  bool is_volume_root(const fs::path& path) override { return card::is_volume_root(path); }
  std::optional<std::string> mount_point_of(const fs::path& path) override { return io_.volume_info(path).mount; }
  std::optional<std::string> volume_serial(const fs::path& path) override {
    return card::volume_serial(path, options_.roots);
  }

  // Gives the "major:minor" numbers under which sysfs knows the volume's device and, for a
  // partition, its whole disk. They are compared with the keys from sweep_slow_usb, so both must
  // use the same form.
  std::vector<std::string> link_keys(const fs::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    std::vector<std::string> keys{fmt::format("{}:{}", major(st.st_dev), minor(st.st_dev))};
    // A partition's whole disk is the folder above it in sysfs.
    const fs::path dev_dir = options_.roots.sys / "dev/block" / keys.front();
    std::error_code ec;
    if (fs::exists(dev_dir / "partition", ec)) {
      // The entry in "dev/block" is a link. Resolved, it ends in the disk's folder and then the
      // partition's, such as "sdb/sdb1", so the parent's "dev" file holds the number of the whole
      // disk.
      auto whole = file_text(fs::canonical(dev_dir, ec).parent_path() / "dev");
      if (!whole.empty()) keys.push_back(whole);
    }
    return keys;
  }

  std::set<std::string> sweep_slow_usb() override { return slow_usb_block_devices(options_.roots.sys); }

  std::optional<MountedFs> mounted_at(const fs::path& mount_point) override {
    // The table holds paths without a trailing slash, so the wanted one is brought to the same
    // form.
    const std::string want = plain(mount_point);
    std::optional<MountedFs> found;
    for (const auto& m : mounts()) {
      if (m.mount_point != want) continue;
      found = MountedFs{m.source, m.mount_point, false};  // the last one is on top
    }
    if (!found) return std::nullopt;
    struct statvfs vfs {};
    // Asks the mounted file system itself whether it is read-only. When the call fails, the answer
    // stays false, so protection is not claimed without proof.
    if (::statvfs(want.c_str(), &vfs) == 0) found->read_only = (vfs.f_flag & ST_RDONLY) != 0;
    return found;
  }

  std::expected<void, UDisksError> unmount(const MountedFs& m) override { return udisks_.unmount(m.device); }
  std::expected<std::string, UDisksError> mount(const MountedFs& m, bool read_only) override {
    return udisks_.mount(m.device, read_only);
  }
  std::expected<void, UDisksError> eject(const MountedFs& m) override { return udisks_.eject(m.device); }

 private:
  std::vector<quenwick_base::MountEntry> mounts() {
    // The table is read anew for each question, since mounts change at any time. An unreadable one
    // counts as empty: no volumes, nothing mounted.
    return quenwick_base::read_mount_table(options_.roots.mountinfo).value_or(std::vector<quenwick_base::MountEntry>{});
  }

  // Must stay the first member: io_ and udisks_ are built from it, and members are initialised in
  // the order of their declaration.
  LinuxVolumeOptions options_;
  io::RealIo io_;
  UDisks udisks_;
};

// ---- The fixture table ----

class FixtureVolumeSource final : public VolumeSource {
 public:
  FixtureVolumeSource(std::vector<FixtureVolume> table, std::shared_ptr<VolumeSource> fallback)
      : fallback_(std::move(fallback)) {
    for (auto& v : table) {
      // Brought to the form without a trailing slash once, because later comparisons and the
      // "fixture:" keys use the text as it is.
      v.mount = plain(v.mount);
      volumes_.push_back({std::move(v), true});
    }
  }

  std::vector<fs::path> root_folders() override {
    std::vector<fs::path> out;
    {
      std::lock_guard g(lock_);
      // Unmounted volumes count too, so a card's folder remains a root folder between its unmount
      // and the next mount.
      for (const auto& v : volumes_) {
        fs::path parent = fs::path(v.table.mount).parent_path();
        if (std::find(out.begin(), out.end(), parent) == out.end()) out.push_back(parent);
      }
    }
    // The fallback is asked after the lock is released, here and in the other methods, so a slow
    // answer from it doesn't hold up the table.
    for (auto& f : fallback_->root_folders())
      if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    return out;
  }

  // Lists only the table's mounted volumes; the fallback's are left out, so the list doesn't
  // depend on the computer.
  std::vector<VolumeRoot> volume_roots() override {
    std::lock_guard g(lock_);
    std::vector<VolumeRoot> out;
    for (const auto& v : volumes_)
      if (v.mounted) out.push_back({volume_name_of(v.table.mount), v.table.mount});
    return out;
  }

  io::VolumeInfo volume_info(const fs::path& path) override {
    if (auto v = entry_of(path)) {
      return io::VolumeInfo{v->device, v->physical, v->network, v->fs_type, v->mount, v->volume_id};
    }
    return fallback_->volume_info(path);
  }

  // Each volume of the table is a file system of its own, whatever folder stands in for it.
  std::optional<std::uint64_t> device_number(const fs::path& path) override {
    // The same mount text gives the same number within a run. The top bit makes it at least 2^63,
    // away from the range that real device numbers normally have.
    if (auto v = entry_of(path)) return std::hash<std::string>{}(v->mount) | (std::uint64_t{1} << 63);
    return fallback_->device_number(path);
  }

  std::optional<std::uint64_t> free_space(const fs::path& path) override {
    // A volume without a free figure in the table reports the space of the folder that stands in
    // for it.
    if (auto v = entry_of(path); v && v->free) return v->free;
    return fallback_->free_space(path);
  }

  bool is_volume_root(const fs::path& path) override {
    if (auto v = entry_of(path)) return v->mount == plain(path);
    return fallback_->is_volume_root(path);
  }

  std::optional<std::string> mount_point_of(const fs::path& path) override {
    if (auto v = entry_of(path)) return v->mount;
    return fallback_->mount_point_of(path);
  }

  std::optional<std::string> volume_serial(const fs::path& path) override {
    if (auto v = entry_of(path)) {
      // Only a "uuid:" id serves as a serial. A table volume without one gets nothing, and the
      // fallback isn't asked, as it would describe the folder's real disk.
      if (v->volume_id && v->volume_id->starts_with("uuid:")) return v->volume_id;
      return std::nullopt;
    }
    return fallback_->volume_serial(path);
  }

  std::vector<std::string> link_keys(const fs::path& path) override {
    // The same key is built in sweep_slow_usb, and slot_of finds a volume by it as well; the forms
    // must change together.
    if (auto v = entry_of(path)) return {"fixture:" + v->mount};
    return fallback_->link_keys(path);
  }

  std::set<std::string> sweep_slow_usb() override {
    std::set<std::string> out = fallback_->sweep_slow_usb();
    std::lock_guard g(lock_);
    // 480 itself is slow, as in slow_usb_block_devices. A volume without a speed in the table
    // isn't listed.
    for (const auto& v : volumes_)
      if (v.table.usb_mbps && *v.table.usb_mbps <= 480) out.insert("fixture:" + v.table.mount);
    return out;
  }

  std::optional<MountedFs> mounted_at(const fs::path& mount_point) override {
    {
      std::lock_guard g(lock_);
      for (const auto& v : volumes_)
        if (v.mounted && v.table.mount == plain(mount_point))
          return MountedFs{"fixture:" + v.table.mount, v.table.mount, v.table.read_only};
      // A table volume that is unmounted just now must read as not mounted. Passing it on would
      // let the fallback answer for the folder.
      if (std::any_of(volumes_.begin(), volumes_.end(), [&](const Slot& v) { return v.table.mount == plain(mount_point); }))
        return std::nullopt;
    }
    return fallback_->mounted_at(mount_point);
  }

  std::expected<void, UDisksError> unmount(const MountedFs& m) override {
    std::lock_guard g(lock_);
    if (auto* v = slot_of(m)) {
      // The slot stays in the table, so that mount can find it again by its device.
      v->mounted = false;
      return {};
    }
    return std::unexpected(UDisksError{false, "not a volume of the table"});
  }

  std::expected<std::string, UDisksError> mount(const MountedFs& m, bool read_only) override {
    std::lock_guard g(lock_);
    if (auto* v = slot_of(m)) {
      v->mounted = true;
      // Read-only sticks: once the table or an earlier mount has set it, a later mount without
      // read_only doesn't clear it.
      v->table.read_only = v->table.read_only || read_only;
      return v->table.mount;
    }
    return std::unexpected(UDisksError{false, "not a volume of the table"});
  }

  std::expected<void, UDisksError> eject(const MountedFs& m) override {
    std::lock_guard g(lock_);
    auto before = volumes_.size();
    // Removes the volume altogether, unlike unmount, so a later mount of the same device fails.
    std::erase_if(volumes_, [&](const Slot& v) { return "fixture:" + v.table.mount == m.device; });
    if (volumes_.size() == before) return std::unexpected(UDisksError{false, "not a volume of the table"});
    return {};
  }

 private:
  struct Slot {
    FixtureVolume table;
    bool mounted = true;
  };

  // Finds the table volume that holds the path. It returns a copy, so callers can use it without
  // the lock while another thread changes the table.
  std::optional<FixtureVolume> entry_of(const fs::path& path) {
    const std::string p = plain(path);
    std::lock_guard g(lock_);
    const Slot* best = nullptr;
    for (const auto& v : volumes_) {
      if (!v.mounted || !path_within(p, v.table.mount)) continue;
      // The longest mount wins: with "/media/ann" and "/media/ann/CARD", a file on the card
      // belongs to the second. Of equal mounts the later one wins, as in the real mount table.
      if (!best || v.table.mount.size() >= best->table.mount.size()) best = &v;
    }
    if (!best) return std::nullopt;
    return best->table;
  }

  // The caller must hold lock_, and the pointer is good only until the table changes or the lock
  // is released.
  Slot* slot_of(const MountedFs& m) {
    for (auto& v : volumes_)
      if ("fixture:" + v.table.mount == m.device) return &v;
    return nullptr;
  }

  // Guards volumes_. It isn't recursive, and entry_of takes it itself, so entry_of must not be
  // called with the lock held.
  std::mutex lock_;
  std::vector<Slot> volumes_;
  std::shared_ptr<VolumeSource> fallback_;
};

// ---- The source in use ----

struct SourceCell {
  std::mutex lock;
  std::shared_ptr<VolumeSource> source;
};

SourceCell& cell() {
  // Built on first use, so the source can be asked for even while other static objects are being
  // set up.
  static SourceCell c;
  return c;
}

std::shared_ptr<VolumeSource> first_source() {
  auto real = linux_volume_source();
#ifdef QUENWICK_TEST_HOOKS
  // The variable is looked at only in builds with the test hooks; other builds always start with
  // the real source.
  if (const char* table = std::getenv("QUENWICK_TEST_VOLUMES"); table && *table) {
    auto volumes = read_json<std::vector<FixtureVolume>>(table);
    if (!volumes) {
      std::fprintf(stderr, "quenwick: the volume table %s couldn't be read\n", table);
      // An unreadable table is replaced by an empty one, so no volumes are listed rather than the
      // computer's real ones.
      volumes.emplace();
    }
    return fixture_volume_source(std::move(*volumes), real);
  }
#endif
  return real;
}

// The engine's file access, with the volume answers of the source in use.
class SourceIo final : public io::Io {
 public:
  // File operations go straight to the shared real access; only the volume questions at the end
  // take the source in use.
  io::Result<std::vector<io::Entry>> list(const io::Path& root) override { return real().list(root); }
  io::Result<std::unique_ptr<io::ReadFile>> open_read(const io::Path& f) override { return real().open_read(f); }
  io::Result<std::unique_ptr<io::WriteFile>> create_new(const io::Path& f) override { return real().create_new(f); }
  io::Status full_flush(const io::Path& f) override { return real().full_flush(f); }
  bool syncs_reach_medium() const override { return real().syncs_reach_medium(); }
  std::unique_ptr<io::DriveSync> open_drive_sync(const io::Path& f) override { return real().open_drive_sync(f); }
  io::Status rename_noreplace(const io::Path& from, const io::Path& to) override {
    return real().rename_noreplace(from, to);
  }
  io::Status rename_noreplace_unsynced(const io::Path& from, const io::Path& to) override {
    return real().rename_noreplace_unsynced(from, to);
  }
  io::Result<std::unique_ptr<io::Folder>> open_folder(const io::Path& folder) override {
    return real().open_folder(folder);
  }
  void sync_folder(const io::Path& folder) override { real().sync_folder(folder); }
  io::Status remove_file(const io::Path& f) override { return real().remove_file(f); }
  io::Status create_dir_all(const io::Path& d) override { return real().create_dir_all(d); }
  io::Result<std::optional<std::uint64_t>> file_size(const io::Path& p) override { return real().file_size(p); }
  io::Result<std::optional<io::Entry>> stat(const io::Path& p) override { return real().stat(p); }
  io::Status write_small(const io::Path& f, io::ByteView b) override { return real().write_small(f, b); }
  io::Result<std::unique_ptr<io::StreamedWrite>> write_small_streamed(const io::Path& f) override {
    return real().write_small_streamed(f);
  }
  io::Result<io::Bytes> read_small(const io::Path& f) override { return real().read_small(f); }
  io::Result<std::unique_ptr<io::ReadFile>> read_small_streamed(const io::Path& f) override {
    return real().read_small_streamed(f);
  }
  io::Status append_sync(const io::Path& f, io::ByteView b, io::AppendMode m) override {
    return real().append_sync(f, b, m);
  }
  io::Result<std::vector<std::string>> list_dir(const io::Path& d) override { return real().list_dir(d); }
  // The source is fetched anew for each question, so one set later takes effect at once, even for
  // an engine that already holds this object.
  io::VolumeInfo volume_info(const io::Path& p) override { return volume_source()->volume_info(p); }
  std::optional<std::uint64_t> free_space(const io::Path& p) override { return volume_source()->free_space(p); }
  std::optional<std::uint64_t> device_of(const io::Path& p) override { return volume_source()->device_number(p); }

 private:
  static io::RealIo& real() { return real_io(); }
};

}  // namespace

std::shared_ptr<VolumeSource> linux_volume_source(LinuxVolumeOptions options) {
  return std::make_shared<LinuxVolumeSource>(std::move(options));
}

std::shared_ptr<VolumeSource> fixture_volume_source(std::vector<FixtureVolume> table,
                                                    std::shared_ptr<VolumeSource> fallback) {
  return std::make_shared<FixtureVolumeSource>(std::move(table), std::move(fallback));
}

std::vector<fs::path> removable_media_folders(const std::string& user) {
  std::vector<fs::path> out;
  // The name becomes one component of a path. A "/" in it or ".." would lead to another folder, so
  // such a name, like an empty one, leaves only the shared folders.
  if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..") {
    out.push_back(fs::path("/media") / user);
    out.push_back(fs::path("/run/media") / user);
  }
  out.push_back("/media");
  out.push_back("/mnt");
  return out;
}

std::shared_ptr<VolumeSource> volume_source() {
  std::lock_guard g(cell().lock);
  // Runs under the lock, so that two first callers don't build two sources. first_source must
  // therefore not call volume_source itself.
  if (!cell().source) cell().source = first_source();
  // The caller gets a share in the source, which keeps it alive even when it is replaced
  // meanwhile.
  return cell().source;
}

void set_volume_source(std::shared_ptr<VolumeSource> source) {
  std::lock_guard g(cell().lock);
  // Setting null drops the source, and the next call of volume_source builds the first one again.
  cell().source = std::move(source);
}

// The default answer for sources that don't override it: the device number from the real file
// system.
std::optional<std::uint64_t> VolumeSource::device_number(const fs::path& path) { return real_io().device_of(path); }

io::Io& volume_io() {
  static SourceIo io;
  return io;
}

// ---- Operations ----

bool under_root_folders(VolumeSource& source, const fs::path& path) {
  // The path must lie strictly below a root folder: with "/mnt" as a root, "/mnt/card" passes and
  // "/mnt" itself doesn't.
  const std::string p = plain(path);
  // The root folder itself is never a folder of removable media, whatever a table says.
  for (const auto& root : source.root_folders())
    if (plain(root) != "/" && p != plain(root) && path_within(p, plain(root))) return true;
  return false;
}

std::optional<std::string> drive_name_of(VolumeSource& source, const fs::path& path) {
  const std::string p = plain(path);
  std::optional<VolumeRoot> best;
  for (auto& r : source.volume_roots()) {
    if (!path_within(p, plain(r.path))) continue;
    // Volumes can be mounted inside one another, so the longest mount that holds the path gives
    // the name. The list is a temporary, so the entry can be moved out of it.
    if (!best || plain(r.path).size() >= plain(best->path).size()) best = std::move(r);
  }
  if (!best) return std::nullopt;
  return best->name;
}

// Judges by the names at the top of the folder alone; whether an entry is a file or a folder isn't
// checked. One camera name is enough, and so is one sound file.
bool looks_like_card(const fs::path& folder) {
  static constexpr std::array<std::string_view, 11> kCameraFolders = {
      "DCIM", "PRIVATE", "AVCHD", "XDROOT", "CONTENTS", "CLIPS001", "MISC", "BRAW", "ARRIRAW", "RDM", "DJI"};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that can't be opened doesn't look like a card; the caller gets no error.
  if (ec) return false;
  bool sound = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // When reading breaks off midway, the names seen so far decide.
    if (ec) break;
    std::string name = lossy_utf8(it->path().filename().string());
    // Only ASCII letters are raised, which is enough for the names compared: "dcim" and "Dcim"
    // both match.
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (std::find(kCameraFolders.begin(), kCameraFolders.end(), name) != kCameraFolders.end()) return true;
    if (name.ends_with(".RDM") || name.ends_with(".RDC")) return true;
    // Noted without ending the search; the answer after the loop comes from it.
    if (name.ends_with(".WAV") || name.ends_with(".BWF")) sound = true;
  }
  return sound;
}

std::vector<VolumeRow> offload_volumes(VolumeSource& source) {
  std::vector<VolumeRow> out;
  for (const auto& r : source.volume_roots()) {
    VolumeRow row;
    row.name = r.name;
    // The display form is also what the system volume check below receives.
    row.path = io::display(r.path);
    row.free = source.free_space(r.path);
    row.volume = source.volume_info(r.path);
    row.looks_like_card = looks_like_card(r.path);
    row.system = platform::is_system_volume(row.path);
    out.push_back(std::move(row));
  }
  return out;
}

bool is_camera_card(VolumeSource& source, const fs::path& path) {
  // The question is about the whole volume, so any path on a card gives the card's answer, even
  // one deep inside it.
  auto mount = source.mount_point_of(path);
  if (!mount || platform::is_system_volume(*mount)) return false;
  std::error_code ec;
  // A shorter list than in looks_like_card, and here the entries must be folders. An error, like a
  // missing folder, just means no match.
  for (const char* rel : {"DCIM", "PRIVATE/M4ROOT", "XDROOT"})
    if (fs::is_directory(fs::path(*mount) / rel, ec)) return true;
  return false;
}

// Tries to turn a card read-only by unmounting it and mounting it again. Each early return leaves
// the mount as it was, with a note of the reason for the user.
Protected protect_card(VolumeSource& source, const fs::path& path) {
  const std::string given = io::display(path);
  auto refused = [&](std::string note) { return Protected{given, false, std::move(note)}; };
  if (!source.is_volume_root(path))
    return refused("A folder was chosen, not a whole card, so the card wasn't mounted read-only.");
  auto mounted = source.mounted_at(path);
  if (!mounted) return refused("This computer didn't say which disk this is, so it wasn't mounted read-only.");
  // Already read-only: nothing to do, so this comes before the check for removable media and holds
  // for other volumes too.
  if (mounted->read_only) return Protected{given, true, std::nullopt};
  // Only volumes mounted for removable media are ever unmounted: never the system's own.
  if (!under_root_folders(source, path) || platform::is_system_volume(given))
    return refused("This is one of this computer's own volumes, not a card, so it wasn't mounted read-only.");

  // A refused unmount leaves the card mounted as it was, so there is nothing to undo.
  if (auto off = source.unmount(*mounted); !off) {
    if (off.error().unreachable) return refused(kNoDiskServiceToProtect);
    return refused(fmt::format(
        "This computer wouldn't let go of the card to mount it read-only ({}). Something may have a file open on it.",
        off.error().text));
  }
  auto ro = source.mount(*mounted, true);
  if (ro && !ro->empty()) {
    // The new mount may be at another path, so the state is looked up there. Only what the mount
    // table and file system report counts, not the fact that the call succeeded.
    auto now = source.mounted_at(*ro);
    return Protected{*ro, now && now->read_only, std::nullopt};
  }
  const std::string reason = ro ? std::string("no mount point was reported") : ro.error().text;
  // Tries to mount the card without read-only, so that it isn't left unmounted. The path returned
  // is the new mount point, which can differ from the given one.
  auto back = source.mount(*mounted, false);
  return Protected{back && !back->empty() ? *back : given, false,
                   fmt::format("The card couldn't be mounted read-only ({}), so it was mounted as before.", reason)};
}

std::expected<void, std::string> eject(VolumeSource& source, const fs::path& path,
                                       const std::optional<fs::path>& records_folder) {
  const std::string given = plain(path);
  // When the mount point isn't known, the given path stands in for it, and the checks below then
  // judge that path.
  const std::string mount = plain(source.mount_point_of(path).value_or(given));
  const auto volume = source.volume_info(mount);
  // Only "disk:" names are compared between volumes. Two volumes without a device would otherwise
  // compare equal and seem to share a drive.
  const bool known_disk = volume.device && volume.device->starts_with("disk:");

  // Any running offload that reads or writes on this volume, or on the drive it is part of.
  std::vector<std::string> in_use;
  for (const auto& [id, live] : running::snapshot()) {
    in_use.push_back(live.source);
    in_use.insert(in_use.end(), live.dests.begin(), live.dests.end());
  }
  // Compared without regard to letter case, since many cards ignore it. At worst, an eject is
  // refused that could have gone ahead.
  const std::string folded_mount = fold_case(mount), folded_given = fold_case(given);
  for (const auto& used : in_use) {
    const std::string f = fold_case(plain(used));
    // The last test covers a copy that uses a folder above the given path, such as a source
    // "/media/ann/CARD" when "/media/ann/CARD/DCIM" was given.
    bool on_it = path_within(f, folded_mount) || path_within(f, folded_given) || path_within(folded_given, f);
    // Catches another partition of the same drive, whose path has nothing in common with this one;
    // the eject would unmount that one too.
    if (!on_it && known_disk) on_it = source.volume_info(used).device == volume.device;
    if (on_it) return std::unexpected(std::string("This card is being copied. Stop that first, or wait for it to finish, then eject."));
  }

  if (mount == "/" || !under_root_folders(source, mount) || platform::is_system_volume(mount))
    return std::unexpected(std::string(
        "Only a card or drive mounted for removable media (under /media, /run/media or /mnt) can be ejected here."));
  if (known_disk) {
    // An eject takes the whole drive, so being a separate partition isn't enough: the drive must
    // hold neither the root file system nor the records.
    std::vector<fs::path> keep{"/"};
    if (records_folder) keep.push_back(*records_folder);
    for (const auto& k : keep)
      if (source.volume_info(k).device == volume.device)
        return std::unexpected(std::string(
            "This drive also holds this computer's own system or Quenwick's offload records, so it isn't ejected."));
  }
  // Looked up only now, because the source's eject needs the mounted device, and the card may have
  // gone since the first questions.
  auto mounted = source.mounted_at(mount);
  if (!mounted) return std::unexpected(std::string("The card couldn't be ejected: it isn't mounted any more."));
  if (auto done = source.eject(*mounted); !done) {
    if (done.error().unreachable) return std::unexpected(std::string(kNoDiskServiceToEject));
    return std::unexpected(fmt::format("The card couldn't be ejected: {}", done.error().text));
  }
  return {};
}

// ---- USB link notes ----

namespace {

struct UsbCache {
  std::mutex lock;
  // The time of the last sweep and what it found; empty until the first sweep and after
  // forget_usb_sweep.
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::set<std::string>>> sweep;
};

UsbCache& CACHE() {
  static UsbCache c;
  return c;
}

// A USB device's "speed" in Mb/s ("1.5", "12", "480", "5000", ...).
std::optional<double> usb_speed(const fs::path& dir) {
  std::string text = file_text(dir / "speed");
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod leaves the end at the start when it finds no number, so a text such as "unknown" gives
  // nothing instead of 0.
  if (end == text.c_str()) return std::nullopt;
  return v;
}

}  // namespace

// Collects the "major:minor" numbers of block devices on a USB link of at most 480 Mb/s. Plain
// devices are judged by the folders above them in sysfs, stacked ones afterwards by their members.
std::set<std::string> slow_usb_block_devices(const fs::path& sys_root) {
  std::set<std::string> slow;
  std::map<std::string, std::string> dev_of;  // block name -> "major:minor"
  std::vector<std::pair<std::string, std::vector<std::string>>> stacked;  // dm, md: their members
  std::error_code ec;
  // The walk below uses resolved paths, so the root must be resolved as well, or the walk wouldn't
  // recognise it and would go on above it.
  const fs::path root = fs::weakly_canonical(sys_root, ec);
  const fs::path block = sys_root / "class/block";
  for (fs::directory_iterator it(block, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string dev = file_text(it->path() / "dev");
    if (dev.empty()) continue;
    dev_of[name] = dev;
    std::error_code ec2;
    std::vector<std::string> members;
    // A device without a "slaves" folder sets ec2, and the loop doesn't run. That is the normal
    // case, not a failure.
    for (fs::directory_iterator s(it->path() / "slaves", ec2); !ec2 && s != fs::directory_iterator(); s.increment(ec2))
      members.push_back(s->path().filename().string());
    if (!members.empty()) {
      stacked.emplace_back(name, std::move(members));
      // A stacked device has no USB link of its own to find, so it waits for its members' results.
      continue;
    }
    fs::path dir = fs::canonical(it->path(), ec2);
    if (ec2) continue;
    // Climbs from the block device through its parents. One slow link on the way is enough, so a
    // disk behind a slow hub counts too, and a partition passes through its disk's folder and gets
    // the same result.
    for (; !dir.empty() && dir != root && dir != dir.parent_path(); dir = dir.parent_path()) {
      // The limit is included: "480" is slow, "5000" isn't. Folders without a "speed" file are
      // passed over.
      if (auto speed = usb_speed(dir); speed && *speed <= 480) {
        slow.insert(dev);
        break;
      }
    }
  }
  // A mapped or RAID device is as slow as its slowest member; stacks of them settle in a few rounds.
  for (int round = 0; round < 4; ++round) {
    // Each round settles at least one more level, whatever the order of the list, so stacks up to
    // four levels deep come out right.
    for (const auto& [name, members] : stacked)
      for (const auto& m : members)
        if (dev_of.contains(m) && slow.contains(dev_of[m])) slow.insert(dev_of[name]);
  }
  return slow;
}

std::set<std::string> slow_usb_disks(VolumeSource& source) {
  {
    std::lock_guard g(CACHE().lock);
    if (CACHE().sweep) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - CACHE().sweep->first);
      // The age is in whole seconds, so a sweep serves until it is 15 seconds old. The cache
      // doesn't know which source filled it; after a change of source, forget_usb_sweep is needed
      // for a fresh answer.
      if (age.count() <= 14) return CACHE().sweep->second;
    }
  }
  // The sweep runs without the lock, so other threads can still read the cache. Two threads may
  // sweep at the same time, and the later store then stays.
  auto fresh = source.sweep_slow_usb();
  std::lock_guard g(CACHE().lock);
  CACHE().sweep.emplace(std::chrono::steady_clock::now(), fresh);
  return fresh;
}

void forget_usb_sweep() {
  std::lock_guard g(CACHE().lock);
  CACHE().sweep.reset();
}

std::optional<std::string> slow_link_note(VolumeSource& source, const fs::path& path) {
  auto keys = source.link_keys(path);
  // Without keys nothing could match, so the sweep is spared.
  if (keys.empty()) return std::nullopt;
  auto slow = slow_usb_disks(source);
  // The keys name the partition and its whole disk; either one being slow is enough for the note.
  for (const auto& k : keys)
    if (slow.contains(k)) return std::string(kSlowLinkNote);
  return std::nullopt;
}

}  // namespace quenwick_lib::offload_cmd
