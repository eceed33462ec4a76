// File-system access of the offload engine: one interface, `Io`, through which the engine, the
// journal and the ASC MHL writer reach every file, and the records it hands out (`Entry` for a
// listed file or link, `VolumeInfo` for the volume and physical drive behind a path).
//
// `RealIo` (real_io.hpp) is the implementation over the real file system; tests swap in others
// (testing/fault_io.hpp injects faults no real device here can make). An `Io` never replaces an
// existing file except through `write_small`, whose target is the caller's own small file, and
// never follows a link found inside a listing.
//
// File names on Linux are bytes. An `Entry` gives the exact bytes of its relative path through
// `raw()` for reaching the file, and a text form in `rel` for records; the two differ only for
// names that are not UTF-8, and `name_problems` says which entries can't be recorded exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenwick_base/page_buffer.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_offload::io {

using Path = std::filesystem::path;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The suffix of a file that is still being written: "report.html" is written as
// "report.html.quenwick-part" first, and copies keep this name until they are verified.
inline constexpr std::string_view kPartSuffix = ".quenwick-part";

// The longest file name (in bytes) that the destination file systems take: 255 on ext4, XFS,
// Btrfs, FAT and exFAT alike.
inline constexpr std::size_t kMaxNameBytes = 255;

// The name a file has while it is written: the name followed by `kPartSuffix`, or, when that
// would pass `kMaxNameBytes`, the name cut at a character boundary, "~", the xxh64 of the whole
// name and the suffix. A name that fits the drive never gets a part name that doesn't, and one
// name always gets the same part name, so that a killed run's leftovers are found again.
std::string part_name(std::string_view name);
// The path with its last component turned into its part name.
Path part_path(std::string_view path);

// ---- Errors ----------------------------------------------------------------------------------

enum class ErrorKind : std::uint8_t {
  not_found,          // ENOENT
  permission_denied,  // EACCES, EPERM
  already_exists,     // EEXIST
  not_a_directory,    // ENOTDIR
  is_a_directory,     // EISDIR
  storage_full,       // ENOSPC, EDQUOT
  read_only,          // EROFS
  invalid_input,      // EINVAL, a name holding a NUL byte, text that is not UTF-8
  unsupported,        // EOPNOTSUPP, ENOSYS
  timed_out,          // a volume that did not answer in time
  write_zero,         // a write that took no bytes
  other,
};

// An I/O error: its kind, the system's error number (0 when it did not come from the system) and
// the text for the user. A system error's text is the system's description followed by
// " (os error N)", e.g. "No such file or directory (os error 2)".
struct Error {
  ErrorKind kind = ErrorKind::other;
  int os_code = 0;
  std::string text;

  static Error from_errno(int code);
  static Error make(ErrorKind kind, std::string text) { return Error{kind, 0, std::move(text)}; }
};

ErrorKind kind_of_errno(int code);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// ---- Records ---------------------------------------------------------------------------------

enum class EntryKind : std::uint8_t { file, link };

// A name's exact bytes where they differ from its text, and nothing where they don't: one pointer
// wide, so that a card of many files pays almost nothing for the few names that aren't text.
class RawName {
 public:
  RawName() = default;
  RawName(std::string bytes) { *this = std::move(bytes); }
  RawName(const char* bytes) : RawName(std::string(bytes)) {}
  RawName(const RawName& o) : bytes_(o.bytes_ ? std::make_unique<std::string>(*o.bytes_) : nullptr) {}
  RawName(RawName&&) noexcept = default;
  RawName& operator=(const RawName& o) {
    if (this != &o) bytes_ = o.bytes_ ? std::make_unique<std::string>(*o.bytes_) : nullptr;
    return *this;
  }
  RawName& operator=(RawName&&) noexcept = default;
  RawName& operator=(std::string bytes) {
    bytes_ = bytes.empty() ? nullptr : std::make_unique<std::string>(std::move(bytes));
    return *this;
  }
  bool empty() const { return !bytes_; }
  // The bytes; empty when there are none.
  const std::string& str() const {
    static const std::string none;
    return bytes_ ? *bytes_ : none;
  }

 private:
  std::unique_ptr<std::string> bytes_;
};

// One file or link of a listing (folders are never entries).
//
// JSON: exactly "rel", "size", "mtime_s", "mtime_ns", "kind" in this order (snake_case keys),
// "kind" "file" or "link". `raw_rel` is not written; an entry read back has the text as its bytes.
struct Entry {
  std::string rel;           // relative path as text, "/" between components, U+FFFD for bad bytes
  std::uint64_t size = 0;    // bytes; 0 for a link
  std::int64_t mtime_s = 0;  // whole seconds since 1970, rounded towards minus infinity
  std::uint32_t mtime_ns = 0;  // 0..999,999,999, counted forwards from mtime_s
  EntryKind kind = EntryKind::file;
  // The exact name bytes, "/" between components, when they differ from `rel` (a name that isn't
  // UTF-8); empty otherwise, so that a card of many files holds each path once. Read it through
  // `raw()`.
  RawName raw_rel;

  // The exact name bytes: use this to reach the file.
  const std::string& raw() const { return raw_rel.empty() ? rel : raw_rel.str(); }
  bool operator==(const Entry& o) const {
    return rel == o.rel && size == o.size && mtime_s == o.mtime_s && mtime_ns == o.mtime_ns && kind == o.kind &&
           raw() == o.raw();
  }
};
// JSON: the text and the facts under their own names, the exact bytes left out; read, the bytes
// are the text.
QW_RECORD_SNAKE(Entry, rel, size, mtime_s, mtime_ns, kind)

// What is known about the volume and the physical drive that hold a path.
//
// JSON: "device", "physical", "network", "fsType" always ("device" and "fsType" null when
// absent), then "mount", "volumeId" and "disks" only when present. Reading requires "physical"
// and "network"; the others may be missing or null (records written before "disks" read as
// volumes on the disks their "device" names).
struct VolumeInfo {
  // The physical drive: "disk:" and its stable name for a whole disk (every partition, and a
  // dm-crypt, LVM or loop volume on it, gives the same text; a volume spanning several disks
  // joins their texts with "+"); "net:" and the mounted-from name for a network share;
  // "dev:MAJOR:MINOR" when the drive behind the volume can't be told (ZFS, overlay, FUSE
  // volumes: such a volume never counts as a separate copy); absent for a volume that lives in
  // memory (tmpfs), which is never a copy. Equal texts mean one drive.
  std::optional<std::string> device;
  bool physical = false;  // `device` names physical disks
  bool network = false;   // the file system is a network file system
  std::optional<std::string> fs_type;    // "ext4", "vfat", "exfat", "cifs", "nfs4", ...
  std::optional<std::string> mount;      // the folder the volume is mounted on
  std::optional<std::string> volume_id;  // "uuid:" + file-system UUID, or "net:" + mounted-from name
  // The member disks ("disk:" texts, sorted) of a volume that spans more than one (LVM, md, a
  // device-mapper volume over several disks); absent for a volume on one disk.
  std::optional<std::vector<std::string>> disks;

  // The largest file the volume can take: 4,294,967,295 bytes on FAT ("fat", "vfat", "msdos",
  // "fat32", any case); nothing (no limit) for every other type and an unknown one.
  std::optional<std::uint64_t> max_file_size() const;

  bool operator==(const VolumeInfo&) const = default;
};
QW_RECORD(VolumeInfo, device, physical, network, fs_type, mount, volume_id, disks)
QW_OMITTED(VolumeInfo, mount, volume_id, disks)

// The physical disks the volume stands on: `disks` when present, else the "disk:" texts that
// `device` joins with "+". Empty when no physical disk is known (memory, network, a device that
// can't be told, or a volume whose `physical` is false): such a volume is never a separate copy.
std::vector<std::string> member_disks(const VolumeInfo& volume);

// Whether two destinations are on separate drives, so that each may count as its own copy: both
// volumes stand on known physical disks, and they share none of them (a volume spanning several
// disks shares a drive with a volume on any one of them). The one answer for the outcome's
// judgement and for every caller that asks whether two folders are separate copies.
bool separate_drives(const VolumeInfo& a, const VolumeInfo& b);

// Whether two volumes may be on one drive: the same `device` text, or a member disk in common.
// Volumes whose drive can't be told are never said to share one (they just don't count).
bool shares_a_drive(const VolumeInfo& a, const VolumeInfo& b);

// ---- Open files ------------------------------------------------------------------------------

// A buffer whose address and size suit reads that bypass the system's cache (O_DIRECT needs both
// aligned to the device's block size). Zero-filled. Use it for every chunk that is read with
// `ReadFile::read_chunk`; an unaligned buffer still works but costs a copy.
using AlignedBuffer = quenwick_base::PageBuffer;

// A file open for reading. Owned by whoever opened it; may move between threads, used by one.
class ReadFile {
 public:
  virtual ~ReadFile() = default;
  // Reads the next bytes into the buffer with one system read: the count read, 0 at the end of
  // the file. Fewer bytes than the buffer holds may come back before the end.
  virtual Result<std::size_t> read_chunk(std::span<std::uint8_t> buffer) = 0;
  // Reads the next bytes into the buffers in turn, each filled before the next, with one system
  // read where the file allows it, so that the drive has all of it asked for at once: the count
  // read in all, 0 at the end of the file. Fewer bytes than the buffers hold may come back before
  // the end. Where a file says nothing else, only the first buffer is read into.
  virtual Result<std::size_t> read_chunks(std::span<const std::span<std::uint8_t>> buffers) {
    return buffers.empty() ? Result<std::size_t>(0) : read_chunk(buffers.front());
  }
  // True while every read of this file so far bypassed the system's file cache (the data came
  // from the drive, not from memory). Ask after the last read: a file system may refuse the
  // bypass part way, and then the answer turns false.
  virtual bool bypasses_cache() const = 0;
};

// A file open for writing, created new. Closing it (destroying the handle) does not sync.
class WriteFile {
 public:
  virtual ~WriteFile() = default;
  // Writes every byte, repeating system writes; a write that takes nothing fails (write_zero).
  virtual Status write_all(ByteView bytes) = 0;
  // Forces the file's data and metadata to stable storage (fsync, which makes the drive flush its
  // write cache).
  virtual Status sync() = 0;
  // Sets only the modification time, to 1970 + seconds + nanoseconds. A time at or before
  // 1601-01-01T00:00:00Z is not applied and counts as success.
  virtual Status set_mtime(std::int64_t seconds, std::uint32_t nanoseconds) = 0;
  // Hands what was written to the drive without waiting for it, for a file made durable later by
  // its drive's `DriveSync`. Where a file says nothing else, this does nothing.
  virtual void start_writeback() {}
};

// A drive held open, so that every file written to its file system since it was opened can be
// made durable with one call instead of each with its own sync.
class DriveSync {
 public:
  virtual ~DriveSync() = default;
  // Writes out every file of the drive's file system and waits until their data and metadata are
  // on the drive, as each file's own `sync` would. Fails when the writing out of any of them
  // failed since the drive was opened; which file it was, only the file's own `sync` can tell.
  // The drive's write cache is left to `Io::full_flush`.
  virtual Status sync_all() = 0;
};

// A small file being written in blocks, for `Io::write_small_streamed`: nothing counts until
// `commit`, which makes the file whole as `write_small` does. Destroying it uncommitted leaves the
// target as it was.
class StreamedWrite {
 public:
  virtual ~StreamedWrite() = default;
  virtual Status write(ByteView bytes) = 0;
  virtual Status commit() = 0;
};

// A folder held open, so that renames within it reach it without walking its path every time.
// Owned by whoever opened it; used by one thread at a time.
class Folder {
 public:
  virtual ~Folder() = default;
  // `Io::rename_noreplace_unsynced` of one name in this folder to another in it.
  virtual Status rename_noreplace_unsynced(std::string_view from, std::string_view to) = 0;
};

// How `append_sync` treats a file whose last line was torn.
enum class AppendMode : std::uint8_t {
  plain,       // the bytes go right after whatever the file holds
  line_start,  // a non-empty file that does not end in a line feed gets one first
};

// ---- The interface ---------------------------------------------------------------------------

// All file access of the engine. Implementations must be safe to call from many threads at once.
// Every operation stands alone; none keeps a file open beyond the call except the handles.
class Io {
 public:
  virtual ~Io() = default;

  // Every file and link below the root, sorted by `rel` as bytes (then by `raw()`). The root
  // may be a link to a folder; links inside are recorded, never followed. Pipes, sockets and
  // devices are skipped. A folder or entry that can't be read fails the whole listing with
  // `unreadable`, except inside OS clutter (see card::is_os_junk), where it is skipped.
  virtual Result<std::vector<Entry>> list(const Path& root) = 0;
  // `list`, also giving the `rel` of every pipe, socket and device it leaves out, sorted. Where an
  // `Io` says nothing else, it is `list` and nothing is said to be left out.
  virtual Result<std::vector<Entry>> list_noting_others(const Path& root, std::vector<std::string>& others) {
    others.clear();
    return list(root);
  }
  // `list`, its result made room for `expected` entries at once: a listing of about as many
  // entries as an earlier one then never holds its entries twice while it grows. Where an `Io`
  // says nothing else, it is `list`.
  virtual Result<std::vector<Entry>> list_expecting(const Path& root, std::size_t expected) {
    (void)expected;
    return list(root);
  }
  // Opens a file for reading past the system's cache where the file system allows it.
  virtual Result<std::unique_ptr<ReadFile>> open_read(const Path& file) = 0;
  // Creates a new file for writing (0666 less the umask); fails with already_exists when anything
  // is at the path, and never follows a link there.
  virtual Result<std::unique_ptr<WriteFile>> create_new(const Path& file) = 0;
  // Forces the file's data onto the medium.
  virtual Status full_flush(const Path& file) = 0;
  // True where a written file's own `sync` puts its data on the medium as surely as `full_flush`
  // does (both are the same call on this system), so that a copy may be read back once its own
  // sync has returned. False unless an `Io` says so: its copies are then read back only after
  // their drive's flush.
  virtual bool syncs_reach_medium() const { return false; }
  // The drive of the folder, for copies made durable all together (`DriveSync`) instead of each by
  // its own sync. Nothing where an `Io` says nothing else, or where one call can't do that for the
  // folder's file system (a network or FUSE one, whose server keeps its own order, or memory,
  // where a file's own sync costs nothing): every copy is then synced by itself.
  virtual std::unique_ptr<DriveSync> open_drive_sync(const Path& folder) {
    (void)folder;
    return nullptr;
  }
  // Renames `from` to `to`, never replacing anything at `to` (already_exists then, both files
  // unchanged); then syncs the folder of `to`.
  virtual Status rename_noreplace(const Path& from, const Path& to) = 0;
  // Like `rename_noreplace`, but leaves the folder of `to` unsynced: the caller syncs each folder
  // it renamed into with `sync_folder` (once for many renames) before anything counts on the new
  // names. Where a file system can't tell the two apart, this is `rename_noreplace` itself.
  virtual Status rename_noreplace_unsynced(const Path& from, const Path& to) { return rename_noreplace(from, to); }
  // The folder held open for renames within it. Where an `Io` says nothing else, its renames are
  // `rename_noreplace_unsynced` of the whole paths.
  virtual Result<std::unique_ptr<Folder>> open_folder(const Path& folder);
  // Forces the folder's entries (the names made, renamed or removed in it) onto the medium; a
  // failure is not reported, as for the folder sync after `rename_noreplace`.
  virtual void sync_folder(const Path& folder) { (void)folder; }
  virtual Status remove_file(const Path& file) = 0;
  // Creates the folder and its missing parents (0777 less the umask); an existing folder is fine.
  virtual Status create_dir_all(const Path& folder) = 0;
  // Size of the path itself (links not followed); absent when nothing is there.
  virtual Result<std::optional<std::uint64_t>> file_size(const Path& path) = 0;
  // Size, modification time and kind of the path itself (links not followed) as an `Entry` with
  // empty `rel`; absent when nothing is there. A folder gives kind file and its own size.
  virtual Result<std::optional<Entry>> stat(const Path& path) = 0;
  // Replaces the file's contents safely: the bytes go to "<path>.quenwick-part" (a stale one is
  // removed first), are synced, and the part file is renamed over the path; the folder is synced.
  // On failure the target keeps its old contents and the part file may stay.
  // This is not the program's general atomic write (quenwick_base::write_atomic), on purpose: its
  // temporary carries the engine's part name, which the engine's own clean-up and listings know,
  // and it runs on destination drives through this seam, where the fault-injecting side tests it.
  virtual Status write_small(const Path& file, ByteView bytes) = 0;
  // `write_small` with the bytes given in blocks, so that a large text never has to be held whole.
  // Where an `Io` says nothing else, the blocks are gathered and `commit` is `write_small`.
  virtual Result<std::unique_ptr<StreamedWrite>> write_small_streamed(const Path& file);
  // The whole file.
  virtual Result<Bytes> read_small(const Path& file) = 0;
  // `read_small` in blocks: the file open for reading through the system's cache, as a small file
  // of the engine's own is read. Where an `Io` says nothing else, the blocks come from
  // `read_small`.
  virtual Result<std::unique_ptr<ReadFile>> read_small_streamed(const Path& file);
  // Appends the bytes in one write and syncs; creates the file when missing.
  virtual Status append_sync(const Path& file, ByteView bytes, AppendMode mode) = 0;
  // The folder's entry names as text, unsorted; a missing folder gives an empty list.
  virtual Result<std::vector<std::string>> list_dir(const Path& folder) = 0;
  // Never fails and never hangs on a dying drive; what can't be told stays absent.
  virtual VolumeInfo volume_info(const Path& path) = 0;
  // Bytes free for unprivileged users on the volume of the path (or of its nearest existing
  // ancestor); absent when it can't be told.
  virtual std::optional<std::uint64_t> free_space(const Path& path) = 0;
  // The device number of the file system that holds the path (links followed); absent when the
  // path can't be examined. A drive unmounted under a folder that stays behind changes it, so the
  // engine compares it before writing and before renaming.
  virtual std::optional<std::uint64_t> device_of(const Path& path) = 0;
  // `device_of` of each path, in order, asked at one moment: where the system tells whether its
  // mount table changed, one look at it answers for all of them.
  virtual std::vector<std::optional<std::uint64_t>> devices_of(std::span<const Path* const> paths) {
    std::vector<std::optional<std::uint64_t>> out;
    out.reserve(paths.size());
    for (const Path* p : paths) out.push_back(device_of(*p));
    return out;
  }
};

// ---- Helpers ---------------------------------------------------------------------------------

// The path as text for messages and records, bad bytes replaced by U+FFFD.
std::string display(const Path& path);

// The `rel` text of a path under the root ("" for the root itself); nothing when the path does
// not lie under the root.
std::optional<std::string> to_rel(const Path& root, const Path& path);

// The error that `list` reports for a path it can't read: "<rel>: <error text>", or for the root
// itself refused by permissions a text that tells the user what to do.
Error unreadable(const Path& root, const Path& path, const Error& error);

// The folder joined with a relative path given with "/" between components. No piece is cleaned:
// use it with `raw()` of a fresh listing, or with a text that passed `is_safe_rel`.
Path join_rel(const Path& folder, std::string_view rel);
// `join_rel` as the path's text, for a path that may never be needed as a `Path`.
std::string join_rel_text(const Path& folder, std::string_view rel);

// Fails when a folder on the way from `root` down to `rel` ("/" between components) is a
// symbolic link, which would take whatever is made below it out of the destination: a link
// planted at "DCIM", "ascmhl" or the report folder never carries copies, records or reports
// elsewhere. The last component is a folder too; components not there yet are fine (they are
// made as real folders), and so is the root itself, which the user chose. The error names the
// link (invalid_input); an error of the drive while looking is passed on.
Status no_link_below(Io& io, const Path& root, std::string_view rel);

// True for a relative path read from a file (journal, card record, MHL list) that may be joined
// onto a folder: not empty, not absolute, and no empty, ".", ".." or NUL-holding component.
bool is_safe_rel(std::string_view rel);

// Why a listed name can't be recorded exactly, for each entry that has a problem (index into the
// listing, text for the user): names that are not UTF-8, names holding a control character that
// the ASC MHL records can't hold, and names whose text collides with another entry's. The engine
// fails such a file on every destination, so a card is never judged safe with it missing.
std::vector<std::pair<std::size_t, std::string>> name_problems(std::span<const Entry> listing);

}  // namespace quenwick_offload::io

// A path is written as its text (bytes that are not UTF-8 replaced) and read from a string.
template <>
struct quenwick_json::Codec<std::filesystem::path> {
  static Decoded<std::filesystem::path> read(const Json& v);
  static Json write(const std::filesystem::path& v);
};

template <>
struct quenwick_json::Codec<quenwick_offload::io::EntryKind> {
  static std::string_view name(quenwick_offload::io::EntryKind v) {
    return v == quenwick_offload::io::EntryKind::file ? "file" : "link";
  }
  static Decoded<quenwick_offload::io::EntryKind> read(const Json& v);
  static Json write(quenwick_offload::io::EntryKind v) { return name(v); }
  template <class W>
  static void put(W& w, quenwick_offload::io::EntryKind v) { w.string(name(v)); }
};

// Records, read and written as such; only reading is their own (an entry's bytes, the text for
// "not an object").
template <>
struct quenwick_json::Codec<quenwick_offload::io::Entry> {
  static Decoded<quenwick_offload::io::Entry> read(const Json& v);
  static Json write(const quenwick_offload::io::Entry& v) { return write_record(v); }
  template <class W>
  static void put(W& w, const quenwick_offload::io::Entry& v) { put_record(w, v); }
};

template <>
struct quenwick_json::Codec<quenwick_offload::io::VolumeInfo> {
  static Decoded<quenwick_offload::io::VolumeInfo> read(const Json& v);
  static Json write(const quenwick_offload::io::VolumeInfo& v) { return write_record(v); }
  template <class W>
  static void put(W& w, const quenwick_offload::io::VolumeInfo& v) { put_record(w, v); }
};
