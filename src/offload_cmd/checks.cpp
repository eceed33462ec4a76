/*
 * Gathers what can be told about a card and about the folders chosen for its copies, as texts and
 * flags for the user. The card is listed once, and that listing serves its identity, the
 * comparison with earlier offloads and the size figures. Destinations are judged one after
 * another: each is resolved to a place, then set against the source, the destinations before it
 * and its own volume. Problems are what stands in the way, notes what is merely worth knowing. The
 * order of destinations matters, because later ones refer to earlier ones by position.
 */
#include "offload_cmd/checks.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "lib/write_probe.hpp"
#include "offload_cmd/history.hpp"
#include "offload_cmd/running.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/text.hpp"
#include "lib/utf8.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/places.hpp"

namespace quenwick_lib::offload_cmd {

// ---- Card check ----

namespace {

// The earlier offload that tells most: the newest row with the card's fingerprint, else the
// newest row of the same volume serial or name whose stored listing still relates to the card.
std::optional<Previous> previous_offload(const fs::path& records, const card::CardIdentity& identity,
                                         const std::vector<io::Entry>& listing) {
  auto rows = history(records);
  std::optional<Previous> candidate;
  // Walks the history from its end, where the newest rows stand, so the first match found is the
  // latest.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const HistoryRow& row = *it;
    // A failed offload that verified no file tells nothing useful about the card; one that failed
    // after verifying some files is still considered.
    if (row.status == Status::failed && row.verified_everywhere == 0) continue;
    // An equal fingerprint ends the search at once, even when a looser candidate from a newer row
    // is already held.
    if (row.fingerprint == identity.fingerprint) return Previous{row, card::Same{}};
    // Both serials must be present: two volumes without one don't match by serial, and must then
    // share a name to be considered.
    const bool by_serial = row.volume_serial && identity.volume_serial && *row.volume_serial == *identity.volume_serial;
    if (!by_serial && row.volume_name != identity.volume_name) continue;
    // Keeps the newest candidate but goes on looking, since an older row may still have the same
    // fingerprint. Skipping here also saves reading more stored listings.
    if (candidate) continue;
    auto path = record_path(records, row.id, ".card.json");
    if (!path) continue;
    auto stored = read_json<CardFile>(*path);
    // A row whose stored listing can't be read can't be related to the card, so an older row gets
    // its chance.
    if (!stored) continue;
    auto relation = card::relation(stored->listing, listing);
    if (std::holds_alternative<card::Different>(relation)) continue;
    candidate = Previous{row, std::move(relation)};
  }
  return candidate;
}

}  // namespace

// Returns an error when the path isn't a folder or can't be listed; after that, findings go into
// the check. The steps below read the listing in place, and it is moved into the result at the
// very end, so nothing may use it after that.
std::expected<std::pair<CardCheck, std::vector<io::Entry>>, std::string> check_card(VolumeSource& source,
                                                                                      const fs::path& records,
                                                                                      const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::unexpected(fmt::format("{} isn't there any more.", io::display(path)));
  auto listing = real_io().list(path);
  if (!listing) return std::unexpected(fmt::format("Couldn't read the card: {}", listing.error().text));

  CardCheck check;
  check.identity = card::identify(volume_name_of(path.string()), source.volume_serial(path), *listing);
  // The card is matched with running offloads by fingerprint, not by path.
  for (const auto& [id, live] : running::snapshot())
    if (live.fingerprint == check.identity.fingerprint) check.busy = true;
  check.previous = previous_offload(records, check.identity, *listing);
  for (const auto& e : *listing) {
    // Anything that isn't a plain file counts as a link and stays out of the size figures.
    if (e.kind != io::EntryKind::file) {
      ++check.links;
      continue;
    }
    check.biggest = std::max(check.biggest, e.size);
    if (e.size == 0) ++check.empty_files;
  }
  check.path = io::display(path);
  check.whole_volume = source.is_volume_root(path);
  check.link_note = slow_link_note(source, path);
  return std::pair{std::move(check), std::move(*listing)};
}

// ---- Destination check ----

bool is_startup_volume(const fs::path& path) {
  const std::string p = path.string();
  return p == "/" || path_within(p, "/System/Volumes");
}

namespace {

constexpr std::uint64_t kMargin = 67'108'864;
constexpr std::uint64_t kFourGiB = 4'294'967'296;

// Decimal gigabytes with one place, so 4,294,967,296 bytes read as 4.3.
std::string gb(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1e9); }

// Strips trailing slashes so that paths can be compared as text: /media/ann/M/ becomes
// /media/ann/M. A lone "/" is kept, since without it the root would turn into an empty path.
std::string plain_text(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// True when the volume is a camera card (by the layout at its top), not a drive.
bool volume_looks_like_card(const io::VolumeInfo& v) {
  // The mount must be known before the two calls that read it. A network volume or the startup
  // volume is never taken for a card here.
  return !v.network && v.mount && !is_startup_volume(*v.mount) && looks_like_card(*v.mount);
}

std::optional<std::string_view> file_system_note(std::string fs_type) {
  // Lower case first, so that APFS and apfs get the same note. A type that isn't listed gets none.
  fs_type = quenwick_base::ascii_lower(fs_type);
  if (fs_type == "apfs") return "APFS: Apple's format for SSDs. Mac only: a Windows PC can't open this drive without extra software.";
  if (fs_type == "hfs" || fs_type == "hfs+" || fs_type == "hfsplus")
    return "Mac OS Extended: Mac only. Good for spinning hard drives; for SSDs Apple recommends APFS.";
  if (fs_type == "exfat")
    return "exFAT: a Mac and a Windows PC can both read and write it. It keeps no journal, so always eject it before unplugging.";
  if (fs_type == "msdos" || fs_type == "fat32" || fs_type == "fat" || fs_type == "vfat")
    return "FAT32: no file can be 4 GB or more, which rules it out for most video. Use exFAT for Mac and Windows, or APFS for Mac only.";
  if (fs_type == "ntfs" || fs_type == "ntfs3")
    return "NTFS: Windows' own format. A Mac can read it but not write to it without extra software.";
  return std::nullopt;
}

// The folder of removable media that holds the path most closely.
std::optional<fs::path> root_folder_of(VolumeSource& source, const fs::path& path) {
  // The longest root wins: with /media and /media/ann both listed, /media/ann/M/A001 gives
  // /media/ann. A path equal to a root is passed over, so there is a name below any root returned,
  // which drive_missing relies on.
  std::optional<fs::path> best;
  const std::string p = plain_text(path.string());
  for (const auto& r : source.root_folders()) {
    const std::string root = plain_text(r.string());
    if (root == "/" || p == root || !path_within(p, root)) continue;
    if (!best || root.size() > best->string().size()) best = fs::path(root);
  }
  return best;
}

}  // namespace

// Takes the first folder below the removable-media root as the drive's own: for /media/ann/M/A001
// under /media/ann, that is M. The drive is reported missing when that folder isn't there, or when
// the volume found for dest is mounted somewhere else, as with an empty mount folder left behind
// on the system disk.
std::optional<std::string> drive_missing(VolumeSource& source, const fs::path& dest, const io::VolumeInfo& volume) {
  auto root = root_folder_of(source, dest);
  if (!root) return std::nullopt;
  // The root has no trailing slash, so the added 1 steps over the slash between it and the rest.
  const std::string rest = plain_text(dest.string()).substr(root->string().size() + 1);
  const std::string first = rest.substr(0, rest.find('/'));
  const fs::path folder = *root / first;
  const std::string name = lossy_utf8(first);
  std::error_code ec;
  // A link may lead to a drive mounted elsewhere, so comparing mount folders would prove nothing
  // about it.
  if (fs::is_symlink(folder, ec)) return std::nullopt;
  if (!fs::is_directory(folder, ec)) return fmt::format("This drive isn't there: {} isn't plugged in or mounted.", name);
  if (!volume.mount) return std::nullopt;
  // Case is folded on both sides, so a path spelt in another case doesn't make a mounted drive
  // look missing.
  if (fold_case(plain_text(*volume.mount)) == fold_case(folder.string())) return std::nullopt;
  return fmt::format("This drive isn't there: {} isn't mounted, and a copy here would land on this computer's own "
                     "disk instead. Plug it in (or mount it), then check again.",
                     name);
}

std::vector<DestCheck> check_dests(VolumeSource& source, const fs::path& card, const std::vector<fs::path>& dests,
                                   std::uint64_t bytes, std::uint64_t biggest) {
  // Passed to the file system queries so that a failing one doesn't throw; its value is never
  // read, and the returned false is what counts.
  std::error_code ec;
  const bool have_source = !card.empty() && fs::is_directory(card, ec);
  // Paths are compared as the system resolves them ("..", links) and, beside their text, by
  // where they lie on their file system: a card's folder reached through a bind mount, or the
  // card mounted twice, is the card, and one folder spelt two ways is one folder.
  const auto mounts = quenwick_base::read_mount_table().value_or(std::vector<quenwick_base::MountEntry>{});
  io::VolumeInfo source_volume;
  bool source_is_card = false;
  std::string source_folded;
  quenwick_base::Place source_place;
  if (have_source) {
    source_volume = source.volume_info(card);
    // A folder on a volume laid out like a camera card is treated as the card too, so a copy onto
    // that volume is a problem and not just a note.
    source_is_card = source.is_volume_root(card) || volume_looks_like_card(source_volume);
    source_place = quenwick_base::place_of(card, mounts);
    source_folded = plain_text(fold_case(source_place.resolved.string()));
  }
  const std::string the_source = source_is_card ? "the card" : "the folder";
  const std::string The_source = source_is_card ? "The card" : "The folder";
  // Asks for some room beyond the files themselves: 10,000,000,000 bytes need 10,067,108,864,
  // shown as 10.1 GB.
  const std::uint64_t needed = bytes + kMargin;

  std::vector<DestCheck> out;
  std::vector<std::string> folded_dests;
  std::vector<quenwick_base::Place> places;
  for (std::size_t k = 0; k < dests.size(); ++k) {
    DestCheck c;
    c.path = io::display(dests[k]);
    // Everything below asks about the folder as resolved, so that every answer is about the one
    // folder the copy would land in.
    const quenwick_base::Place place = quenwick_base::place_of(dests[k], mounts);
    const fs::path& dest = place.resolved;
    c.volume = source.volume_info(dest);
    c.free = source.free_space(dest);
    c.drive_name = drive_name_of(source, dest);
    const std::string folded = plain_text(fold_case(place.resolved.string()));
    // Added for every destination before any check, so that index j means the same copy in dests,
    // folded_dests and places.
    folded_dests.push_back(folded);
    places.push_back(place);

    if (have_source) {
      if (path_within(folded, source_folded) || quenwick_base::lies_within(place, source_place)) {
        c.problems.push_back(source_is_card
                                 ? fmt::format("This is on the card itself ({}). Quenwick never writes to a card.", io::display(card))
                                 : fmt::format("This folder is inside {} being copied ({}): the copy would go into itself.",
                                               the_source, io::display(card)));
        c.on_source_drive = true;
      } else if (path_within(source_folded, folded) || quenwick_base::lies_within(source_place, place)) {
        c.problems.push_back(fmt::format("{} being copied ({}) is inside this folder: the copy would go into itself.",
                                         The_source, io::display(card)));
        c.on_source_drive = true;
      } else {
        // Unknown values never match: mounts and volume ids are compared only when both sides have
        // one.
        const bool same_volume = (c.volume.mount && source_volume.mount && *c.volume.mount == *source_volume.mount) ||
                                 (c.volume.volume_id && source_volume.volume_id &&
                                  *c.volume.volume_id == *source_volume.volume_id);
        // The texts name volumes by their mount folders and never by the system's disk ids, and
        // don't name the card, so the checks of several cards merge into one text per drive.
        std::optional<std::string> reason;
        // Set only when the volumes don't match but share a physical drive. It decides whether the
        // text calls the destination the card itself or a neighbour on its disk.
        bool same_disk = false;
        if (same_volume && c.volume.mount)
          reason = fmt::format("the same volume as {} being copied ({})", the_source, *c.volume.mount);
        else if (same_volume)
          reason = fmt::format("the same volume as {} being copied", the_source);
        else if (c.volume.physical && source_volume.physical && io::shares_a_drive(c.volume, source_volume)) {
          reason = fmt::format("the same physical drive as {} being copied", the_source);
          same_disk = true;
        }
        if (reason) {
          c.on_source_drive = true;
          // Another volume of the card's own disk isn't the card, but a copy there would go with it.
          if (source_is_card && same_disk)
            c.problems.push_back("This drive shares a physical disk with the card being copied: a copy here isn't "
                                 "separate from the card. Choose another drive.");
          else if (source_is_card)
            c.problems.push_back(fmt::format("This is on the card itself: {}. Quenwick never writes to a card.", *reason));
          else
            c.notes.push_back(fmt::format(
                "On {}: it works as a copy, but it isn't a backup and can't count as one of the separate drives.", *reason));
        }
      }
    }

    // Judged by the destination's own volume, so a camera card other than the source is refused as
    // well. Its text is added only when nothing else stands against the folder yet, and the flag
    // is used again below to hold back the write probe.
    const bool dest_is_card = volume_looks_like_card(c.volume);
    if (dest_is_card && c.problems.empty())
      c.problems.push_back(fmt::format(
          "This is a camera card ({}), not a drive: Quenwick never writes to a card. If it is a drive, it has a "
          "camera's folders (DCIM, PRIVATE and the like) at its top level: move them into a folder, then check again.",
          c.drive_name.value_or(c.volume.mount.value_or(""))));

    if (k > 0) {
      // All earlier copies are searched for an equal folder before nesting is considered. A folder
      // that equals copy 2 and lies inside copy 1 is therefore reported as chosen twice.
      bool twice = false;
      for (std::size_t j = 0; j < k; ++j)
        twice = twice || folded_dests[j] == folded || quenwick_base::same_place(places[j], place);
      if (twice) {
        c.problems.push_back("The same folder is chosen twice.");
      } else {
        for (std::size_t j = 0; j < k; ++j) {
          if (path_within(folded_dests[j], folded) || path_within(folded, folded_dests[j]) ||
              quenwick_base::lies_within(places[j], place) || quenwick_base::lies_within(place, places[j])) {
            c.problems.push_back(
                fmt::format("This folder and copy {}'s are inside one another. Choose separate folders.", j + 1));
            // One text is enough, so only the first earlier copy that nests with this one is
            // named.
            break;
          }
        }
      }
    }

    // A lambda, so that a return ends these steps at the first finding while the later checks
    // still run for the same destination. The order matters: a missing drive or a file in the way
    // must be found before the probe writes anything.
    [&] {
      if (auto missing = drive_missing(source, dest, c.volume)) {
        c.problems.push_back(*missing);
        return;
      }
      if ((fs::exists(dest, ec) && !fs::is_directory(dest, ec)) || place.blocked_by) {
        c.problems.push_back("A file is in the way where the roll folder would go. Move or rename it first.");
        return;
      }
      // Outside the folders of removable media, only the last folder is made: a path whose parent
      // isn't there is a mistyped one, and would land on this computer's own disk.
      const fs::path parent = dest.parent_path();
      // Asked only while nothing else stands against the destination. A folder that already exists
      // needs no parent check, and under a removable-media root several missing levels are
      // accepted.
      if (c.problems.empty() && !place.exists && !under_root_folders(source, dest) &&
          !fs::is_directory(parent, ec)) {
        c.problems.push_back(fmt::format("The folder this would go in ({}) isn't there. Choose a folder on a drive, or "
                                         "one whose parent folder is there.",
                                         io::display(parent)));
        return;
      }
      // Leaves before the probe, so that no test file is written to a volume that looks like a
      // camera card.
      if (dest_is_card) return;
      // The destination may not exist yet, so the probe goes into its nearest existing parent: for
      // /media/ann/M/Day1/A001 with only /media/ann/M there, it is written in M.
      fs::path folder = dest;
      while (!fs::is_directory(folder, ec)) {
        // The top of an absolute path is its own parent, and a relative path runs out to an empty
        // one. Without this stop the climb could go on for ever.
        if (folder == folder.parent_path() || folder.parent_path().empty()) {
          c.problems.push_back("This drive isn't there.");
          return;
        }
        folder = folder.parent_path();
      }
      if (auto written = write_probe(real_io(), folder, ".quenwick-write-test", "quenwick"); !written)
        c.problems.push_back(fmt::format("Can't write here: {} (a locked or read-only drive, or one this computer can "
                                         "only read, such as NTFS without a driver that writes it).",
                                         written.error().text));
    }();

    // A folder that can't be listed leaves the count at 0. The two prefixes match at the top of
    // the folder only, so the same names deeper down are counted.
    if (auto listing = real_io().list(dest)) {
      for (const auto& e : *listing)
        if (!e.rel.starts_with("ascmhl/") && !e.rel.starts_with("Quenwick Offload/")) ++c.existing_files;
      if (c.existing_files > 0)
        c.notes.push_back(fmt::format("{} file{} already in this folder. Files that match the card are checked, not "
                                      "copied again; a different file with the same name stops that file and asks.",
                                      c.existing_files, c.existing_files == 1 ? "" : "s"));
    }

    // Free space that couldn't be found out raises no problem.
    if (c.free && *c.free < needed)
      c.problems.push_back(fmt::format("Not enough space: {} GB needed, {} GB free.", gb(needed), gb(*c.free)));
    // A file of exactly the limit still fits, and a volume without a known limit passes.
    if (auto limit = c.volume.max_file_size(); limit && biggest > *limit)
      c.problems.push_back(fmt::format("This drive's file system ({}) can't hold files of 4 GB or more; the card's biggest is {} GB.",
                                       c.volume.fs_type.value_or(""), gb(biggest)));

    // Two copies on one drive count as one: the first earlier copy that shares a drive with this
    // one, by the engine's one answer (member disks of a volume on several disks included).
    if (c.volume.device) {
      // out holds just the earlier copies, because this one is added at the end of the pass.
      // same_drive_as keeps the index from 0 while the text counts from 1, so sharing a drive with
      // out[0] reads as copy 1.
      for (std::size_t j = 0; j < out.size(); ++j) {
        if (!io::shares_a_drive(out[j].volume, c.volume)) continue;
        c.same_drive_as = j;
        c.notes.push_back(fmt::format("On the same drive as copy {}: both are made, but they count as one copy.", j + 1));
        break;
      }
    }

    // The network case comes first, so that a network volume gets its own explanation and not also
    // the one about an unconfirmed drive.
    if (c.volume.network) {
      c.notes.push_back("A network drive: verified by reading back over the network, but it can't count as one of the separate copies.");
      if (biggest >= kFourGiB)
        c.notes.push_back("Quenwick can't tell which file system is behind a network drive: if it's FAT32, files of 4 GB or more will fail there.");
    } else if (!c.volume.physical) {
      c.notes.push_back("Quenwick couldn't confirm which physical drive this is, so it can't count as a separate copy.");
    }
    if (!c.volume.network && c.volume.fs_type && !c.volume.fs_type->empty())
      if (auto note = file_system_note(*c.volume.fs_type)) c.notes.emplace_back(*note);
    // Taken for the computer's own disk unless the folder lies under a removable-media root and
    // its drive has a name; lacking either one is enough for the note.
    if (!c.volume.network && !(under_root_folders(source, dest) && c.drive_name))
      c.notes.push_back("This is the computer's own disk. It works as a copy, but it isn't a drive that can be taken "
                        "away, and offloads fill it up fast: use separate drives for the Master and Backup.");
    if (auto note = slow_link_note(source, dest)) c.notes.push_back(*note);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace quenwick_lib::offload_cmd
