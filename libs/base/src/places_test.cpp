/*
 * Checks place_of and its comparisons against real folders, links and mounts. The first test
 * builds two tmpfs volumes and two bind mounts, then asks which destinations land on the first
 * volume. The second needs no mounts and covers paths that exist only in part.
 */
#include "quenwick_base/places.hpp"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "private_mounts.hpp"
#include "temp_dir.hpp"

namespace quenwick_base {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A card on tmpfs reached four ways: its own mount point, a bind mount of one of its folders, a
// second mount of the whole volume, and spellings with "..". Whether a destination lies on the
// card is told by the file system, never by the path's text.
TEST(Places, AFolderOfTheCardIsOnTheCardWhicheverWayItIsReached) {
  if (!testing::kNoPrivateMounts.empty()) GTEST_SKIP() << "no private mount namespace: " << testing::kNoPrivateMounts;
  TempDir tmp("places");
  const fs::path card = tmp / "CARD", bind = tmp / "BIND", twice = tmp / "TWICE", drive = tmp / "DRIVE";
  for (const auto& p : {card, bind, twice, drive}) fs::create_directories(p);
  ASSERT_EQ(::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m"), 0);
  write_file(card / "DCIM/100CANON/IMG_0001.JPG", "x");
  // The bind mount keeps the card's device number but has "/DCIM" as its root, which is what leads
  // back to the card.
  ASSERT_EQ(::mount((card / "DCIM").c_str(), bind.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(card.c_str(), twice.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=1m"), 0);

  // Read after all four mounts are made; an earlier table would have no entries for them.
  const auto mounts = read_mount_table().value();
  const Place on_card = place_of(card, mounts);
  struct Case {
    fs::path dest;
    bool on_the_card;
  };
  // None of these destinations exists, so each takes its device from the nearest folder above it.
  // bind / "Shoot" becomes "/DCIM/Shoot" on the card's device, which lies below the card's own
  // "/".
  const std::vector<Case> cases{
      {card / "Backup", true},
      {bind / "Shoot", true},
      {twice / "Backup/Day1", true},
      {drive / ".." / "CARD" / "x", true},
      {card / ".." / "DRIVE" / "Shoot", false},
      {drive / "Shoot", false},
      {tmp / "Elsewhere", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_within(place_of(c.dest, mounts), on_card), c.on_the_card) << c.dest;
  EXPECT_TRUE(same_place(place_of(bind, mounts), place_of(card / "DCIM", mounts)));
  EXPECT_TRUE(same_place(place_of(twice / "DCIM/", mounts), place_of(card / "DCIM", mounts)));
  // Same device, but "/DCIM" against "/": being on one volume is not enough to be the same place.
  EXPECT_FALSE(same_place(place_of(bind, mounts), on_card));
  EXPECT_TRUE(lies_within(place_of(bind / "100CANON", mounts), place_of(twice / "DCIM", mounts)));

  // MNT_DETACH takes a mount out of the tree at once, even while something still uses it.
  for (const auto& p : {drive, twice, bind, card}) ::umount2(p.c_str(), MNT_DETACH);
}

TEST(Places, APathIsResolvedAsFarAsItExists) {
  TempDir tmp("places");
  write_file(tmp / "file.txt", "in the way");
  fs::create_directories(tmp / "Drive");
  fs::create_directory_symlink(tmp / "Drive", tmp / "link");

  // stat can't go through a regular file, so the walk up stops at file.txt, which exists but is no
  // folder.
  const Place below_file = place_of(tmp / "file.txt" / "Shoot");
  EXPECT_EQ(below_file.blocked_by, tmp / "file.txt");
  EXPECT_FALSE(below_file.exists);

  // The link is followed to Drive; "Shoot" doesn't exist, so the ".." after it cancels it by text
  // alone.
  const Place through_link = place_of(tmp / "link" / "Shoot" / ".." / "Roll");
  EXPECT_EQ(through_link.resolved, fs::canonical(tmp.path()) / "Drive" / "Roll");
  EXPECT_EQ(through_link.nearest, fs::canonical(tmp.path()) / "Drive");
  EXPECT_FALSE(through_link.blocked_by);
  EXPECT_TRUE(same_place(through_link, place_of(tmp / "Drive/Roll/")));
  EXPECT_TRUE(place_of(tmp / "Drive").exists);
}

}  // namespace
}  // namespace quenwick_base
