/*
 * Checks write_check and space_short on real files in a temporary home, both directly and through
 * the commands that wrap them. Refusals by the system are produced for real: a child process gives
 * up root or mounts small volumes of its own, then hands its findings back as text, so the test
 * process keeps its user and its mounts. Free space is mostly faked by a function passed in, which
 * allows limits exact to the byte.
 */
#include "lib/write_checks.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/metadata_write_testing.hpp"
#include "lib/testing.hpp"
#include "in_child.hpp"

namespace quenwick_lib {

// GoogleTest finds this through the namespace of SpaceShort, so it has to stand outside the
// unnamed namespace below to be used in failure messages.
void PrintTo(const SpaceShort& s, std::ostream* os) { *os << "{" << s.volume << " " << s.needed << "/" << s.free << "}"; }

namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::in_child;

// These repeat the texts of write_checks.cpp word for word, so a change of wording there has to be
// made here too.
constexpr const char* kMoved = "File not found: it was moved, renamed or deleted since the folder was read";
constexpr const char* kUnplugged = "File not found: its folder isn't there (card or drive unplugged, or the folder moved)";
constexpr const char* kLocked = "Permission denied: the file is locked (file manager › Properties › Permissions)";
constexpr const char* kDenied = "Permission denied: this computer isn't letting Quenwick write in this folder";

// Missing parent folders are made on the way, and `size` is what space_short later counts as the
// backup's need.
void write_file(const fs::path& p, std::size_t size = 1) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// Flattens the problems into one text, which is what in_child can bring back from the child. Only
// file names are kept, so the expected text doesn't depend on where the home lies.
std::string messages(const std::vector<FileProblem>& problems) {
  std::string out;
  for (const auto& p : problems) out += fs::path(p.path).filename().string() + ": " + p.message + "\n";
  return out;
}

TEST(WriteCheck, MissingLockedAndWritableFiles) {
  testing::TempHome home;
  fs::path dir = home.root() / "card";
  write_file(dir / "a.jpg");
  write_file(dir / "b.jpg");
  write_file(dir / "locked.jpg");
  // Nobody has a write bit now. write_check looks at the bits themselves and not at what the user
  // may do, so the outcome is the same when root runs the test.
  fs::permissions(dir / "locked.jpg", fs::perms::owner_read | fs::perms::group_read);
  std::vector<std::string> files{(dir / "a.jpg").string(), (dir / "gone.jpg").string(), (home.root() / "unplugged" / "c.jpg").string(),
                                 (dir / "locked.jpg").string(), (dir / "b.jpg").string()};
  // Problems keep the order of `files`, and the writable a.jpg and b.jpg add none. gone.jpg has
  // its folder, so it counts as moved; the folder "unplugged" was never made, so its file gets the
  // other text.
  std::vector<FileProblem> expected{{files[1], kMoved}, {files[2], kUnplugged}, {files[3], kLocked}};
  EXPECT_EQ(write_check(files), expected);
  // The probes are gone again.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with(".quenwick-write-test")) << e.path();

  testing::AppWith app{register_metadata_write_commands};
  // One relative path refuses the whole call, though the first file is fine.
  auto r = testing::call(app, "write_check", Json{{"files", {files[0], "card/a.jpg"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a full file path: card/a.jpg");
  auto empty = testing::call(app, "write_check", Json{{"files", Json::array()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::array());
}

// Whatever holds the probe's name (a link to a file that matters, another run's probe) is
// neither followed, nor emptied, nor removed.
TEST(WriteCheck, FoldersAndPipesNamedLikePicturesAreNoPictures) {
  testing::TempHome home;
  fs::path dir = home.root() / "card";
  fs::create_directories(dir / "folder.jpg");
  // A pipe is told by stat alone. Opening one for reading would block until a writer came.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  write_file(dir / "a.jpg");
  std::vector<std::string> files{(dir / "folder.jpg").string(), (dir / "pipe.jpg").string(), (dir / "a.jpg").string()};
  std::vector<FileProblem> expected{{files[0], "Not a picture: this is a folder"},
                                    {files[1], "Not a picture: this is a pipe, a socket or a device, not a file"}};
  EXPECT_EQ(write_check(files), expected);
}

TEST(WriteCheck, TheProbeNeverTouchesWhatIsAlreadyThere) {
  testing::TempHome home;
  fs::path dir = home.root() / "card";
  write_file(dir / "a.jpg");
  fs::path precious = home.root() / "precious.txt";
  std::ofstream(precious) << "keep me";
  // This is the first name the probe tries, built from the id of this same process. With the link
  // there, exclusive creation reports that the name exists, and the probe moves on to the same
  // name with "-1" added.
  fs::path taken = dir / (".quenwick-write-test-" + std::to_string(::getpid()));
  fs::create_symlink(precious, taken);
  EXPECT_TRUE(write_check({(dir / "a.jpg").string()}).empty());
  EXPECT_TRUE(fs::is_symlink(taken));
  // Opening the taken name for writing in the ordinary way would have followed the link and
  // emptied this file.
  std::ifstream in(precious);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  std::size_t probes = 0;
  for (const auto& e : fs::directory_iterator(dir)) probes += e.path().filename().string().starts_with(".quenwick-write-test");
  EXPECT_EQ(probes, 1u);  // only the link
}

TEST(WriteCheck, ProbeFailuresInTheUsersWords) {
  EXPECT_EQ(probe_failure(EPERM), kDenied);
  EXPECT_EQ(probe_failure(EACCES), kDenied);
  EXPECT_EQ(probe_failure(ENOSPC), "No space left on the card or drive");
  EXPECT_EQ(probe_failure(EROFS), "Read-only: the card or drive can't be written to (SD card lock switch, or a NTFS drive)");
  // EIO has no wording of its own, so it shows the default case: the system's text with its
  // number.
  EXPECT_EQ(probe_failure(EIO), "Can't write in this folder: Input/output error (os error 5)");
}

// Real refusals: a folder the user may not write in (as nobody when the test runs as root),
// and, as root in a private mount namespace, a read-only volume and one out of inodes.
TEST(WriteCheck, FoldersThatRefuseWriting) {
  testing::TempHome home;
  fs::path dir = home.root() / "shut";
  for (int i = 0; i < 3; ++i) write_file(dir / ("IMG_" + std::to_string(i) + ".jpg"));
  // The child may run as another user, who must be able to pass through the home to reach the
  // folder.
  fs::permissions(home.root(), fs::perms::all);
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // Every file is made writable, so the check of the file's own bits passes and only the folder
  // probe can refuse.
  for (const auto& e : fs::directory_iterator(dir)) fs::permissions(e.path(), fs::perms::all);
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) files.push_back((dir / ("IMG_" + std::to_string(i) + ".jpg")).string());
  std::string out = in_child([&] {
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("skip: can't become nobody");
    return messages(write_check(files));
  });
  ASSERT_FALSE(out.starts_with("skip")) << out;
  // The three files share one folder and so one verdict, but each is reported.
  EXPECT_EQ(out, std::string("IMG_0.jpg: ") + kDenied + "\nIMG_1.jpg: " + kDenied + "\nIMG_2.jpg: " + kDenied + "\n");
  // Removing files needs write permission on their folder, so it is given back before the home
  // goes away.
  fs::permissions(dir, fs::perms::owner_all);
}

TEST(WriteCheck, ReadOnlyAndFullVolumes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  testing::TempHome home;
  fs::path ro = home.root() / "ro", full = home.root() / "full";
  fs::create_directories(ro);
  fs::create_directories(full);
  std::string out = in_child([&]() -> std::string {
    // Mounts made from here on belong to the child's own namespace.
    if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
    // Where "/" is a shared mount, new mounts would spread back to the parent's namespace; making
    // the whole tree private prevents that.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: mounts can't be made private";
    if (::mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=1m") != 0) return "skip: no tmpfs mount";
    // The file has to be written before the remount below makes the volume read-only.
    write_file(ro / "a.jpg");
    if (::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return "skip: no read-only remount";
    // Room for bytes but not for one more file.
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0) return "skip: no tmpfs mount";
    // The volume's root folder uses an inode too, so at most two of these files fit and the later
    // opens fail as intended. f0 is among those made, which matters because write_check must find
    // it before it probes the folder.
    for (int i = 0; i < 8; ++i) {
      int fd = ::open((full / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    }
    // Taken before the unmounts, which would hide the files and turn both answers into "not
    // found".
    std::string report = messages(write_check({(ro / "a.jpg").string(), (full / "f0").string()}));
    ::umount2(ro.c_str(), MNT_DETACH);
    ::umount2(full.c_str(), MNT_DETACH);
    return report;
  });
  // The child can only return a reason, so the skip itself happens here; 6 is the length of "skip:
  // ".
  if (out.starts_with("skip: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out,
            "a.jpg: Read-only: the card or drive can't be written to (SD card lock switch, or a NTFS drive)\n"
            "f0: No space left on the card or drive\n");
}

TEST(SpaceCheck, BackupsNeedTheirSizeAndAGibibyteToSpare) {
  testing::TempHome home;
  fs::path a = home.root() / "A", b = home.root() / "B", c = home.root() / "C";
  write_file(a / "1.jpg", 100);
  write_file(a / "sub" / "2.jpg", 50);
  write_file(a / "3.jpg", 1000);
  write_file(a / "3.jpg_original", 1000);  // already backed up: needs nothing
  write_file(b / "4.jpg", 10);
  write_file(c / "5.jpg", 7);
  std::map<std::string, int> asked;
  DiskFree disk_free = [&](const std::string& folder) -> std::optional<platform::FreeSpace> {
    // Counted by the folder's last name, so "sub" is kept apart from "A".
    ++asked[fs::path(folder).filename().string()];
    if (folder == c.string()) return std::nullopt;  // unreadable: the file is left out
    // Covers A and A/sub, which share a mount point, so their needs add up: 100 + 50 = 150. The
    // free space is one byte less than 150 plus the margin, which is just enough to be reported.
    if (folder.starts_with(a.string())) return platform::FreeSpace{100 + 50 + kSpaceMargin - 1, "/vol/A"};
    return platform::FreeSpace{10 + kSpaceMargin, "/vol/B"};  // exactly enough
  };
  // 5.jpg is listed twice so that its folder is asked about again after the first answer failed.
  std::vector<std::string> files{(a / "1.jpg").string(), (a / "sub" / "2.jpg").string(), (a / "3.jpg").string(),
                                 (a / "missing.jpg").string(), (b / "4.jpg").string(), (c / "5.jpg").string(),
                                 (c / "5.jpg").string()};
  // If 3.jpg weren't skipped for its existing backup, the need would be 1150. Volume B has exactly
  // its 10 bytes plus the margin and isn't listed.
  std::vector<SpaceShort> expected{{"/vol/A", 150, 150 + kSpaceMargin - 1}};
  EXPECT_EQ(space_short(files, disk_free), expected);
  EXPECT_EQ(asked["A"], 1);
  // Answers are remembered by folder and not by volume, so "sub" is asked although A's volume is
  // already known.
  EXPECT_EQ(asked["sub"], 1);
  EXPECT_EQ(asked["C"], 2);  // asked again after a failure
  EXPECT_TRUE(space_short({}, disk_free).empty());
}

TEST(SpaceCheck, OnARealVolume) {
  testing::TempHome home;
  fs::path f = home.root() / "a.jpg";
  write_file(f, 10);
  testing::AppWith app{register_metadata_write_commands};
  auto r = testing::call(app, "space_check", Json{{"files", {f.string()}}});
  ASSERT_TRUE(r) << r.error();
  auto free = platform::disk_free(home.root().string());
  ASSERT_TRUE(free);
  // The outcome depends on the computer running the test, so both are accepted, each only when the
  // measured free space calls for it.
  if (free->free_bytes >= 10 + kSpaceMargin) {
    EXPECT_EQ(*r, Json::array());
  } else {
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0]["volume"], free->mount_point);
  }
  auto bad = testing::call(app, "space_check", Json{{"files", {"a.jpg"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a full file path: a.jpg");
}

}  // namespace
}  // namespace quenwick_lib
