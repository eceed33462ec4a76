// Card identity: what a camera card (or any source folder) is, from its listing alone — a compact
// identity with a fingerprint of the whole listing, the camera layouts and clips on it — how a card
// present now relates to the listing kept from an earlier offload, whether a path is the root of a
// mounted volume, and which files the computer rather than the camera put on the card.
//
// Everything here is a plain computation over its arguments, safe from any thread; it writes
// nothing and keeps no state. Only `volume_serial` and `is_volume_root` look at the system, and
// neither starts a program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quenwick_json/json.hpp"
#include "quenwick_offload/io.hpp"
#include "quenwick_offload/real_io.hpp"

namespace quenwick_offload::card {

// True for files that the computer, not the camera, put on the card: a component of `rel` starts
// with "._" or ".Trash-" (the Linux desktop's trash folder on removable media), or is exactly
// ".Trashes", ".DS_Store", ".fseventsd", "$RECYCLE.BIN", ".Spotlight-V100" or
// "System Volume Information".
bool is_os_junk(std::string_view rel);

// The pattern, in the form of an ASC MHL ignore pattern, of the first component that makes `rel`
// OS junk: "._*" and ".Trash-*" for the families, the name itself for the others, with a
// trailing "/" when the component is a folder; nothing when `rel` is not junk.
std::optional<std::string> junk_pattern(std::string_view rel);

// The extension of the last component in ASCII lower case: nothing without a "." or when the only
// "." starts the name; "" for a name ending in ".". ".hidden.MOV" gives "mov".
std::optional<std::string> ext_of(std::string_view rel);

// One clip: a clip file, or an image sequence (a folder of 24 or more DNG frames).
struct ClipRef {
  std::string name;          // display name: file name without extension, or the folder name
  std::string rel;           // the clip file's rel, or the sequence folder's
  std::uint64_t files = 0;   // 1, or the number of frames
  std::uint64_t bytes = 0;
  std::int64_t first_s = 0;  // earliest and latest mtime_s of its files
  std::int64_t last_s = 0;
  bool sequence = false;
};
QW_RECORD(ClipRef, name, rel, files, bytes, first_s, last_s, sequence)

// JSON keys in this order: volumeName, volumeSerial, files, bytes, fingerprint, structures, clips,
// firstS, lastS; absent values written as null. "volumeSerial", "firstS" and "lastS" may be
// missing when read.
struct CardIdentity {
  std::string volume_name;
  std::optional<std::string> volume_serial;  // "uuid:" + volume UUID
  std::uint64_t files = 0;                   // entries of kind file that are not OS junk
  std::uint64_t bytes = 0;                   // their sizes added up
  std::string fingerprint;                   // "fp1:" + 64 hex digits
  std::vector<std::string> structures;       // camera layouts, in order of discovery
  std::vector<ClipRef> clips;
  std::optional<std::int64_t> first_s;  // earliest mtime_s of the counted files from 1980-01-02 on
  std::optional<std::int64_t> last_s;   // latest, same rule
};
QW_RECORD(CardIdentity, volume_name, volume_serial, files, bytes, fingerprint, structures, clips, first_s, last_s)

// How the present card relates to a stored listing. JSON: {"kind":"same"},
// {"kind":"grown","added":[...]}, {"kind":"changed","gone":[...],"changed":[...],"added":[...]},
// {"kind":"different"}; each list sorted by bytes.
struct Same {};
struct Grown {
  std::vector<std::string> added;
};
struct Changed {
  std::vector<std::string> gone;
  std::vector<std::string> changed;
  std::vector<std::string> added;
};
struct Different {};
QW_RECORD(Grown, added)
QW_RECORD(Changed, gone, changed, added)
using Relation = std::variant<Same, Grown, Changed, Different>;
QW_TAGGED(Relation, "kind", "same", "grown", "changed", "different")

// "fp1:" and the SHA-256 of the sorted lines "rel\tF|L\tsize\tmtime_s" (each with a line feed) of
// every entry that is not OS junk. Independent of the listing's order and of nanoseconds.
std::string fingerprint(std::span<const io::Entry> listing);
// Labels of the recognised camera layouts, in order of first discovery.
std::vector<std::string> structures(std::span<const io::Entry> listing);
// The clips, sorted by first_s then rel.
std::vector<ClipRef> clips(std::span<const io::Entry> listing);
CardIdentity identify(std::string volume_name, std::optional<std::string> volume_serial, std::span<const io::Entry> listing);
// `stored` is the listing kept with the earlier offload, `present` the card's listing now.
Relation relation(std::span<const io::Entry> stored, std::span<const io::Entry> present);

// "uuid:" and the UUID of the file system mounted at the path, from /dev/disk/by-uuid; nothing
// when it has none or can't be told.
std::optional<std::string> volume_serial(const io::Path& volume, const io::SystemRoots& roots = {});
// True when the path is the root of a mounted volume: "/", or a folder on another device than its
// parent, or one the system marks as a mount root. False when the path or its parent can't be read.
bool is_volume_root(const io::Path& path);

}  // namespace quenwick_offload::card

