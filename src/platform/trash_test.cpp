/*
 * Runs move_to_trash, is_in_trash and forget_trash_info against real files and folders. Each test
 * works in a scratch folder, and XDG_DATA_HOME points inside it, so the home trash under test is
 * never the user's own. Other drives are played by tmpfs mounts placed inside the scratch folder,
 * which need a private mount namespace. Most checks look at both the answered path and what is
 * then on disk, because a right answer with a lost or replaced file would still be a failure.
 */
#include "platform/trash.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "private_mounts.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::platform {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

using quenwick_base::testing::kNoPrivateMounts;

// XDG_DATA_HOME belongs to the whole process and stays set after a test, so the constructor points
// it at the new folder before each test body runs. The destructor's body runs before the members
// are destroyed, so the mounts are detached while dir_ still exists.
class Trash : public ::testing::Test {
 protected:
  Trash() { setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1); }
  ~Trash() override {
    // Last mounted, first detached, so a mount placed inside an earlier one would go before it.
    // MNT_DETACH takes the mount out of the tree even while something still holds it open.
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  fs::path file(const std::string& rel, const std::string& text = "bytes") {
    write_file(dir_ / rel, text);
    return dir_ / rel;
  }
  // Mounts a fresh file system, with a device number of its own, at a folder inside dir_. EXPECT
  // is used because ASSERT can't return from a function with a result: after a failed mount the
  // test goes on, with the failure recorded.
  fs::path tmpfs(const std::string& name, const char* options = "size=16m") {
    fs::path mp = dir_ / name;
    fs::create_directories(mp);
    EXPECT_EQ(::mount("tmpfs", mp.c_str(), "tmpfs", 0, options), 0) << mp;
    mounted_.push_back(mp);
    return mp;
  }
  fs::path home() const { return dir_ / "data" / "Trash"; }

  TempDir dir_{"trash"};
  std::vector<fs::path> mounted_;
};

TEST_F(Trash, TheHomeTrashTakesTheFileWithItsTrashInfoAndNumbersATakenName) {
  // Three files of one name from different folders force the numbering. The blank and the percent
  // sign in the name also exercise the encoding: they must become %20 and %25.
  const fs::path first = file("day 1/IMG 100%.CR3", "first");
  const fs::path second = file("day 2/IMG 100%.CR3", "second");
  const fs::path third = file("day 3/IMG 100%.CR3", "third");
  auto a = move_to_trash(first);
  auto b = move_to_trash(second);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, home() / "files" / "IMG 100%.CR3");
  // The number goes before the extension, so the item keeps its file type.
  EXPECT_EQ(*b, home() / "files" / "IMG 100% 2.CR3");
  EXPECT_EQ(read_file(*b), "second");
  EXPECT_FALSE(fs::exists(first));

  // The file manager restores from the .trashinfo: the original path, percent-encoded, and when.
  const std::string info = read_file(home() / "info" / "IMG 100% 2.CR3.trashinfo");
  // The temporary folder may itself be reached through a link, so the expected path starts from
  // its resolved form. Slashes stay as they are; only the names between them are encoded.
  const std::string expected_path = fs::canonical(dir_.path()).string() + "/day%202/IMG%20100%25.CR3";
  // regex_match has to cover the whole text, so a missing final newline or an extra line fails
  // here. The exact path is checked separately below.
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  EXPECT_NE(info.find("Path=" + expected_path + "\n"), std::string::npos) << info;
  struct stat st {};
  ASSERT_EQ(::stat((home() / "info" / "IMG 100% 2.CR3.trashinfo").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the info file is for its owner
  // alone, as is the trash folder checked next.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A name held in files/ by an item without its .trashinfo is skipped, never replaced.
  write_file(home() / "files" / "IMG 100% 3.CR3", "orphan");
  // The plain name and number 2 are taken by the earlier items and number 3 by the orphan, so the
  // third file gets 4. The try at 3 must not leave a .trashinfo behind, or the orphan would seem
  // to have come from this file's folder.
  auto c = move_to_trash(third);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, home() / "files" / "IMG 100% 4.CR3");
  EXPECT_EQ(read_file(home() / "files" / "IMG 100% 3.CR3"), "orphan");
  EXPECT_FALSE(fs::exists(home() / "info" / "IMG 100% 3.CR3.trashinfo"));
}

TEST_F(Trash, LinksMoveThemselvesRelativePathsStartHereAndFailuresSayWhy) {
  const fs::path target = file("keep/original.jpg");
  fs::create_symlink(target, dir_ / "link.jpg");
  auto link = move_to_trash(dir_ / "link.jpg");
  ASSERT_TRUE(link) << link.error();
  // is_symlink looks at the entry itself, so it tells a moved link from a moved copy of its
  // target.
  EXPECT_TRUE(fs::is_symlink(*link));
  EXPECT_TRUE(fs::exists(target));

  file("here/rel.jpg");
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "here");
  auto rel = move_to_trash("rel.jpg");
  // The working folder is shared by the whole process, so it is put back before the ASSERT, which
  // would leave the test at once on failure.
  fs::current_path(before);
  ASSERT_TRUE(rel) << rel.error();
  EXPECT_EQ(*rel, home() / "files" / "rel.jpg");

  fs::create_directories(dir_ / "folder/inside");
  // With a trailing slash the path's filename() is empty, so the item's name has to come from the
  // part before the slash.
  auto folder = move_to_trash(dir_ / "folder/");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(fs::is_directory(*folder / "inside"));

  EXPECT_EQ(move_to_trash(dir_ / "missing.jpg").error(), "No such file or directory (os error 2)");
  // A failed move must leave no info file, since that would list an item that isn't there.
  EXPECT_FALSE(fs::exists(home() / "info" / "missing.jpg.trashinfo"));
}

TEST_F(Trash, OnlyItemsOfATrashFilesFolderCountAndTheirInfoGoesWithThem) {
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    fs::path item;
    bool in_trash;
  };
  // The paths under /media need not exist, as only the text is judged. The two with 99999 count
  // only when the test happens to run as that user. The refused ones are an info file, an entry
  // one level too deep, a path with "..", a "files" folder outside a trash and a relative path.
  const Case cases[] = {
      {home() / "files/IMG_1.CR3", true},
      {"/media/ann/CARD/.Trash-" + uid + "/files/IMG_1.CR3", true},
      {"/media/ann/CARD/.Trash/" + uid + "/files/IMG_1.CR3", true},
      {"/media/ann/CARD/.Trash-99999/files/IMG_1.CR3", uid == "99999"},
      {"/media/ann/CARD/.Trash/99999/files/IMG_1.CR3", uid == "99999"},
      {home() / "info/IMG_1.CR3.trashinfo", false},
      {home() / "files/sub/IMG_1.CR3", false},
      {home() / "files/../../../etc/passwd", false},
      {"/home/ann/Pictures/files/IMG_1.CR3", false},
      {"relative/.Trash-" + uid + "/files/IMG_1.CR3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in_trash(c.item), c.in_trash) << c.item;

  auto to = move_to_trash(file("IMG_2.CR3"));
  ASSERT_TRUE(to) << to.error();
  ASSERT_TRUE(fs::exists(home() / "info/IMG_2.CR3.trashinfo"));
  // The item leaves the trash first and its info goes afterwards, the order forget_trash_info
  // expects.
  fs::rename(*to, dir_ / "IMG_2.CR3");
  forget_trash_info(*to);
  EXPECT_FALSE(fs::exists(home() / "info/IMG_2.CR3.trashinfo"));
}

TEST_F(Trash, AnotherDriveKeepsItsOwnTrashInItsTopFolder) {
  // kNoPrivateMounts is empty when mounting is possible and otherwise holds the reason, which the
  // skip message passes on.
  if (!kNoPrivateMounts.empty()) GTEST_SKIP() << "no private mount namespace: " << kNoPrivateMounts;
  const std::string uid = std::to_string(::geteuid());

  const fs::path card = tmpfs("CARD");
  write_file(card / "DCIM/100/IMG_1.CR3", "raw");
  auto to = move_to_trash(card / "DCIM/100/IMG_1.CR3");
  ASSERT_TRUE(to) << to.error();
  EXPECT_EQ(*to, card / (".Trash-" + uid) / "files/IMG_1.CR3");
  // The newlines on both sides pin the whole line, so an absolute path ending in the same text
  // would not pass.
  EXPECT_NE(read_file(card / (".Trash-" + uid) / "info/IMG_1.CR3.trashinfo").find("\nPath=DCIM/100/IMG_1.CR3\n"),
            std::string::npos)
      << "paths on another drive are relative to its top folder";
  EXPECT_FALSE(fs::exists(home() / "files/IMG_1.CR3"));

  // A shared .Trash with its sticky bit holds one folder per user; without the bit, or as a link,
  // it is passed over.
  const fs::path shared = tmpfs("SHARED");
  // create_directories doesn't set the sticky bit and is subject to the umask, so the mode is set
  // by a separate chmod.
  fs::create_directories(shared / ".Trash");
  ::chmod((shared / ".Trash").c_str(), 01777);
  write_file(shared / "a.jpg", "a");
  auto in_shared = move_to_trash(shared / "a.jpg");
  ASSERT_TRUE(in_shared) << in_shared.error();
  // Nobody made the user's folder inside .Trash beforehand, so the move has to create it.
  EXPECT_EQ(*in_shared, shared / ".Trash" / uid / "files/a.jpg");

  const fs::path linked = tmpfs("LINKED");
  // The link's target gets the sticky bit too, so being a link is the only reason left for passing
  // .Trash over.
  fs::create_directories(linked / "elsewhere");
  ::chmod((linked / "elsewhere").c_str(), 01777);
  fs::create_directory_symlink(linked / "elsewhere", linked / ".Trash");
  write_file(linked / "b.jpg", "b");
  auto past_link = move_to_trash(linked / "b.jpg");
  ASSERT_TRUE(past_link) << past_link.error();
  EXPECT_EQ(*past_link, linked / (".Trash-" + uid) / "files/b.jpg");

  // A drive mounted read-only has no trash to make: the file stays, and the text says why.
  const fs::path locked = tmpfs("LOCKED");
  // Written before the remount, as nothing can be created on the drive afterwards. The remount
  // keeps the contents.
  write_file(locked / "c.jpg", "c");
  ASSERT_EQ(::mount("tmpfs", locked.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  auto refused = move_to_trash(locked / "c.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Couldn't make the Trash folder " + (locked / (".Trash-" + uid)).string() + ": Read-only file system (os error 30)");
  EXPECT_EQ(read_file(locked / "c.jpg"), "c");
}

}  // namespace
}  // namespace quenwick_lib::platform
