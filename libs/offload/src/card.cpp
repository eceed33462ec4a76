/*
 * Describes a card from a listing of its entries and tells how two listings differ. `identify`
 * gathers the file totals and time span itself, then calls `fingerprint`, `structures` and `clips`
 * on the same listing; `structures` also runs `clips` to find image sequences. These and
 * `relation` all pass over operating system litter through `is_os_junk`, so a change to that rule
 * shifts fingerprints, totals and comparisons together. No state is kept between calls, and the
 * listing functions touch no disk; `volume_serial` and `is_volume_root` ask the system about a
 * path instead.
 */
#include "quenwick_offload/card.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "quenwick_base/ascii.hpp"
#include "quenwick_offload/hash.hpp"

namespace quenwick_offload::card {

namespace {

// One day after 1980-01-01 UTC, where FAT dates begin: 315,532,800 + 86,400 seconds. Files dated
// earlier still count in a card's totals but not in its time span.
constexpr std::int64_t k1980_01_02 = 315'619'200;

// Changes the bytes a to z and no others, whatever the locale, so UTF-8 names stay intact.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view last_component(std::string_view rel) {
  auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string_view folder_of(std::string_view rel) {
  auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
}

// Links and other non-files are left out of totals and clips, though `fingerprint` and `relation`
// do include them.
bool counted(const io::Entry& e) { return e.kind == io::EntryKind::file && !is_os_junk(e.rel); }

// Written in lower case because `ext_of` lowers what is compared with them.
constexpr std::array<std::string_view, 18> kClipExtensions = {
    "mxf", "mp4", "mov", "mts", "r3d", "ari", "arx", "crm", "nev",
    "lrv", "wav", "bwf", "dng", "mpg", "avi", "m2ts", "braw", "insv"};

constexpr std::string_view kSequenceLabel = "Image sequence (one file per frame)";

}  // namespace

// True when any component of the path is junk, so everything below a junk folder is junk too.
// Fixed names must match a whole component, case included; empty components are skipped.
bool is_os_junk(std::string_view rel) {
  static constexpr std::array<std::string_view, 6> kNames = {
      ".Trashes", ".DS_Store", ".fseventsd", "$RECYCLE.BIN", ".Spotlight-V100", "System Volume Information"};
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    std::string_view c = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!c.empty()) {
      if (c.starts_with("._") || c.starts_with(".Trash-")) return true;
      if (std::find(kNames.begin(), kNames.end(), c) != kNames.end()) return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

std::optional<std::string> junk_pattern(std::string_view rel) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view c = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const std::string folder = slash == std::string_view::npos ? "" : "/";
    if (!c.empty() && is_os_junk(c)) {
      if (c.starts_with("._")) return "._*" + folder;
      if (c.starts_with(".Trash-")) return ".Trash-*" + folder;
      return std::string(c) + folder;
    }
    if (slash == std::string_view::npos) return std::nullopt;
    start = slash + 1;
  }
}

std::optional<std::string> ext_of(std::string_view rel) {
  std::string_view name = last_component(rel);
  auto dot = name.rfind('.');
  // A leading dot makes a hidden name, not an extension. A name that ends in a dot gives an empty
  // extension rather than none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return quenwick_base::ascii_lower(name.substr(dot + 1));
}

std::string fingerprint(std::span<const io::Entry> listing) {
  std::vector<std::string> lines;
  for (const auto& e : listing) {
    if (is_os_junk(e.rel)) continue;
    // Any change to this line's fields or layout changes the fingerprint of every card that has an
    // entry to list.
    lines.push_back(fmt::format("{}\t{}\t{}\t{}", e.rel, e.kind == io::EntryKind::file ? "F" : "L", e.size, e.mtime_s));
  }
  // Sorted so that the order in which the card was listed doesn't matter.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& l : lines) {
    text += l;
    text.push_back('\n');
  }
  return "fp1:" + hash::hex_bytes(hash::sha256(io::as_bytes(text)));
}

std::vector<ClipRef> clips(std::span<const io::Entry> listing) {
  // (folder, extension) → the files of that group, in listing order.
  std::map<std::pair<std::string, std::string>, std::vector<const io::Entry*>> groups;
  for (const auto& e : listing) {
    if (!counted(e)) continue;
    auto ext = ext_of(e.rel);
    if (!ext || std::find(kClipExtensions.begin(), kClipExtensions.end(), *ext) == kClipExtensions.end()) continue;
    groups[{std::string(folder_of(e.rel)), *ext}].push_back(&e);
  }
  std::vector<ClipRef> out;
  for (const auto& [key, files] : groups) {
    const auto& [folder, ext] = key;
    // From 24 frames in one folder, the frames become a single clip named after the folder. With
    // 23, or at the card's root where no folder could name it, each file is its own clip.
    if (ext == "dng" && files.size() >= 24 && !folder.empty()) {
      ClipRef c;
      c.name = std::string(last_component(folder));
      c.rel = folder;
      c.files = files.size();
      // Both ends start from a real file's time; a start of zero would stay the minimum for
      // ordinary dates.
      c.first_s = files.front()->mtime_s;
      c.last_s = files.front()->mtime_s;
      for (const auto* f : files) {
        c.bytes += f->size;
        c.first_s = std::min(c.first_s, f->mtime_s);
        c.last_s = std::max(c.last_s, f->mtime_s);
      }
      c.sequence = true;
      out.push_back(std::move(c));
      continue;
    }
    for (const auto* f : files) {
      std::string_view name = last_component(f->rel);
      auto dot = name.rfind('.');
      ClipRef c;
      c.name = std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
      c.rel = f->rel;
      c.files = 1;
      c.bytes = f->size;
      c.first_s = c.last_s = f->mtime_s;
      out.push_back(std::move(c));
    }
  }
  // Clips leave the map by folder and extension; here they are put in time order, with the path
  // deciding between equal times.
  std::stable_sort(out.begin(), out.end(), [](const ClipRef& a, const ClipRef& b) {
    return a.first_s != b.first_s ? a.first_s < b.first_s : a.rel < b.rel;
  });
  return out;
}

std::vector<std::string> structures(std::span<const io::Entry> listing) {
  std::vector<std::string> labels;
  auto add = [&](std::string_view label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.emplace_back(label);
  };
  for (const auto& e : listing) {
    if (is_os_junk(e.rel)) continue;
    const std::string u = upper_ascii(e.rel);
    const std::string ext = ext_of(e.rel).value_or("");
    // The first match wins for each file, so the order matters: a `braw` file under `DCIM/` gets
    // its format's label, and the general DCIM label is tried last.
    if (u.starts_with("XDROOT/")) add("Sony XDCAM / XAVC (XDROOT)");
    else if (u.starts_with("PRIVATE/M4ROOT/")) add("Sony XAVC S (M4ROOT)");
    else if (u.starts_with("CONTENTS/") && (u.find("/VIDEO/") != std::string::npos || u.find("/CLIP/") != std::string::npos))
      add("Panasonic P2 (CONTENTS)");
    else if (u.starts_with("PRIVATE/AVCHD/")) add("AVCHD (BDMV)");
    else if (u.find("/BDMV/STREAM/") != std::string::npos) add("AVCHD (BDMV)");
    else if (u.find(".RDM/") != std::string::npos || u.find(".RDC/") != std::string::npos) add("RED (.RDM/.RDC)");
    else if (ext == "braw") add("Blackmagic RAW");
    else if (ext == "r3d") add("RED (.RDM/.RDC)");
    else if (ext == "ari" || ext == "arx") add("ARRIRAW");
    else if (ext == "crm") add("Canon Cinema RAW Light");
    else if (ext == "nev") add("Nikon N-RAW");
    else if (u.starts_with("DCIM/")) add("DCIM (stills, drone or action camera)");
  }
  auto c = clips(listing);
  if (std::any_of(c.begin(), c.end(), [](const ClipRef& r) { return r.sequence; })) add(kSequenceLabel);
  return labels;
}

CardIdentity identify(std::string volume_name, std::optional<std::string> volume_serial, std::span<const io::Entry> listing) {
  CardIdentity id;
  id.volume_name = std::move(volume_name);
  id.volume_serial = std::move(volume_serial);
  for (const auto& e : listing) {
    if (!counted(e)) continue;
    ++id.files;
    id.bytes += e.size;
    if (e.mtime_s >= k1980_01_02) {
      id.first_s = id.first_s ? std::min(*id.first_s, e.mtime_s) : e.mtime_s;
      id.last_s = id.last_s ? std::max(*id.last_s, e.mtime_s) : e.mtime_s;
    }
  }
  id.fingerprint = fingerprint(listing);
  id.structures = structures(listing);
  id.clips = clips(listing);
  return id;
}

Relation relation(std::span<const io::Entry> stored, std::span<const io::Entry> present) {
  // Keys and pointers refer into the two listings, which must outlive the maps. If a path is
  // listed twice, its last entry counts.
  std::map<std::string_view, const io::Entry*> before, now;
  for (const auto& e : stored)
    if (!is_os_junk(e.rel)) before[e.rel] = &e;
  for (const auto& e : present)
    if (!is_os_junk(e.rel)) now[e.rel] = &e;
  std::vector<std::string> gone, changed, added;
  std::size_t unchanged = 0;
  for (const auto& [rel, e] : before) {
    auto it = now.find(rel);
    if (it == now.end()) gone.emplace_back(rel);
    else if (it->second->size == e->size && it->second->mtime_s == e->mtime_s && it->second->kind == e->kind) ++unchanged;
    else changed.emplace_back(rel);
  }
  for (const auto& [rel, e] : now)
    if (!before.contains(rel)) added.emplace_back(rel);
  // The maps are ordered by bytes already, so the lists come out sorted.
  if (before.empty() && now.empty()) return Same{};
  // Fewer than half of the stored entries unchanged means another card: 2 of 5 is different (4 <
  // 5), 2 of 4 is merely changed. Added entries don't weigh in, but anything found where nothing
  // was stored is different, not grown.
  if (before.empty() || 2 * unchanged < before.size()) return Different{};
  if (!gone.empty() || !changed.empty()) return Changed{std::move(gone), std::move(changed), std::move(added)};
  if (!added.empty()) return Grown{std::move(added)};
  return Same{};
}

std::optional<std::string> volume_serial(const io::Path& volume, const io::SystemRoots& roots) {
  io::RealIoOptions options;
  options.roots = roots;
  auto id = io::RealIo(options).volume_info(volume).volume_id;
  // An id of any other kind is dropped, and the one returned keeps its `uuid:` prefix.
  if (id && id->starts_with("uuid:")) return id;
  return std::nullopt;
}

bool is_volume_root(const io::Path& path) {
  // Trailing slashes go first, since the parent of `/mnt/card/` would come out as `/mnt/card`
  // itself and the device comparison below would never differ.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty()) return false;
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return false;
  if (text == "/") return true;
#ifdef STATX_ATTR_MOUNT_ROOT
  // The kernel's own answer also finds a bind mount, which can share its parent's device number.
  // Where it isn't supported, or says no, the device numbers decide.
  struct statx sx {};
  if (::statx(AT_FDCWD, text.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
      (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return true;
#endif
  io::Path parent = io::Path(text).parent_path();
  // A bare relative name such as `card` has an empty parent path, which `stat` would reject.
  if (parent.empty()) parent = ".";
  struct stat pst {};
  if (::stat(parent.c_str(), &pst) != 0) return false;
  return st.st_dev != pst.st_dev;
}

}  // namespace quenwick_offload::card
