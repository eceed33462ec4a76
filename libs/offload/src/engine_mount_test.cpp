// The engine run on real mounts: a card on tmpfs and drives on ext4 images mounted through loop
// devices, in a private mount namespace of this test program, one of them unmounted mid-run the
// way a drive pulled out is (lazily, its mount point staying behind as an empty folder).
//
// Needs root (mounting); each test runs itself again under `unshare -m` so that nothing it mounts
// is seen outside.
#include <sys/mount.h>

#include <csignal>

#include "engine_test_support.hpp"

namespace quenwick_offload::engine::test {
namespace {

using quenwick_base::testing::TempDir;

constexpr const char* kInNamespace = "QUENWICK_IN_MOUNT_NAMESPACE";

// Runs the current test again inside a private mount namespace; true when this is that run.
bool inside_namespace() {
  if (std::getenv(kInNamespace) != nullptr) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kInNamespace, "1", 1);
    execlp("unshare", "unshare", "-m", "--propagation", "private", "--", self.c_str(), filter.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run in the mount namespace failed: " << status;
  return false;
}

// Which of this machine's tools can't be used here, if any.
std::string missing_privilege() {
  if (geteuid() != 0) return "mounting needs root";
  if (std::system("command -v unshare >/dev/null && command -v mkfs.ext4 >/dev/null") != 0)
    return "unshare or mkfs.ext4 is missing";
  return {};
}

// A card on tmpfs and two drives on ext4 images, below one temporary folder.
struct Mounts {
  TempDir base{"mounts"};
  fs::path card = base / "CARD";
  std::vector<fs::path> drives{base / "DRIVE1", base / "DRIVE2"};

  Mounts() {
    fs::create_directories(card);
    EXPECT_EQ(mount("tmpfs", card.c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
    for (const auto& d : drives) {
      fs::create_directories(d);
      const fs::path image = base / (d.filename().string() + ".img");
      const std::string cmd = fmt::format(
          "truncate -s 160M '{0}' && mkfs.ext4 -q -F '{0}' >/dev/null 2>&1 && mount -o loop '{0}' '{1}'", image.string(),
          d.string());
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  ~Mounts() {
    for (const auto& d : drives) umount2(d.c_str(), MNT_DETACH);
    umount2(card.c_str(), MNT_DETACH);
  }
};

// The drive's mount point stays behind on the computer's own disk: the copy must not go there, and
// the drive must not count.
TEST(RealMounts, DriveUnmountedMidRunStopsWithoutCopyingOntoItsLeftoverFolder) {
  if (auto why = missing_privilege(); !why.empty()) GTEST_SKIP() << why;
  if (!inside_namespace()) return;
  Mounts m;
  Rig rig(2, camera_card(), m.base.path());
  rig.plan.dests = m.drives;  // the mount points themselves
  rig.io.say_drive_sync(true);  // small copies made durable by their drive's sync
  bool pulled = false;
  rig.hook = [&](const Progress& p) {
    if (!pulled && p.done_files >= 3) {
      pulled = true;
      ASSERT_EQ(umount2(m.drives[1].c_str(), MNT_DETACH), 0);
    }
  };
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(pulled);
  EXPECT_EQ(outcome->dests[1].stopped,
            fmt::format("{} isn't there any more: the drive it was on has gone (unplugged or unmounted).",
                        m.drives[1].string()));
  EXPECT_TRUE(fs::is_empty(m.drives[1])) << "copied onto the folder left behind";
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_LT(verified_on(*outcome, 1), rig.card_files.size());

  const auto gens = generations(m.drives[0]);
  ASSERT_EQ(gens.size(), 1u);
  EXPECT_TRUE(validates(gens[0], "ASCMHL.xsd"));
  EXPECT_TRUE(fs::exists(m.drives[0] / "Quenwick Offload" / "offload-T1.json"));
  EXPECT_EQ(outcome->dests[0].cached_readbacks, 0u) << "ext4 reads back past the cache";
  auto safe = outcome->safe_to_format(1);
  EXPECT_TRUE(safe) << (safe ? "" : safe.error().front());
  EXPECT_FALSE(outcome->safe_to_format(2));
  EXPECT_GT(rig.io.count(Op::drive_sync, m.drives[0]), 0u);
}

TEST(RealMounts, CardUnmountedMidRunIsACardGoneNotAnEmptyCard) {
  if (auto why = missing_privilege(); !why.empty()) GTEST_SKIP() << why;
  if (!inside_namespace()) return;
  Mounts m;
  Rig rig(2, camera_card(), m.base.path());
  rig.plan.dests = m.drives;
  bool pulled = false;
  rig.hook = [&](const Progress& p) {
    if (!pulled && p.done_files >= 3) {
      pulled = true;
      ASSERT_EQ(umount2(m.card.c_str(), MNT_DETACH), 0);
    }
  };
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_NE(std::find(outcome->warnings.begin(), outcome->warnings.end(),
                      "The card was taken out (or its reader unplugged) during the copy, so copying stopped. Put it "
                      "back and Resume: only what's missing is copied."),
            outcome->warnings.end());
  EXPECT_TRUE(outcome->card_changed.empty());
  EXPECT_FALSE(outcome->dests[0].stopped);
  EXPECT_FALSE(outcome->safe_to_format(1));
  std::size_t failed = 0;
  for (const auto& f : outcome->files) failed += std::holds_alternative<Failed>(f.dests[0]) ? 1 : 0;
  EXPECT_EQ(failed, 0u) << "files were failed one by one instead of waiting for the card";
}

// Killed while a batch was read back (or after its renames, before the journal heard of them),
// on a drive with little more free space than the card: the resume clears its own part files
// before it counts the space, and counts copies already at their names as nothing to copy.
TEST(RealMounts, ResumeAfterAKillCountsTheSpaceItAlreadyHeld) {
  if (auto why = missing_privilege(); !why.empty()) GTEST_SKIP() << why;
  if (!inside_namespace()) return;
  for (const bool after_renames : {false, true}) {
    TempDir base{"space"};
    const fs::path drive = base / "DRIVE";
    fs::create_directories(drive);
    ASSERT_EQ(mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=3100000"), 0) << std::strerror(errno);
    auto prepare = [&](Rig& rig) {
      rig.plan.dests = {drive};
      rig.limits.space_margin = 65'536;
    };
    const pid_t pid = fork();
    if (pid == 0) {
      Rig rig(1, camera_card(), base.path());
      prepare(rig);
      int appends = 0;
      rig.io.on(Op::append_sync, [&](const io::Path&) {
        if (after_renames && ++appends == 3) raise(SIGKILL);  // the start, the first batch, then the second
      });
      rig.io.on(Op::open_read, [&](const io::Path& p) {
        if (!after_renames && p.string().ends_with("C0001.MP4.quenwick-part")) raise(SIGKILL);
      });
      (void)rig.go();
      _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    Rig rig(1, camera_card(), base.path());
    prepare(rig);
    auto outcome = rig.go();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->dests[0].stopped, std::nullopt) << *outcome->dests[0].stopped;
    EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size()) << after_renames;
    EXPECT_TRUE(part_files(drive).empty());
    EXPECT_EQ(copies_created(rig), after_renames ? 2u : 5u);  // the third batch, or the second and third
    umount2(drive.c_str(), MNT_DETACH);
  }
}

// A drive that fails writes back: an ext4 image on a loop device whose backing store (a tmpfs)
// has only 1 MiB left until `make_room`. (The device mapper's error target would do the same where
// the kernel has it; a full backing store needs nothing but loop devices.) The inode tables are
// written out by mkfs, not later by the kernel's background thread, which would take the room
// meant for the filler.
struct FailingDrive {
  TempDir base{"writeback"};
  fs::path store = base / "STORE", drive = base / "DRIVE";
  bool ready = false;

  FailingDrive() {
    fs::create_directories(store);
    fs::create_directories(drive);
    if (mount("tmpfs", store.c_str(), "tmpfs", 0, "size=160m") != 0) {
      ADD_FAILURE() << "no tmpfs for the drive's image: " << std::strerror(errno);
      return;
    }
    const std::string setup = fmt::format(
        "set -e; truncate -s 192M '{0}/drive.img'; L=$(losetup -f --show '{0}/drive.img'); echo $L > '{0}/loop';"
        "mkfs.ext4 -q -F -O ^has_journal -E lazy_itable_init=0 $L; mount -o noinit_itable $L '{1}'; mkdir '{1}/Shoot'; sync;"
        "F=$(df --output=avail -B1 '{0}' | tail -1); fallocate -l $((F - 1048576)) '{0}/filler'",
        store.string(), drive.string());
    ready = std::system(setup.c_str()) == 0;
    if (!ready) ADD_FAILURE() << setup;
  }
  ~FailingDrive() {
    umount2(drive.c_str(), MNT_DETACH);
    (void)std::system(fmt::format("losetup -d $(cat '{}/loop') 2>/dev/null", store.string()).c_str());
    umount2(store.c_str(), MNT_DETACH);
  }
  void make_room() { fs::remove(store / "filler"); }
};

bool lacks_loop_tools() {
  return std::system("command -v losetup >/dev/null && command -v fallocate >/dev/null") != 0;
}

// The file's first range is written out while the drive is full, and the rest once it has room
// again. The write pacing waits for that range first and takes its error; the error must reach
// the file's result, not vanish before a sync that then succeeds.
TEST(RealMounts, AWritebackErrorReachesTheFilesResult) {
  if (auto why = missing_privilege(); !why.empty()) GTEST_SKIP() << why;
  if (lacks_loop_tools()) GTEST_SKIP() << "losetup or fallocate is missing";
  if (!inside_namespace()) return;
  FailingDrive failing;
  ASSERT_TRUE(failing.ready);

  Rig rig(1, {{"A001.MOV", 80u << 20}}, failing.base.path());
  rig.plan.dests = {failing.drive / "Shoot"};
  rig.limits.chunk_bytes = 1u << 20;
  rig.limits.max_tries = 1;
  std::atomic<int> writes{0};
  rig.io.on(Op::write_all, [&](const io::Path&) {
    // The first 32 MiB went out (and failed) at 32 MiB written; the pacing waits for them at 64 MiB.
    // Room again in between, so every later range reaches the drive.
    if (++writes == 48) failing.make_room();
  });
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  const std::string reason = reason_of(outcome->files.at(0).dests.at(0));
  EXPECT_TRUE(reason.starts_with("write failed: ") || reason.starts_with("couldn't flush to the drive: ")) << reason;
  EXPECT_FALSE(outcome->safe_to_format(1));
}

// The same failing drive with small files only: their copies get no sync of their own, and the
// write-back errors must reach them through their drive's sync, so that none counts as verified.
TEST(RealMounts, AWritebackErrorOfSmallCopiesReachesThemThroughTheirDrivesSync) {
  if (auto why = missing_privilege(); !why.empty()) GTEST_SKIP() << why;
  if (lacks_loop_tools()) GTEST_SKIP() << "losetup or fallocate is missing";
  if (!inside_namespace()) return;
  FailingDrive failing;
  ASSERT_TRUE(failing.ready);

  std::vector<CardFile> stills;
  for (int i = 1; i <= 8; ++i) stills.push_back({fmt::format("DCIM/100CANON/IMG_{:04}.JPG", i), 400'000});
  Rig rig(1, stills, failing.base.path());
  rig.plan.dests = {failing.drive / "Shoot"};
  rig.limits.chunk_bytes = 8u << 20;  // every file within one chunk
  rig.limits.batch_files = 64;
  rig.limits.max_tries = 1;
  rig.limits.fail_limit = 100;
  rig.io.say_drive_sync(true);
  auto outcome = rig.go();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(rig.io.count(Op::sync), 0u) << "a small copy synced by itself";
  EXPECT_EQ(verified_on(*outcome, 0), 0u);
  for (const auto& f : outcome->files) {
    EXPECT_TRUE(reason_of(f.dests.at(0)).starts_with("couldn't flush to the drive: ")) << reason_of(f.dests.at(0));
  }
  EXPECT_FALSE(outcome->safe_to_format(1));
}

// A drive whose file system keeps file data in its journal (ext4 mounted with data=journal) reads
// through the computer's cache whatever a read asks: its read-backs count as cached, and the outcome
// says so.
TEST(RealMounts, ReadBacksOnADriveThatJournalsItsDataAreSaidToBeCached) {
  if (auto why = missing_privilege(); !why.empty()) GTEST_SKIP() << why;
  if (!inside_namespace()) return;
  TempDir base{"datajournal"};
  const fs::path drive = base / "DRIVE";
  fs::create_directories(drive);
  const fs::path image = base / "drive.img";
  const std::string cmd = fmt::format(
      "truncate -s 200M '{0}' && mkfs.ext4 -q -F '{0}' >/dev/null 2>&1 && mount -o loop,data=journal '{0}' '{1}'",
      image.string(), drive.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Rig rig(1, camera_card(), base.path());
  rig.plan.dests = {drive / "Shoot"};
  auto outcome = rig.go();
  umount2(drive.c_str(), MNT_DETACH);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(verified_on(*outcome, 0), rig.card_files.size());
  EXPECT_EQ(outcome->dests[0].cached_readbacks, rig.card_files.size());
  const std::string said = fmt::format(
      "{} read-backs on {} couldn't bypass the computer's cache: its file system (ext4) refuses uncached reads, as one "
      "that keeps file data in its journal does. They count as cached, so they may have come from memory rather than "
      "the drive.",
      rig.card_files.size(), rig.plan.dests[0].string());
  EXPECT_NE(std::find(outcome->notes.begin(), outcome->notes.end(), said), outcome->notes.end());
}

// A card's folder reached through a bind mount, or the card mounted a second time, is the card:
// the engine refuses it before anything is written, and a folder given twice through a bind mount
// is one folder. A destination spelt with ".." beside the card is not on it.
TEST(RealMounts, TheCardReachedAnotherWayIsNeverADestination) {
  if (auto why = missing_privilege(); !why.empty()) GTEST_SKIP() << why;
  if (!inside_namespace()) return;
  Mounts m;
  struct Case {
    std::string name;
    std::function<std::vector<fs::path>(Rig&)> dests;
    std::string error;  // empty: the run goes ahead
  };
  const std::vector<Case> cases{
      {"a bind mount of a card folder",
       [&](Rig& rig) {
         fs::create_directories(m.base / "BIND");
         EXPECT_EQ(mount((rig.plan.source / "DCIM").c_str(), (m.base / "BIND").c_str(), nullptr, MS_BIND, nullptr), 0);
         return std::vector<fs::path>{m.drives[0], m.base / "BIND" / "Shoot"};
       },
       "A destination can't be inside the card, or the card inside a destination: {base}/BIND/Shoot"},
      {"the card mounted twice",
       [&](Rig& rig) {
         fs::create_directories(m.base / "TWICE");
         EXPECT_EQ(mount(rig.plan.source.c_str(), (m.base / "TWICE").c_str(), nullptr, MS_BIND, nullptr), 0);
         return std::vector<fs::path>{m.base / "TWICE" / "Backup"};
       },
       "A destination can't be inside the card, or the card inside a destination: {base}/TWICE/Backup"},
      {"one drive folder given twice",
       [&](Rig&) {
         fs::create_directories(m.base / "AGAIN");
         EXPECT_EQ(mount(m.drives[0].c_str(), (m.base / "AGAIN").c_str(), nullptr, MS_BIND, nullptr), 0);
         return std::vector<fs::path>{m.drives[0] / "Shoot", m.base / "AGAIN" / "Shoot"};
       },
       "{base}/AGAIN/Shoot is chosen twice as a destination."},
      {"beside the card, spelt through it",
       [&](Rig& rig) { return std::vector<fs::path>{rig.plan.source / ".." / "DRIVE1" / "Shoot"}; }, ""},
  };
  for (const auto& c : cases) {
    Rig rig(1, camera_card(), m.base.path());
    fs::remove(rig.plan.journal);
    rig.plan.dests = c.dests(rig);
    const auto before = rig.real.list(rig.plan.source).value();
    auto outcome = rig.go();
    for (const char* folder : {"BIND", "TWICE", "AGAIN"}) umount2((m.base / folder).c_str(), MNT_DETACH);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome) << c.name << ": " << outcome.error();
      continue;
    }
    std::string want = c.error;
    want.replace(want.find("{base}"), 6, m.base.path().string());
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), want) << c.name;
    EXPECT_FALSE(fs::exists(rig.plan.journal)) << c.name;
    EXPECT_EQ(rig.real.list(rig.plan.source).value(), before) << c.name << ": the card was written to";
  }
}

}  // namespace
}  // namespace quenwick_offload::engine::test
