/*
 * Sits in front of an inner `Io` and makes chosen calls fail, stop short or answer falsely, so
 * that a test can stage drive trouble. Set-up methods store rules, unplugged folders and false
 * answers under one mutex. Calls by path, save opening a drive sync, first go through `enter`,
 * which logs the call, runs hooks and decides whether it fails. Opened files come back wrapped in
 * handles that go through `enter` again for their reads and writes, and ask `take` for faults tied
 * to a byte position. The handles hold a reference to the `FaultIo`, so it must outlive them.
 */
#include "fault_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quenwick_offload::testing {

namespace {

io::Error enoent() { return io::Error::from_errno(ENOENT); }

}  // namespace

io::Error eio() { return io::Error::from_errno(EIO); }
io::Error enospc() { return io::Error::from_errno(ENOSPC); }
io::Error eacces() { return io::Error::from_errno(EACCES); }

std::string_view op_name(Op op) {
  // Indexed by the value of `Op`, so the names must stand in the order in which `Op` declares
  // them; a value without a name here would read past the array.
  static constexpr std::string_view names[] = {
      "list",      "open_read",      "read_chunk",  "create_new",  "write_all",  "sync",      "set_mtime",
      "full_flush", "rename_noreplace", "remove_file", "create_dir_all", "file_size", "write_small", "read_small",
      "append_sync", "list_dir",       "volume_info", "free_space",  "device_of", "stat",
      "sync_folder", "drive_sync"};
  return names[static_cast<std::size_t>(op)];
}

// Compares whole path components, not text: `/mnt/card2` is not below `/mnt/card`, while
// `/mnt/card/a` is. A path counts as below itself, so a rule can name a single file or a whole
// folder, and an empty `folder` matches every path.
bool is_below(const io::Path& path, const io::Path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *f != *p) return false;
    ++p;
  }
  return true;
}

// ---- Handles -----------------------------------------------------------------------------------

class FaultRead final : public io::ReadFile {
 public:
  FaultRead(FaultIo& io, io::Path path, std::unique_ptr<io::ReadFile> inner, bool cached)
      : io_(io), path_(std::move(path)), inner_(std::move(inner)), cached_(cached) {}

  // Each limit can only shrink `want`, which stays the front part of `buffer`, so several rules
  // can hold at once and the nearest one wins. Position rules are first looked at without being
  // spent, and count down only in the read where they take effect.
  io::Result<std::size_t> read_chunk(std::span<std::uint8_t> buffer) override {
    if (auto e = io_.enter(Op::read_chunk, path_)) return std::unexpected(*e);
    std::span<std::uint8_t> want = buffer;
    // At least one byte is asked for even with a limit of 0, since a read of 0 bytes would pass
    // for the end of the file.
    if (auto r = io_.take(FaultIo::Kind::short_read, path_, false))
      want = want.first(std::min<std::size_t>(want.size(), std::max<std::uint64_t>(r->number, 1)));
    // With the end set at 100 and 64-byte reads, the first read gives 64 bytes, the second is cut
    // to 36, and the third returns 0 and uses up one of the rule's times. Once the rule is spent,
    // the next read goes on from byte 100.
    if (auto r = io_.take(FaultIo::Kind::end_early, path_, false)) {
      if (offset_ >= r->number) {
        io_.take(FaultIo::Kind::end_early, path_);
        return 0;
      }
      want = want.first(std::min<std::uint64_t>(want.size(), r->number - offset_));
    }
    // Works like the early end, but with the rule's error: the bytes before the position are
    // delivered intact, and the read that starts there fails. If both rules name the same byte,
    // the early end answers first.
    if (auto r = io_.take(FaultIo::Kind::read_at, path_, false)) {
      if (offset_ >= r->number) {
        io_.take(FaultIo::Kind::read_at, path_);
        return std::unexpected(*r->error);
      }
      want = want.first(std::min<std::uint64_t>(want.size(), r->number - offset_));
    }
    auto n = inner_->read_chunk(want);
    if (!n) return n;
    if (auto r = io_.take(FaultIo::Kind::corrupt, path_, false)) {
      // The byte must lie in what was actually read. For byte 70, with 64 bytes read before and 64
      // now, `buffer[6]` has all its bits flipped, so it is sure to differ; the file itself stays
      // as it was.
      if (r->number >= offset_ && r->number < offset_ + *n) {
        io_.take(FaultIo::Kind::corrupt, path_);
        buffer[r->number - offset_] = static_cast<std::uint8_t>(~buffer[r->number - offset_]);
      }
    }
    offset_ += *n;
    return n;
  }

  bool bypasses_cache() const override { return !cached_ && inner_->bypasses_cache(); }

 private:
  FaultIo& io_;
  io::Path path_;
  std::unique_ptr<io::ReadFile> inner_;
  bool cached_;
  // Bytes delivered through this handle so far. Rules count from the start of the file, so this
  // must grow by what was read, not by what was asked for; each newly opened handle starts again
  // at 0.
  std::uint64_t offset_ = 0;
};

class FaultWrite final : public io::WriteFile {
 public:
  FaultWrite(FaultIo& io, io::Path path, std::unique_ptr<io::WriteFile> inner)
      : io_(io), path_(std::move(path)), inner_(std::move(inner)) {}

  io::Status write_all(io::ByteView bytes) override {
    if (auto e = io_.enter(Op::write_all, path_)) return std::unexpected(*e);
    // Fails only a write that would go past the position. With the rule at 100 and 64 bytes
    // already written, a 36-byte write passes, while a 64-byte one leaves its first 36 bytes in
    // the file and then fails, as on a drive that fills up midway.
    if (auto r = io_.take(FaultIo::Kind::write_at, path_, false); r && offset_ + bytes.size() > r->number) {
      io_.take(FaultIo::Kind::write_at, path_);
      const std::size_t keep = offset_ < r->number ? static_cast<std::size_t>(r->number - offset_) : 0;
      if (keep > 0) {
        if (auto w = inner_->write_all(bytes.first(keep)); !w) return w;
        offset_ += keep;
      }
      return std::unexpected(*r->error);
    }
    auto w = inner_->write_all(bytes);
    // A write that failed in the inner file doesn't move the offset.
    if (w) offset_ += bytes.size();
    return w;
  }

  io::Status sync() override {
    if (auto e = io_.enter(Op::sync, path_)) return std::unexpected(*e);
    return inner_->sync();
  }

  io::Status set_mtime(std::int64_t s, std::uint32_t ns) override {
    if (auto e = io_.enter(Op::set_mtime, path_)) return std::unexpected(*e);
    return inner_->set_mtime(s, ns);
  }

  // Has no `Op` of its own, so it is neither logged nor made to fail, even below an unplugged
  // folder.
  void start_writeback() override { inner_->start_writeback(); }

 private:
  FaultIo& io_;
  io::Path path_;
  std::unique_ptr<io::WriteFile> inner_;
  std::uint64_t offset_ = 0;
};

class FaultDriveSync final : public io::DriveSync {
 public:
  FaultDriveSync(FaultIo& io, io::Path folder, std::unique_ptr<io::DriveSync> inner)
      : io_(io), folder_(std::move(folder)), inner_(std::move(inner)) {}

  io::Status sync_all() override {
    if (auto e = io_.enter(Op::drive_sync, folder_)) return std::unexpected(*e);
    return inner_->sync_all();
  }

 private:
  FaultIo& io_;
  io::Path folder_;
  std::unique_ptr<io::DriveSync> inner_;
};

// ---- Set-up ------------------------------------------------------------------------------------

void FaultIo::fail(Op op, const io::Path& path, io::Error error, int times, int skip) {
  std::lock_guard lock(mutex_);
  // `skip` matching calls pass before `times` of them fail: with `skip` 2 and `times` 1, only the
  // third call fails. A negative `times` never runs out.
  rules_.push_back(Rule{Kind::fail, op, path, std::move(error), 0, {}, times, skip});
}

void FaultIo::fail_read_at(const io::Path& file, std::uint64_t byte, io::Error error, int times) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{Kind::read_at, Op::read_chunk, file, std::move(error), byte, {}, times, 0});
}

void FaultIo::short_reads(const io::Path& file, std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{Kind::short_read, Op::read_chunk, file, std::nullopt, max_bytes, {}, -1, 0});
}

void FaultIo::end_early(const io::Path& file, std::uint64_t bytes, int times) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{Kind::end_early, Op::read_chunk, file, std::nullopt, bytes, {}, times, 0});
}

void FaultIo::corrupt_read(const io::Path& file, std::uint64_t byte, int times) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{Kind::corrupt, Op::read_chunk, file, std::nullopt, byte, {}, times, 0});
}

void FaultIo::fail_write_at(const io::Path& file, std::uint64_t byte, io::Error error, int times) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{Kind::write_at, Op::write_all, file, std::move(error), byte, {}, times, 0});
}

void FaultIo::cache_not_bypassed(const io::Path& path) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{Kind::cached, Op::open_read, path, std::nullopt, 0, {}, -1, 0});
}

void FaultIo::appear_before_rename(const io::Path& to, std::string content) {
  std::lock_guard lock(mutex_);
  // Applies once, so a second try at the same rename meets no new file from this rule.
  rules_.push_back(Rule{Kind::appear, Op::rename_noreplace, to, std::nullopt, 0, std::move(content), 1, 0});
}

void FaultIo::unplug(const io::Path& folder) {
  std::lock_guard lock(mutex_);
  unplugged_.push_back(folder);
}

void FaultIo::replug(const io::Path& folder) {
  std::lock_guard lock(mutex_);
  // Removes every entry equal to `folder`, so one replug undoes repeated unplugs. A folder
  // unplugged higher up still keeps those below it away.
  std::erase(unplugged_, folder);
}

void FaultIo::change_device(const io::Path& folder, std::uint64_t device) {
  std::lock_guard lock(mutex_);
  devices_.emplace_back(folder, device);
}

void FaultIo::set_volume(const io::Path& folder, io::VolumeInfo volume) {
  std::lock_guard lock(mutex_);
  volumes_.emplace_back(folder, std::move(volume));
}

void FaultIo::set_free_space(const io::Path& folder, std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  free_.emplace_back(folder, bytes);
}

void FaultIo::fake_size(const io::Path& file, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  sizes_.emplace_back(file, size);
}

void FaultIo::on(Op op, std::function<void(const io::Path&)> hook) {
  std::lock_guard lock(mutex_);
  hooks_.emplace(op, std::move(hook));
}

std::size_t FaultIo::count(Op op, const io::Path& path) const {
  std::lock_guard lock(mutex_);
  // Counts exact paths only, not what lies below them. Calls that were made to fail count too,
  // since `enter` logs them before deciding.
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c.first == op && c.second == path; }));
}

std::size_t FaultIo::count(Op op) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c.first == op; }));
}

std::vector<std::string> FaultIo::log() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [op, path] : calls_) out.push_back(std::string(op_name(op)) + " " + path.native());
  return out;
}

// ---- Machinery ---------------------------------------------------------------------------------

bool FaultIo::unplugged(const io::Path& path) const {
  // Takes no lock itself: the caller must hold `mutex_`.
  return std::any_of(unplugged_.begin(), unplugged_.end(), [&](const io::Path& f) { return is_below(path, f); });
}

// The caller must hold `mutex_`. Order decides, not depth: a value set for `/mnt` after one for
// `/mnt/a` also answers for `/mnt/a/x`.
template <class T>
std::optional<T> FaultIo::below(const std::vector<std::pair<io::Path, T>>& table, const io::Path& path) const {
  // The latest setting wins.
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (is_below(path, it->first)) return it->second;
  return std::nullopt;
}

// Finds the first live rule of this kind that covers the path. With `consume` false it only looks,
// leaving `times` and `skip` alone, so that a caller can check the rule's position before spending
// it.
std::optional<FaultIo::Rule> FaultIo::take(Kind kind, const io::Path& path, bool consume) {
  std::lock_guard lock(mutex_);
  for (auto& r : rules_) {
    if (r.kind != kind || r.times == 0 || !is_below(path, r.path)) continue;
    if (!consume) return r;
    if (r.skip > 0) {
      --r.skip;
      continue;
    }
    // Handed out as a copy, because the lock ends with this call and another thread may then add
    // to `rules_` and move its elements.
    Rule copy = r;
    if (r.times > 0) --r.times;
    return copy;
  }
  return std::nullopt;
}

// The gate for each faultable call: returns the error to fail with, or nothing to let the call go
// on. The call is logged first, so the log also shows calls that never reached the inner `Io`.
std::optional<io::Error> FaultIo::enter(Op op, const io::Path& path) {
  std::vector<std::function<void(const io::Path&)>> hooks;
  {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(op, path);
    for (auto [it, end] = hooks_.equal_range(op); it != end; ++it) hooks.push_back(it->second);
  }
  // Hooks run on copies with the mutex released, so a hook can call the set-up methods. What it
  // changes, such as unplugging a folder, already applies to this very call, as the checks come
  // afterwards.
  for (auto& h : hooks) h(path);
  std::lock_guard lock(mutex_);
  if (unplugged(path)) {
    // Calls on a file that is already open get an I/O error, while calls by name, and a drive
    // sync, find nothing there. Unplugging is checked before the rules, so these calls use up no
    // rule's `skip` or `times`.
    const bool open_file = op == Op::read_chunk || op == Op::write_all || op == Op::sync || op == Op::set_mtime;
    return open_file ? eio() : enoent();
  }
  for (auto& r : rules_) {
    if (r.kind != Kind::fail || r.op != op || r.times == 0 || !is_below(path, r.path)) continue;
    // A rule still skipping lets the search go on, so a later rule for the same call can make it
    // fail.
    if (r.skip > 0) {
      --r.skip;
      continue;
    }
    if (r.times > 0) --r.times;
    return r.error;
  }
  return std::nullopt;
}

// ---- Io ----------------------------------------------------------------------------------------

io::Result<std::vector<io::Entry>> FaultIo::list(const io::Path& root) {
  std::vector<std::string> others;
  // Goes through the other listing, so both are logged and failed as the one `Op::list`.
  return list_noting_others(root, others);
}

io::Result<std::vector<io::Entry>> FaultIo::list_noting_others(const io::Path& root, std::vector<std::string>& others) {
  // Emptied before the fault check, so a listing made to fail leaves no names from an earlier one.
  others.clear();
  if (auto e = enter(Op::list, root)) return std::unexpected(*e);
  auto entries = inner_.list_noting_others(root, others);
  if (!entries) return entries;
  std::lock_guard lock(mutex_);
  // Entries carry paths relative to `root`, so they are joined to it before the lookup. Only files
  // get a false size, and one set for a folder covers the files below it.
  for (auto& entry : *entries)
    if (auto size = below(sizes_, io::join_rel(root, entry.raw())); size && entry.kind == io::EntryKind::file)
      entry.size = *size;
  return entries;
}

io::Result<std::unique_ptr<io::ReadFile>> FaultIo::open_read(const io::Path& file) {
  if (auto e = enter(Op::open_read, file)) return std::unexpected(*e);
  auto inner = inner_.open_read(file);
  if (!inner) return std::unexpected(inner.error());
  // Settled at opening: a rule added later doesn't change handles that are already open.
  const bool cached = take(Kind::cached, file, false).has_value();
  return std::make_unique<FaultRead>(*this, file, std::move(*inner), cached);
}

io::Result<std::unique_ptr<io::WriteFile>> FaultIo::create_new(const io::Path& file) {
  // Checked before the inner call, so a creation made to fail leaves no file behind.
  if (auto e = enter(Op::create_new, file)) return std::unexpected(*e);
  auto inner = inner_.create_new(file);
  if (!inner) return std::unexpected(inner.error());
  return std::make_unique<FaultWrite>(*this, file, std::move(*inner));
}

io::Status FaultIo::full_flush(const io::Path& file) {
  if (auto e = enter(Op::full_flush, file)) return std::unexpected(*e);
  return inner_.full_flush(file);
}

std::unique_ptr<io::DriveSync> FaultIo::open_drive_sync(const io::Path& folder) {
  // Opening is not logged and can't be made to fail by a rule; only the returned handle's
  // `sync_all` is. The result is null when drive syncs are switched off here or the inner `Io`
  // offers none.
  if (!drive_sync_.load()) return nullptr;
  auto inner = inner_.open_drive_sync(folder);
  if (!inner) return nullptr;
  return std::make_unique<FaultDriveSync>(*this, folder, std::move(inner));
}

// Faults, hooks and the log go by the new name, `to`, not by `from`. A file planted by
// `appear_before_rename` is written after the fault check and closed before the inner rename,
// which then meets a name already taken.
io::Status FaultIo::rename_noreplace(const io::Path& from, const io::Path& to) {
  if (auto e = enter(Op::rename_noreplace, to)) return std::unexpected(*e);
  if (auto r = take(Kind::appear, to)) {
    // Another program takes the name first, with a plain create of its own.
    if (auto w = inner_.create_new(to)) (*w)->write_all(io::as_bytes(r->content));
  }
  return inner_.rename_noreplace(from, to);
}

// Shares its `Op` with the synced rename, so a rule or count for one covers both.
io::Status FaultIo::rename_noreplace_unsynced(const io::Path& from, const io::Path& to) {
  if (auto e = enter(Op::rename_noreplace, to)) return std::unexpected(*e);
  if (auto r = take(Kind::appear, to)) {
    if (auto w = inner_.create_new(to)) (*w)->write_all(io::as_bytes(r->content));
  }
  return inner_.rename_noreplace_unsynced(from, to);
}

void FaultIo::sync_folder(const io::Path& folder) {
  // There is no status to return, so a fault shows only in the log and in the sync not being done.
  if (enter(Op::sync_folder, folder)) return;
  inner_.sync_folder(folder);
}

io::Status FaultIo::remove_file(const io::Path& file) {
  if (auto e = enter(Op::remove_file, file)) return std::unexpected(*e);
  return inner_.remove_file(file);
}

io::Status FaultIo::create_dir_all(const io::Path& folder) {
  if (auto e = enter(Op::create_dir_all, folder)) return std::unexpected(*e);
  return inner_.create_dir_all(folder);
}

// Matches the exact path only, the latest setting first; unlike in a listing, a size set for a
// folder doesn't reach the files below it.
std::optional<std::uint64_t> FaultIo::faked_size(const io::Path& path) const {
  std::lock_guard lock(mutex_);
  for (auto it = sizes_.rbegin(); it != sizes_.rend(); ++it)
    if (it->first == path) return it->second;
  return std::nullopt;
}

io::Result<std::optional<std::uint64_t>> FaultIo::file_size(const io::Path& path) {
  // An injected "not found" becomes an empty answer rather than an error, so a missing file and an
  // unplugged folder look alike here.
  if (auto e = enter(Op::file_size, path)) {
    if (e->kind == io::ErrorKind::not_found) return std::optional<std::uint64_t>{};
    return std::unexpected(*e);
  }
  auto size = inner_.file_size(path);
  // Only a file that exists gets the false size; a missing one stays missing.
  if (size && *size) {
    if (auto fake = faked_size(path)) return fake;
  }
  return size;
}

io::Result<std::optional<io::Entry>> FaultIo::stat(const io::Path& path) {
  if (auto e = enter(Op::stat, path)) {
    if (e->kind == io::ErrorKind::not_found) return std::optional<io::Entry>{};
    return std::unexpected(*e);
  }
  auto got = inner_.stat(path);
  if (got && *got) {
    if (auto fake = faked_size(path)) (*got)->size = *fake;
  }
  return got;
}

io::Status FaultIo::write_small(const io::Path& file, io::ByteView bytes) {
  if (auto e = enter(Op::write_small, file)) return std::unexpected(*e);
  return inner_.write_small(file, bytes);
}

io::Result<io::Bytes> FaultIo::read_small(const io::Path& file) {
  if (auto e = enter(Op::read_small, file)) return std::unexpected(*e);
  return inner_.read_small(file);
}

io::Status FaultIo::append_sync(const io::Path& file, io::ByteView bytes, io::AppendMode mode) {
  if (auto e = enter(Op::append_sync, file)) return std::unexpected(*e);
  return inner_.append_sync(file, bytes, mode);
}

io::Result<std::vector<std::string>> FaultIo::list_dir(const io::Path& folder) {
  // A folder made to be missing lists as empty; other faults are passed on as errors.
  if (auto e = enter(Op::list_dir, folder)) {
    if (e->kind == io::ErrorKind::not_found) return std::vector<std::string>{};
    return std::unexpected(*e);
  }
  return inner_.list_dir(folder);
}

io::VolumeInfo FaultIo::volume_info(const io::Path& path) {
  // A fault gives an empty `VolumeInfo`, as there is no error to return. The lock below covers
  // only the table lookup, so a slow inner call doesn't hold up other threads.
  if (enter(Op::volume_info, path)) return {};
  {
    std::lock_guard lock(mutex_);
    if (auto v = below(volumes_, path)) return *v;
  }
  return inner_.volume_info(path);
}

std::optional<std::uint64_t> FaultIo::free_space(const io::Path& path) {
  if (enter(Op::free_space, path)) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    // `f` holds an optional of its own: a setting without a value answers "unknown" here instead
    // of falling through to the inner `Io`.
    if (auto f = below(free_, path)) return *f;
  }
  return inner_.free_space(path);
}

std::optional<std::uint64_t> FaultIo::device_of(const io::Path& path) {
  if (enter(Op::device_of, path)) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (auto d = below(devices_, path)) return *d;
  }
  return inner_.device_of(path);
}

}  // namespace quenwick_offload::testing
