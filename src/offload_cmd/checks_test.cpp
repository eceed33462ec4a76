// The card check and the destination check on real folders, real mounts (tmpfs, read-only
// tmpfs, a leftover folder under a folder of removable media, a missing drive) and the fixture
// table for what needs separate physical drives, FAT, network drives and USB 2 links.
#include "offload_cmd/checks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "offload_cmd/history.hpp"
#include "offload_cmd/mounts_testing.hpp"
#include "offload_cmd/running.hpp"
#include "offload_cmd/store.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using testing::RealMounts;

// has() compares whole strings, so this text has to match the note word for word, punctuation
// included. It is expected for a folder on this computer and must be absent for tmpfs, network and
// fixture drives.
constexpr std::string_view kOwnDisk =
    "This is the computer's own disk. It works as a copy, but it isn't a drive that can be taken away, and offloads "
    "fill it up fast: use separate drives for the Master and Backup.";
// Expected on tmpfs, and expected to be absent where the table names a physical device or where a
// network drive has a note of its own.
constexpr std::string_view kUnconfirmed =
    "Quenwick couldn't confirm which physical drive this is, so it can't count as a separate copy.";

// Matches a whole entry, not a part of one, and ignores position. Where order or the absence of
// other entries matters, the tests compare front(), back() or the full vector instead.
bool has(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// ---- Card check ----

class CardCheckTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so records_ already points into the temporary
  // folder.
  CardCheckTest() { fs::create_directories(records_); }
  // The folder name matters to the tests: for a plain folder it becomes the volume name, which is
  // what earlier rows are matched by when the fingerprint differs.
  fs::path card(const std::string& name) {
    fs::path c = dir_ / name;
    fs::create_directories(c);
    return c;
  }
  // A history row for an earlier offload of `listing`'s card, with its card file when asked.
  void earlier(const std::string& id, const std::string& fingerprint, const std::string& name,
               const std::optional<std::vector<io::Entry>>& listing, Status status = Status::done,
               std::uint64_t verified = 1) {
    // The ASSERTs below return from this helper only, so after a failure here the calling test
    // still goes on. They also require the helper to return void.
    HistoryRow r;
    r.id = id;
    // The rows all get the same start time, so the tests' "older" and "newer" rest on the order in
    // which the rows are put, not on this field.
    r.started = "2026-05-01T09:00:00Z";
    r.status = status;
    r.source = "/media/ann/" + name;
    r.volume_name = name;
    r.fingerprint = fingerprint;
    // Decides whether a failed offload counts as an earlier one: with 0 the row is passed over,
    // with 1 it is reported like a finished one.
    r.verified_everywhere = verified;
    ASSERT_TRUE(put_row(records_, r));
    // Without this file a row can still match by fingerprint, but there is no listing from which
    // to tell that the card has grown.
    if (listing) {
      ASSERT_TRUE(write_json(records_ / (id + ".card.json"), CardFile{{}, *listing}));
    }
  }
  // Gives an empty CardCheck after a failure, so a caller can go on reading fields. The error text
  // is read only when the expectation fails, because gtest evaluates the streamed part on failure
  // alone.
  CardCheck check(const fs::path& path) {
    auto r = check_card(*src_, records_, path);
    EXPECT_TRUE(r) << r.error();
    return r ? r->first : CardCheck{};
  }
  // Flattens the answer to one string, such as `old-same {"kind":"same"}`, or "none", so that one
  // comparison covers both which row was chosen and how it relates to the card.
  std::string previous_of(const fs::path& path) {
    auto c = check(path);
    if (!c.previous) return "none";
    return c.previous->row.id + " " + quenwick_json::compact(quenwick_json::write(c.previous->relation));
  }

  // Has to stay the first member: records_ and src_ are built from it, and members are initialised
  // in the order they are declared.
  TempDir dir_{"card-check"};
  fs::path records_ = dir_ / "records";
  // The cards made in this folder are plain folders, not mounts, so a check of one expects
  // whole_volume to be false.
  std::shared_ptr<VolumeSource> src_ = linux_volume_source({{}, {}, {dir_.path()}});
};

// A file given as the card is answered with the same message as a path that doesn't exist. An
// empty folder is no error: it gives zero counts.
TEST_F(CardCheckTest, MissingPathsFilesAndCounts) {
  EXPECT_EQ(check_card(*src_, records_, dir_ / "gone").error(), (dir_ / "gone").string() + " isn't there any more.");
  write_file(dir_ / "file", "x");
  EXPECT_EQ(check_card(*src_, records_, dir_ / "file").error(), (dir_ / "file").string() + " isn't there any more.");

  auto empty = check(card("EMPTY"));
  EXPECT_EQ(empty.identity.files, 0u);
  EXPECT_EQ(empty.biggest + empty.empty_files + empty.links, 0u);
  EXPECT_FALSE(empty.previous);
  EXPECT_FALSE(empty.whole_volume);
  EXPECT_EQ(empty.identity.volume_name, "EMPTY");

  fs::path c = card("A001");
  write_file(c / "DCIM/a.jpg", "12345");
  write_file(c / "DCIM/empty1", "");
  write_file(c / "DCIM/empty2", "");
  // A link's own size is the length of its target text, 68 characters here. If links were counted
  // as files, biggest would come out as 68 instead of the 5 bytes of a.jpg.
  fs::create_symlink("/usr/share/dict/a-very-long-target-name-that-is-longer-than-the-file", c / "DCIM/link");
  auto counted = check(c);
  EXPECT_EQ(counted.links, 1u);
  EXPECT_EQ(counted.empty_files, 2u);
  EXPECT_EQ(counted.biggest, 5u);
  EXPECT_EQ(counted.path, c.string());
  auto json = quenwick_json::compact(quenwick_json::write(counted));
  EXPECT_TRUE(json.starts_with(R"({"path":")")) << json;
  // Pins the JSON names, their order and the closing brace, so these are the last members. A
  // missing previous or linkNote is written as null, not left out.
  EXPECT_NE(json.find(R"("previous":null,"busy":false,"links":1,"biggest":5,"emptyFiles":2,"linkNote":null})"),
            std::string::npos) << json;
}

TEST_F(CardCheckTest, TheEarlierOffloadThatTellsMost) {
  fs::path c = card("A001");
  write_file(c / "DCIM/1.jpg", "one");
  write_file(c / "DCIM/2.jpg", "two");
  // Takes the listing from the real folder and fingerprints it with the folder name and no volume
  // id, so that the result equals what the check works out for this card.
  auto now = *real_io().list(c);
  const std::string fp = card::identify("A001", std::nullopt, now).fingerprint;
  // Removes the last entry of the listing. The later expectation names DCIM/2.jpg as the added
  // file, so this relies on 2.jpg being listed after 1.jpg.
  auto fewer = now;
  fewer.pop_back();  // the card has grown since
  // Same card name but no file in common: such a row must not be reported as this card with files
  // added.
  std::vector<io::Entry> other{{"x/other.mov", 9, 1, 0, io::EntryKind::file, "x/other.mov"}};

  EXPECT_EQ(previous_of(c), "none");
  earlier("old-same", fp, "A001", std::nullopt);
  earlier("newer-grown", "fp1:else", "A001", fewer);
  EXPECT_EQ(previous_of(c), R"(old-same {"kind":"same"})");  // a fingerprint match beats a newer name match

  // Starts over with no rows, so the fingerprint match above can't win again. It has to live until
  // the end of the test, since records_ points into it from here on.
  TempDir second{"card-check"};
  records_ = second / "records";
  // The three rows put after this one are all unfit: one has no listing, one lists other files and
  // one failed with nothing verified, although its fingerprint matches. The oldest row is
  // therefore the answer.
  earlier("older-grown", "fp1:a", "A001", fewer);
  earlier("no-card-file", "fp1:b", "A001", std::nullopt);
  earlier("another-card", "fp1:c", "A001", other);
  earlier("failed-early", fp, "A001", std::nullopt, Status::failed, 0);
  EXPECT_EQ(previous_of(c), R"(older-grown {"kind":"grown","added":["DCIM/2.jpg"]})");
  // Apart from the id, differs from failed-early only in having one verified file. That is enough
  // to make it count, and its fingerprint match then beats the grown card.
  earlier("failed-late", fp, "A001", std::nullopt, Status::failed, 1);
  EXPECT_EQ(previous_of(c), R"(failed-late {"kind":"same"})");

  // The list of running offloads isn't tied to this fixture, so the entry is removed again below.
  // The card is recognised as busy by its fingerprint, not by its path or the entry's id.
  Live live;
  live.fingerprint = fp;
  ASSERT_TRUE(running::insert("copying-now", live));
  EXPECT_TRUE(check(c).busy);
  running::remove("copying-now");
  EXPECT_FALSE(check(c).busy);
}

// ---- Destination check on folders of this computer ----

TEST(DestCheck, FoldersOnOneDiskTheirOrderNestingAndFilesAlreadyThere) {
  // The media folder given to the source is never made and no destination lies below it, so these
  // are judged as ordinary folders of this computer.
  TempDir dir{"dest-check"};
  auto src = linux_volume_source({{}, {}, {dir / "media"}});
  fs::path card = dir / "Card";
  write_file(card / "DCIM/a.jpg", "x");
  fs::path a = dir / "Backups/A";
  write_file(a / "earlier.mov", "x");
  // Three files lie below A, but existing_files is expected to be 1: the ascmhl folder and the
  // offload reports are left out of the count.
  write_file(a / "ascmhl/0001.mhl", "x");
  write_file(a / "Quenwick Offload/offload-1.html", "x");
  // The checks below go by position: 0 is the plain case, 1 the same folder spelt differently, 2 a
  // folder inside it, 3 the card, 4 a folder in the card, and 5 the parent of them all.
  const std::vector<fs::path> dests{a, dir / "BACKUPS/a/", dir / "Backups/A/inside", card, card / "DCIM", dir.path()};
  auto checks = check_dests(*src, card, dests, 10, 1);
  // An ASSERT, because the indexing below would run past the end of a shorter result.
  ASSERT_EQ(checks.size(), dests.size());

  // A folder source on the same volume: a note, not a problem.
  const std::string mount = *checks[0].volume.mount;
  // The mount point depends on where the machine keeps its temporary files, so the expected text
  // takes it from the result.
  EXPECT_TRUE(has(checks[0].notes, fmt::format("On the same volume as the folder being copied ({}): it works as a copy, "
                                               "but it isn't a backup and can't count as one of the separate drives.",
                                               mount)));
  EXPECT_TRUE(checks[0].on_source_drive);
  EXPECT_TRUE(checks[0].problems.empty()) << checks[0].problems.front();
  EXPECT_EQ(checks[0].existing_files, 1u);
  EXPECT_TRUE(has(checks[0].notes, "1 file already in this folder. Files that match the card are checked, not copied "
                                   "again; a different file with the same name stops that file and asks."));
  EXPECT_TRUE(has(checks[0].notes, kOwnDisk));
  // Letter case and a trailing "/" make no difference on a second copy; nesting names the first.
  EXPECT_EQ(checks[1].problems, std::vector<std::string>{"The same folder is chosen twice."});
  EXPECT_EQ(checks[2].problems,
            std::vector<std::string>{"This folder and copy 1's are inside one another. Choose separate folders."});
  // Only the first problem is compared, since these destinations may have others. The message
  // names the folder being copied, so it is the same for the card and for DCIM inside it.
  EXPECT_EQ(checks[3].problems.front(),
            fmt::format("This folder is inside the folder being copied ({}): the copy would go into itself.", card.string()));
  EXPECT_EQ(checks[4].problems.front(), checks[3].problems.front());
  EXPECT_EQ(checks[5].problems.front(),
            fmt::format("The folder being copied ({}) is inside this folder: the copy would go into itself.", card.string()));

  // No source: nothing about it.
  for (const auto& c : check_dests(*src, "", {card}, 10, 1)) {
    // An empty source path stands for no source. The same folder that was refused above is now
    // accepted, and its DCIM folder alone doesn't make it a camera card here.
    EXPECT_FALSE(c.on_source_drive);
    EXPECT_TRUE(c.problems.empty());
  }
}

TEST(DestCheck, TheWriteProbeNeverFollowsAPlantedLinkAndRemovesOnlyItsOwnFile) {
  TempDir dir{"dest-check"};
  auto src = linux_volume_source({{}, {}, {dir / "media"}});
  fs::path target = dir / "not-for-writing";
  write_file(target, "keep");
  fs::path drive = dir / "Drive";
  fs::create_directories(drive);
  // Must equal the name the write probe uses, process id included. Otherwise the probe would never
  // meet the link and the test would pass without proving anything.
  const fs::path planted = drive / fmt::format(".quenwick-write-test-{}", ::getpid());
  fs::create_symlink(target, planted);
  auto c = check_dests(*src, "", {drive / "Roll"}, 0, 0);
  // A name that is already taken is not reported as a drive that can't be written to.
  EXPECT_TRUE(c[0].problems.empty());
  EXPECT_EQ(quenwick_base::testing::read_file(target), "keep");
  EXPECT_TRUE(fs::is_symlink(planted));
  // One entry is left, the planted link: neither a probe file nor the Roll folder may remain after
  // a check.
  EXPECT_EQ(std::distance(fs::directory_iterator(drive), fs::directory_iterator()), 1);
}

// ---- Destination check on the fixture table ----

class FixtureDests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folders are real although the volumes are made up. Leftover gets a folder but no row in
    // the table, which makes it the case of a drive that was unplugged.
    for (const char* v : {"CARD/DCIM", "CARD2", "Master", "Backup", "Shuttle", "FAT", "Share", "Slow", "Leftover"})
      fs::create_directories(media_ / v);
    // Builds an ordinary drive with 100 GB free on a known physical device. The exceptions are set
    // on the finished table.
    auto volume = [&](const char* name, const char* device, const char* fs_type) {
      FixtureVolume v;
      v.mount = (media_ / name).string();
      v.device = device;
      v.physical = true;
      v.fs_type = fs_type;
      v.volume_id = fmt::format("uuid:{}", name);
      v.free = 100'000'000'000;
      return v;
    };
    // The changes below go by position: 2 is Master, 3 Backup, 6 Share and 7 Slow, so a row put in
    // between would shift them. A shared device name is what makes two volumes one physical drive.
    std::vector<FixtureVolume> table{volume("CARD", "disk:card", "exfat"), volume("CARD2", "disk:card", "exfat"),
                                     volume("Master", "disk:m", "ext4"),   volume("Backup", "disk:m", "ext4"),
                                     volume("Shuttle", "disk:m", "ext4"),  volume("FAT", "disk:f", "vfat"),
                                     volume("Share", "net://nas/share", "cifs"), volume("Slow", "disk:s", "exfat")};
    table[6].network = true;
    table[6].physical = false;
    table[7].usb_mbps = 480;
    // check() asks for 10,000,000,000 bytes, and another 67,108,864 (64 MiB) must stay free, which
    // makes 10,067,108,864. Master has exactly that and passes; Backup has one byte less and is
    // refused.
    table[2].free = 10'067'108'864;  // exactly what 10 GB need
    table[3].free = 10'067'108'863;
    src_ = fixture_volume_source(table, linux_volume_source({{}, {}, {dir_ / "none"}}));
    forget_usb_sweep();
  }
  // Fixes the size of the offload at 10 GB, which the free space in the table is tuned to. The
  // default biggest file of 1 byte keeps the FAT limit out of tests that aren't about it.
  std::vector<DestCheck> check(const fs::path& card, std::vector<fs::path> dests, std::uint64_t biggest = 1) {
    return check_dests(*src_, card, dests, 10'000'000'000, biggest);
  }

  TempDir dir_{"fixture-dests"};
  fs::path media_ = dir_ / "media";
  std::shared_ptr<VolumeSource> src_;
};

TEST_F(FixtureDests, TheCardItselfAndItsPhysicalDrive) {
  // CARD2 is another volume with an id of its own, but on the same device as CARD, so it is
  // refused for the shared disk and not as the card itself.
  auto c = check(media_ / "CARD", {media_ / "CARD/Roll", media_ / "CARD2/Roll"});
  EXPECT_EQ(c[0].problems.front(),
            fmt::format("This is on the card itself ({}). Quenwick never writes to a card.", (media_ / "CARD").string()));
  EXPECT_EQ(c[1].problems.front(), "This drive shares a physical disk with the card being copied: a copy here isn't "
                                   "separate from the card. Choose another drive.");
  EXPECT_TRUE(c[1].on_source_drive);
  // A camera card chosen as a destination, without a card as the source.
  auto as_dest = check("", {media_ / "CARD/Roll"});
  // With no source to compare against, the volume has to be recognised as a camera card by itself.
  // Only the start of the message is pinned.
  EXPECT_TRUE(as_dest[0].problems.front().starts_with("This is a camera card (CARD), not a drive")) << as_dest[0].problems.front();
}

TEST_F(FixtureDests, SpaceOneDriveTwiceFatNetworkAndUsb2) {
  // The biggest file is 4,294,967,296 bytes, 2 to the power of 32 and one byte more than a FAT32
  // file can have.
  auto c = check("", {media_ / "Master/R", media_ / "Backup/R", media_ / "Shuttle/R", media_ / "FAT/R",
                      media_ / "Share/R", media_ / "Slow/R"},
                 4'294'967'296);
  EXPECT_FALSE(std::any_of(c[0].problems.begin(), c[0].problems.end(), [](auto& p) { return p.starts_with("Not enough"); }));
  // Both figures round to 10.1 GB although one byte is missing, so the message can show equal
  // numbers.
  EXPECT_TRUE(has(c[1].problems, "Not enough space: 10.1 GB needed, 10.1 GB free."));
  // same_drive_as holds a position counted from 0, while the note counts copies from 1. Shuttle
  // points to the first copy on the drive, not to Backup just before it, and the first copy itself
  // points nowhere.
  EXPECT_EQ(c[1].same_drive_as, 0u);
  EXPECT_EQ(c[2].same_drive_as, 0u);
  EXPECT_TRUE(has(c[2].notes, "On the same drive as copy 1: both are made, but they count as one copy."));
  EXPECT_EQ(c[0].same_drive_as, std::nullopt);
  EXPECT_EQ(c[0].drive_name, "Master");
  EXPECT_FALSE(has(c[0].notes, kOwnDisk));
  EXPECT_FALSE(has(c[0].notes, kUnconfirmed));

  // Sizes are shown in decimal units: 4,294,967,296 bytes read as 4.3 GB.
  EXPECT_TRUE(has(c[3].problems, "This drive's file system (vfat) can't hold files of 4 GB or more; the card's biggest is 4.3 GB."));
  EXPECT_TRUE(has(c[3].notes, "FAT32: no file can be 4 GB or more, which rules it out for most video. Use exFAT for Mac "
                              "and Windows, or APFS for Mac only."));
  // One byte below the limit there is no problem left, which fixes the boundary from the other
  // side.
  EXPECT_FALSE(check("", {media_ / "FAT/R"}, 4'294'967'295)[0].problems.size());

  EXPECT_TRUE(has(c[4].notes, "A network drive: verified by reading back over the network, but it can't count as one "
                              "of the separate copies."));
  EXPECT_TRUE(has(c[4].notes, "Quenwick can't tell which file system is behind a network drive: if it's FAT32, files "
                              "of 4 GB or more will fail there."));
  EXPECT_FALSE(has(c[4].notes, kOwnDisk));
  EXPECT_FALSE(has(c[4].notes, kUnconfirmed));
  // The two notes above must be the only ones: a network drive isn't physical, but that must not
  // add the note about an unconfirmed drive.
  EXPECT_EQ(c[4].notes.size(), 2u);

  // A link of 480 Mbit/s counts as slow. The text comes from the shared constant, so this test
  // pins the note's last place and not its words.
  EXPECT_EQ(c[5].notes.back(), std::string(kSlowLinkNote));
}

TEST_F(FixtureDests, ADriveThatIsntThere) {
  // Neither folder is a volume of the table: their free space is this computer's, so ask for
  // next to nothing.
  auto c = check_dests(*src_, "", {media_ / "Leftover/Roll", media_ / "Gone/Roll"}, 1, 1);
  // Leftover has a folder but no mount and Gone has neither, hence the two messages. Whole vectors
  // are compared, so a missing drive must not bring further problems with it.
  EXPECT_EQ(c[0].problems, std::vector<std::string>{
                               "This drive isn't there: Leftover isn't mounted, and a copy here would land on this "
                               "computer's own disk instead. Plug it in (or mount it), then check again."});
  EXPECT_EQ(c[1].problems, std::vector<std::string>{"This drive isn't there: Gone isn't plugged in or mounted."});
  // A check must not create the destination, least of all on the computer's own disk under a
  // missing drive's name.
  EXPECT_FALSE(fs::exists(media_ / "Leftover/Roll"));
}

// ---- Real mounts ----

TEST_F(RealMounts, ChecksOnTmpfsVolumes) {
  fs::path card = tmpfs("A001");
  fs::create_directories(card / "DCIM");
  fs::path locked = tmpfs("Locked");
  // The volume is made writable first and only then remounted read-only, so that the check meets a
  // real EROFS from the kernel.
  ASSERT_EQ(::mount(nullptr, locked.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  fs::path drive = tmpfs("Drive");
  auto src = source();

  auto card_check = check_card(*src, dir_ / "records", card);
  ASSERT_TRUE(card_check) << card_check.error();
  // The root of a mounted volume counts as the whole volume, unlike the plain folders of the card
  // tests.
  EXPECT_TRUE(card_check->first.whole_volume);

  fs::create_directories(media_ / "Leftover");
  // Mounted after src was made and already used for the card check, and still expected to be found
  // below, so mounts can't be remembered from that earlier look.
  ASSERT_FALSE(ext4("Ext").empty());
  auto c = check_dests(*src, card, {card / "DCIM/R", locked / "R", drive / "R", media_ / "Ext/R",
                                    media_ / "Leftover/R", media_ / "Gone/R"}, 1, 1);
  EXPECT_EQ(c[0].problems.front(),
            fmt::format("This is on the card itself ({}). Quenwick never writes to a card.", card.string()));
  // 30 is the number of EROFS on Linux. The system's text and number are part of the message.
  EXPECT_EQ(c[1].problems, std::vector<std::string>{
                               "Can't write here: Read-only file system (os error 30) (a locked or read-only drive, or "
                               "one this computer can only read, such as NTFS without a driver that writes it)."});
  EXPECT_TRUE(c[2].problems.empty()) << c[2].problems.front();
  EXPECT_EQ(c[2].drive_name, "Drive");
  // Card and drive are both tmpfs, but two file systems in memory must not be taken for one shared
  // drive.
  EXPECT_FALSE(c[2].on_source_drive);
  EXPECT_TRUE(has(c[2].notes, kUnconfirmed));  // memory is no drive
  EXPECT_FALSE(has(c[2].notes, kOwnDisk));
  EXPECT_TRUE(c[3].problems.empty()) << c[3].problems.front();
  EXPECT_EQ(c[3].volume.fs_type, "ext4");
  EXPECT_EQ(c[3].drive_name, "Ext");
  EXPECT_EQ(c[4].problems, std::vector<std::string>{
                               "This drive isn't there: Leftover isn't mounted, and a copy here would land on this "
                               "computer's own disk instead. Plug it in (or mount it), then check again."});
  EXPECT_EQ(c[5].problems, std::vector<std::string>{"This drive isn't there: Gone isn't plugged in or mounted."});
}

// Whether a destination is the card, or two destinations one folder, is told by the file system:
// a bind mount of a card's folder, the card mounted twice and a drive folder given twice through a
// bind mount are caught; a path spelt with ".." beside the card isn't on it; a destination below a
// file, or in a folder that isn't there outside the drives' folders, is refused before anything is
// written.
TEST_F(RealMounts, PathsAreJudgedByWhereTheyLieNotByTheirText) {
  fs::path card = tmpfs("A001");
  fs::create_directories(card / "DCIM/100CANON");
  fs::path drive = tmpfs("Drive");
  write_file(drive / "notes.txt", "in the way");
  // Nothing in this test unmounts, so the new mount is added to the fixture's list. It uses EXPECT
  // because ASSERT can't be used in a lambda that returns a value.
  auto bind = [&](const fs::path& from, const std::string& name) {
    fs::path to = media_ / name;
    fs::create_directories(to);
    EXPECT_EQ(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << to;
    mounted_.push_back(to);
    return to;
  };
  const fs::path dcim = bind(card / "DCIM", "DCIM-link");
  const fs::path twice = bind(card, "A001-again");
  const fs::path again = bind(drive, "Drive-again");
  auto src = source();
  // The message names the place where the card itself is mounted, even when the destination was
  // given through one of the bind mounts.
  const std::string on_card = fmt::format("This is on the card itself ({}). Quenwick never writes to a card.", card.string());
  struct Case {
    fs::path dest;
    std::string problem;  // the first problem, or "" for none
  };
  // The third path begins with the card's path but leads to Drive beside it, so comparing text
  // would wrongly refuse it. The first two are the reverse: their text shows nothing of the card.
  const std::vector<Case> cases{
      {dcim / "Roll", on_card},
      {twice / "Roll", on_card},
      {card / ".." / "Drive" / "Roll", ""},
      {drive / "notes.txt" / "Roll", "A file is in the way where the roll folder would go. Move or rename it first."},
      {dir_ / "nowhere" / "Roll",
       fmt::format("The folder this would go in ({}) isn't there. Choose a folder on a drive, or one whose parent "
                   "folder is there.",
                   (dir_ / "nowhere").string())},
  };
  // Each case is checked alone, so that a duplicate or nesting problem between two of them can't
  // come first.
  for (const auto& c : cases) {
    auto checked = check_dests(*src, card, {c.dest}, 1, 1);
    if (c.problem.empty()) {
      EXPECT_TRUE(checked[0].problems.empty()) << c.dest << ": " << checked[0].problems.front();
    } else {
      ASSERT_FALSE(checked[0].problems.empty()) << c.dest;
      EXPECT_EQ(checked[0].problems.front(), c.problem) << c.dest;
    }
  }
  // Roll exists under neither path, so there is no such folder to compare: that both are one has
  // to be told from the parents, Drive and its bind mount.
  auto two = check_dests(*src, card, {drive / "Roll", again / "Roll"}, 1, 1);
  EXPECT_TRUE(two[0].problems.empty()) << two[0].problems.front();
  EXPECT_EQ(two[1].problems, std::vector<std::string>{"The same folder is chosen twice."});
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// ---- Over the bridge ----

TEST(CheckCommands, PathsAreCheckedFirstAndTheRecordsAnswer) {
  quenwick_lib::testing::TempHome home;
  quenwick_lib::testing::AppWith app{register_offload_commands};
  auto call = [&](std::string name, Json args) { return quenwick_lib::testing::call(app, std::move(name), std::move(args)); };
  // A relative path has to be refused by the command itself, with the same message for all four.
  for (const char* name : {"offload_check_card", "is_camera_card", "offload_protect", "offload_eject"})
    EXPECT_EQ(call(name, {{"path", "card"}}).error(), "Not a full file path: card") << name;
  // An empty source is allowed and /a is a full path, so the error has to name the second
  // destination.
  EXPECT_EQ(call("offload_check_dests", {{"source", ""}, {"dests", {"/a", "b"}}, {"bytes", 1}, {"biggest", 1}}).error(),
            "Not a full file path: b");

  fs::path card = home.root() / "CARD";
  write_file(card / "DCIM/a.jpg", "x");
  auto checked = call("offload_check_card", {{"path", card.string()}});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["identity"]["files"], 1);
  // The Drive folder doesn't exist, yet the command succeeds: what is wrong with a destination
  // belongs in its row, not in a failed call.
  auto dests = call("offload_check_dests", {{"source", card.string()}, {"dests", {(home.root() / "Drive").string()}},
                                            {"bytes", 1}, {"biggest", 1}});
  ASSERT_TRUE(dests) << dests.error();
  ASSERT_EQ(dests->size(), 1u);
  EXPECT_EQ((*dests)[0]["path"], (home.root() / "Drive").string());
  EXPECT_FALSE(call("is_camera_card", {{"path", "/usr/share"}})->get<bool>());
  // Only the shape is tested, since the volumes depend on the machine.
  EXPECT_TRUE(call("offload_volumes", Json::object())->is_array());
}

#ifdef QUENWICK_TEST_HOOKS
TEST(CheckCommands, ATestBuildReadsTheVolumeTableNamedByTheEnvironment) {
  quenwick_lib::testing::TempHome home;
  quenwick_lib::testing::AppWith app{register_offload_commands};
  fs::path card = home.root() / "media/A001";
  write_file(card / "DCIM/a.jpg", "x");
  write_file(home.root() / "volumes.json",
             R"([{"mount":")" + card.string() + R"(","device":"disk:card","physical":true,"fsType":"exfat"}])");
  // The variable has to be set before the source is cleared, because the table is read when the
  // next call needs a source.
  setenv("QUENWICK_TEST_VOLUMES", (home.root() / "volumes.json").c_str(), 1);
  set_volume_source(nullptr);
  auto rows = quenwick_lib::testing::call(app, "offload_volumes", Json::object());
  auto checked = quenwick_lib::testing::call(app, "offload_check_card", {{"path", card.string()}});
  const auto engine_sees = volume_io().volume_info(card / "DCIM");  // what an offload run is handed
  // Undone before the assertions: a failed ASSERT leaves the test at once, and later tests would
  // then still see this table.
  unsetenv("QUENWICK_TEST_VOLUMES");
  set_volume_source(nullptr);
  ASSERT_TRUE(rows && checked);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["name"], "A001");
  EXPECT_EQ((*rows)[0]["volume"]["device"], "disk:card");
  EXPECT_TRUE((*checked)["wholeVolume"].get<bool>());
  // The engine asks about a folder inside the card and must get the same device as the bridge
  // commands, or the checks and the run could disagree about which drive is which.
  EXPECT_EQ(engine_sees.device, "disk:card");
  EXPECT_TRUE(engine_sees.physical);
}
#endif

}  // namespace
}  // namespace quenwick_lib::offload_cmd
