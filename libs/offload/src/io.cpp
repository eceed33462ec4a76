/*
 * Works out what an offload needs to know before it touches a drive: what kind of error the system
 * gave, which physical disks lie under a volume, how a card's path reads as text, and which names
 * can't be recorded or joined. Most of it is plain functions without shared state; only
 * `no_link_below` and the streamed calls go through an `Io`. Text made with `lossy_utf8` is for
 * showing and recording, while the joining functions keep raw bytes. The end of the file gives
 * `Io` default streams built on `read_small` and `write_small`, then the JSON forms of paths,
 * entries and volumes.
 */
#include "quenwick_offload/io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "quenwick_base/ascii.hpp"
#include "quenwick_base/os_error.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_offload/hash.hpp"

namespace quenwick_offload::io {

namespace {

// The root of a listing refused by permissions: on Linux that is the mount's permissions or
// options, or a sandbox that was not given the card.
constexpr std::string_view kRootRefused =
    "Quenwick isn't allowed to read it. Check that your user may read the card (its permissions "
    "and mount options, or the file access given to Quenwick if it runs in a sandbox), then add "
    "the card again.";

// Characters that XML 1.0 can't hold even as a character reference (so an ASC MHL manifest can't
// record them): C0 controls other than tab, line feed and carriage return, and U+FFFE / U+FFFF.
bool has_unrecordable_character(std::string_view s) {
  // In UTF-8, U+FFFE is EF BF BE and U+FFFF is EF BF BF, so three bytes are compared together. The
  // test `i + 2 < s.size()` keeps a sequence cut off at the end from being read past.
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF))
      return true;
  }
  return false;
}

}  // namespace

// Several codes share one kind, so the kind can't be turned back into the code; `from_errno` keeps
// the number beside it. A code not named here becomes `other`.
ErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::not_found;
    case EACCES:
    case EPERM: return ErrorKind::permission_denied;
    case EEXIST: return ErrorKind::already_exists;
    case ENOTDIR: return ErrorKind::not_a_directory;
    case EISDIR: return ErrorKind::is_a_directory;
    case ENOSPC:
    case EDQUOT: return ErrorKind::storage_full;
    case EROFS: return ErrorKind::read_only;
    case EINVAL:
    case ENAMETOOLONG: return ErrorKind::invalid_input;
    case EOPNOTSUPP:
    case ENOSYS: return ErrorKind::unsupported;
    case ETIMEDOUT: return ErrorKind::timed_out;
    default: return ErrorKind::other;
  }
}

Error Error::from_errno(int code) { return Error{kind_of_errno(code), code, quenwick_base::os_error(code)}; }

// An empty result means that no limit is known, either because the type is missing or because it
// isn't one of those below. Callers can't take it as a promise that a file of any size fits.
std::optional<std::uint64_t> VolumeInfo::max_file_size() const {
  if (!fs_type || fs_type->empty()) return std::nullopt;
  const std::string t = quenwick_base::ascii_lower(*fs_type);
  // FAT keeps a file's size in 32 bits, hence 2^32 - 1 bytes. The whole name is compared, so
  // "exfat" doesn't match "fat".
  if (t == "fat" || t == "vfat" || t == "msdos" || t == "fat32") return 4'294'967'295ULL;
  return std::nullopt;
}

// The disks under a volume, sorted and without repeats. An empty list means that they aren't
// known, not that there are none, and both callers below depend on that reading.
std::vector<std::string> member_disks(const VolumeInfo& volume) {
  if (!volume.physical || volume.network || !volume.device) return {};
  std::vector<std::string> out;
  if (volume.disks && !volume.disks->empty()) {
    out = *volume.disks;
  } else {
    // Splits a joined device text: in "disk:a+disk:b" the plus is found at 6, which gives
    // "disk:a", and the rest starts at 7 with "disk:b". A plus that isn't followed by "disk:"
    // stays part of the name.
    std::string_view rest = *volume.device;
    while (!rest.empty()) {
      const std::size_t plus = rest.find("+disk:");
      out.emplace_back(rest.substr(0, plus));
      rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    }
  }
  // One member of another form empties the whole list: with only some of the disks known,
  // `separate_drives` could call two volumes separate that share the one left out.
  if (std::any_of(out.begin(), out.end(), [](const std::string& d) { return !d.starts_with("disk:"); })) return {};
  // `have_common` searches this list by halves, so it has to be sorted; `unique` also removes only
  // neighbours.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {
// `b` must be sorted; the order of `a` doesn't matter.
bool have_common(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& d) { return std::binary_search(b.begin(), b.end(), d); });
}
}  // namespace

// True only when the disks of both volumes are known and none is shared. For unknown disks this is
// false, and `shares_a_drive` can be false too, so neither is the opposite of the other.
bool separate_drives(const VolumeInfo& a, const VolumeInfo& b) {
  const auto da = member_disks(a);
  const auto db = member_disks(b);
  return !da.empty() && !db.empty() && !have_common(da, db);
}

// Equal device texts are enough even where `member_disks` gives nothing, as for two folders on one
// network volume.
bool shares_a_drive(const VolumeInfo& a, const VolumeInfo& b) {
  if (a.device && b.device && *a.device == *b.device) return true;
  return have_common(member_disks(a), member_disks(b));
}

std::string display(const Path& path) { return quenwick_base::lossy_utf8(path.native()); }

// Compares whole components, so "/media/card" is no parent of "/media/cards/x". The root itself
// gives an empty text, and a path outside it gives nothing. Bytes that aren't UTF-8 are replaced
// in the result, so it may not lead back to the same file.
std::optional<std::string> to_rel(const Path& root, const Path& path) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator of the root
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *r != *p) return std::nullopt;
    ++p;
  }
  std::string rel;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!rel.empty()) rel.push_back('/');
    rel += quenwick_base::lossy_utf8(p->native());
  }
  return rel;
}

// Puts the path below the root in front of the system's text. The kind and the code are kept in
// both returns, so callers can still decide by them when the text has been replaced by the advice
// about permissions.
Error unreadable(const Path& root, const Path& path, const Error& error) {
  const bool permission = error.kind == ErrorKind::permission_denied;
  std::string prefix;
  if (auto rel = to_rel(root, path); rel && !rel->empty()) prefix = *rel + ": ";
  if (permission && prefix.empty()) return Error{error.kind, error.os_code, std::string(kRootRefused)};
  return Error{error.kind, error.os_code, prefix + error.text};
}

namespace {

// Without empty components, pushing them one by one gives the folder, one separator and the text:
// made at once, since a path parses itself again at every push.
std::optional<std::string> joined_at_once(const Path& folder, std::string_view rel) {
  // These cases are left to the pushing in `join_rel`, which gives another text for them: onto an
  // empty folder "a" stays "a" without a slash in front, and "a//b" comes out as "a/b".
  const std::string& base = folder.native();
  if (base.empty() || rel.empty() || rel.front() == '/' || rel.back() == '/' || rel.find("//") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string joined;
  joined.reserve(base.size() + 1 + rel.size());
  joined += base;
  if (base.back() != '/') joined += '/';
  joined += rel;
  return joined;
}

}  // namespace

// Gives the same text as `join_rel(folder, rel).native()`, without building a path in the usual
// case.
std::string join_rel_text(const Path& folder, std::string_view rel) {
  if (auto joined = joined_at_once(folder, rel)) return std::move(*joined);
  return join_rel(folder, rel).native();
}

// Pushes piece by piece, so a leading slash can't replace the folder: "/x" onto "/d" pushes an
// empty piece, giving "/d/", then "x", giving "/d/x". Pushed whole, "/x" would be the result. A
// ".." is pushed as it stands; `is_safe_rel` is the function that refuses it.
Path join_rel(const Path& folder, std::string_view rel) {
  if (auto joined = joined_at_once(folder, rel)) return Path(std::move(*joined));
  Path out = folder;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    std::string_view piece = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    out /= Path(std::string(piece));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The name a file carries while it is being written. It depends on the name alone, so a later run
// finds the same one again, and it stays within `kMaxNameBytes` however long the name is.
std::string part_name(std::string_view name) {
  std::string out;
  if (name.size() + kPartSuffix.size() <= kMaxNameBytes) {
    out.reserve(name.size() + kPartSuffix.size());
    out += name;
    out += kPartSuffix;
    return out;
  }
  // The tag is hashed from the whole name, so two long names that differ only in the part cut off
  // still get different tags.
  const std::string tag = "~" + hash::digest_hex(hash::Algorithm::xxh64, name);
  // `name[keep]` is in range, since this branch is reached only when the name is longer than
  // `keep`. If it is the second byte of "é" (C3 A9), the loop steps back once and the cut falls
  // before C3.
  std::size_t keep = kMaxNameBytes - kPartSuffix.size() - tag.size();
  // Never cut inside a UTF-8 sequence: FAT and exFAT refuse names that aren't whole characters.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  out.reserve(keep + tag.size() + kPartSuffix.size());
  out.append(name.substr(0, keep));
  out += tag;
  out += kPartSuffix;
  return out;
}

// Changes the last component only, so the part file lies in the same folder as the final one. For
// "a/b.mov" the slash is at 1 and the name starts at 2; without a slash the whole text is the
// name.
Path part_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::size_t at = slash == std::string_view::npos ? 0 : slash + 1;
  // Made from the whole text at once: a path parses itself again at every append.
  std::string p;
  p.reserve(path.size() + kPartSuffix.size());
  p.append(path.substr(0, at));
  p += part_name(path.substr(at));
  return Path(std::move(p));
}

// Looks at each component below the root in turn, from the top down; the root itself isn't checked
// and may be a link. The answer holds for the moment of the call only.
Status no_link_below(Io& io, const Path& root, std::string_view rel) {
  Path at = root;
  std::size_t start = 0;
  while (start < rel.size()) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view piece = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // After the last piece `start` becomes the full length, which ends the loop.
    start = slash == std::string_view::npos ? rel.size() : slash + 1;
    if (piece.empty()) continue;
    at /= Path(std::string(piece));
    auto st = io.stat(at);
    if (!st) return std::unexpected(st.error());
    if (!*st) return {};  // made from here on, as real folders
    if ((*st)->kind == EntryKind::link)
      return std::unexpected(Error::make(
          ErrorKind::invalid_input,
          fmt::format("{} is a link to somewhere else; Quenwick never follows a link inside a destination", display(at))));
  }
  return {};
}

// Tests whole components, so "..a" passes while ".." doesn't. A doubled or trailing slash shows up
// as an empty piece, and a NUL is refused because the system's calls would end the path there.
bool is_safe_rel(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    std::string_view piece = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Gives positions in `listing`, in rising order, with at most one problem for an entry: the first
// test that applies decides the text.
std::vector<std::pair<std::size_t, std::string>> name_problems(std::span<const Entry> listing) {
  std::vector<std::pair<std::size_t, std::string>> out;
  // Two entries read the same only where a name isn't valid text: a card without such a name
  // needs no index of its paths.
  std::map<std::string_view, std::vector<std::size_t>> by_rel;
  // The keys are views of the entries' own `rel`, which outlive the map. If all names are valid
  // the map stays empty, and the last test below finds nothing.
  if (std::any_of(listing.begin(), listing.end(), [](const Entry& e) { return !quenwick_base::is_utf8(e.raw()); })) {
    for (std::size_t i = 0; i < listing.size(); ++i) by_rel[listing[i].rel].push_back(i);
  }
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const Entry& e = listing[i];
    if (!quenwick_base::is_utf8(e.raw())) {
      out.emplace_back(i, "This file's name isn't valid text (UTF-8), so it can't be recorded exactly. "
                          "Rename it on the card and offload it again.");
    } else if (has_unrecordable_character(e.rel)) {
      out.emplace_back(i, "This file's name holds a control character that the ASC MHL records can't hold. "
                          "Rename it on the card and offload it again.");
    } else if (const auto same = by_rel.find(e.rel); same != by_rel.end() && same->second.size() > 1) {
      out.emplace_back(i, "This file's name reads the same as another name on the card that isn't valid text. "
                          "Rename that file on the card and offload again.");
    }
  }
  return out;
}

namespace {

// The blocks gathered in memory, written at once with `write_small` on commit.
class GatheredWrite final : public StreamedWrite {
 public:
  // Nothing reaches the file before `commit`, so dropping the object earlier leaves the target
  // untouched. It keeps a reference to the `Io`, which must outlive it.
  GatheredWrite(Io& io, Path file) : io_(io), file_(std::move(file)) {}
  Status write(ByteView bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  Status commit() override { return io_.write_small(file_, bytes_); }

 private:
  Io& io_;
  Path file_;
  Bytes bytes_;
};

// The blocks of a file read whole with `read_small`.
class GatheredRead final : public ReadFile {
 public:
  // Hands out the bytes in order, then 0 for the end: 10 bytes read into a buffer of 4 come as 4,
  // 4, 2 and 0. An empty buffer gives 0 as well, so callers need one with room.
  explicit GatheredRead(Bytes bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read_chunk(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return n;
  }
  bool bypasses_cache() const override { return false; }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

}  // namespace

// The whole file is in memory before the first chunk is asked for, so read errors show here and
// not in `read_chunk`.
Result<std::unique_ptr<ReadFile>> Io::read_small_streamed(const Path& file) {
  auto bytes = read_small(file);
  if (!bytes) return std::unexpected(bytes.error());
  return std::make_unique<GatheredRead>(std::move(*bytes));
}

namespace {

// A folder reached by its path: each rename joins the names onto it.
class PathFolder final : public Folder {
 public:
  PathFolder(Io& io, Path folder) : io_(io), folder_(std::move(folder)) {}
  Status rename_noreplace_unsynced(std::string_view from, std::string_view to) override {
    return io_.rename_noreplace_unsynced(join_rel(folder_, from), join_rel(folder_, to));
  }

 private:
  Io& io_;
  Path folder_;
};

}  // namespace

// Doesn't touch the drive: a missing folder shows only at the first rename, and the path is looked
// up anew for each one.
Result<std::unique_ptr<Folder>> Io::open_folder(const Path& folder) {
  return std::make_unique<PathFolder>(*this, folder);
}

Result<std::unique_ptr<StreamedWrite>> Io::write_small_streamed(const Path& file) {
  return std::make_unique<GatheredWrite>(*this, file);
}

}  // namespace quenwick_offload::io

namespace quenwick_json {

using quenwick_offload::io::Entry;
using quenwick_offload::io::EntryKind;
using quenwick_offload::io::VolumeInfo;

Decoded<std::filesystem::path> Codec<std::filesystem::path>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(DecodeError{{}, invalid_type(v, "a path string")});
  return std::filesystem::path(v.get<std::string>());
}

// A path that isn't UTF-8 is written with replacement characters and so reads back as a different
// path.
Json Codec<std::filesystem::path>::write(const std::filesystem::path& v) {
  return quenwick_base::lossy_utf8(v.native());
}

Decoded<EntryKind> Codec<EntryKind>::read(const Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "file") return EntryKind::file;
    if (s == "link") return EntryKind::link;
    return std::unexpected(DecodeError{{}, "unknown variant `" + s + "`, expected `file` or `link`"});
  }
  return std::unexpected(DecodeError{{}, invalid_type(v, "`file` or `link`")});
}

Decoded<Entry> Codec<Entry>::read(const Json& v) {
  return read_record<Entry>(v, "an entry");  // the bytes are the text: `raw()` gives `rel`
}

Decoded<VolumeInfo> Codec<VolumeInfo>::read(const Json& v) { return read_record<VolumeInfo>(v, "volume information"); }

}  // namespace quenwick_json
