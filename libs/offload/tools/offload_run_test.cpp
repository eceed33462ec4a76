// The command-line offload: its arguments checked, and the same command line resuming.
#include <sys/wait.h>

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quenwick_offload/journal.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// Runs the tool in the folder with the arguments; gives its exit status, its output in `out`.
int offload_run(const fs::path& folder, const std::string& args, std::string& out) {
  const std::string cmd = fmt::format("cd '{}' && '{}' {} >out.txt 2>&1", folder.string(), OFFLOAD_RUN, args);
  const int status = std::system(cmd.c_str());
  out = read_file(folder / "out.txt");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OffloadRun, CopiesMustBeAWholeNumberOfOneOrMore) {
  TempDir dir("offload-run");
  write_file(dir / "CARD" / "A001.MOV", "clip");
  std::string out;
  for (const std::string_view copies : {"0", "-1", "two", "1.5", ""}) {
    EXPECT_EQ(offload_run(dir.path(), fmt::format("--quiet CARD DEST --copies '{}'", copies), out), 2) << copies;
    EXPECT_NE(out.find("--copies needs a whole number of 1 or more"), std::string::npos) << out;
  }
  EXPECT_EQ(offload_run(dir.path(), "--quiet CARD DEST --copies", out), 2);
  EXPECT_NE(out.find("--copies needs a whole number of 1 or more"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "DEST"));
}

TEST(OffloadRun, TheSameCommandLineResumes) {
  TempDir dir("offload-run");
  write_file(dir / "CARD" / "A001.MOV", "clip");
  std::string out;
  EXPECT_EQ(offload_run(dir.path(), "--quiet --copies 1 CARD DEST", out), 1) << out;  // on the card's own drive
  EXPECT_EQ(out.find("Resumed from the journal."), std::string::npos);
  EXPECT_EQ(offload_run(dir.path(), "--quiet --copies 1 CARD DEST", out), 1) << out;
  EXPECT_NE(out.find("Resumed from the journal."), std::string::npos) << out;
}

TEST(OffloadRun, AnOffloadHeldByAnotherRunIsLeftAlone) {
  TempDir dir("offload-run");
  write_file(dir / "CARD" / "A001.MOV", "clip");
  std::string out;
  {
    // The application holds this offload's journal while it copies: the tool copies nothing.
    auto held = quenwick_offload::journal::lock_run(dir / "day1.journal.jsonl");
    ASSERT_TRUE(held);
    EXPECT_FALSE(quenwick_offload::journal::lock_run(dir / "day1.journal.jsonl"));
    EXPECT_EQ(offload_run(dir.path(), "--quiet --id day1 --copies 1 CARD DEST", out), 2) << out;
    EXPECT_NE(out.find("This offload is being copied by another Quenwick right now."), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "DEST" / "A001.MOV"));
  }
  // Let go, the same command line runs.
  EXPECT_EQ(offload_run(dir.path(), "--quiet --id day1 --copies 1 CARD DEST", out), 1) << out;  // on the card's own drive
  EXPECT_EQ(read_file(dir / "DEST" / "A001.MOV"), "clip");
}

// What the tool prints is the outcome the engine left on the drive, byte for byte, and a line feed.
TEST(OffloadRun, PrintsTheOutcomeOnTheDrive) {
  TempDir dir("offload-run");
  for (int i = 0; i < 40; ++i) write_file(dir / "CARD" / fmt::format("A{:03}.MOV", i), fmt::format("clip {}", i));
  const std::string cmd = fmt::format("cd '{}' && '{}' --quiet --id day1 --copies 1 CARD DEST >printed.json 2>/dev/null",
                                      dir.path().string(), OFFLOAD_RUN);
  (void)std::system(cmd.c_str());
  const std::string on_drive = read_file(dir / "DEST" / "Quenwick Offload" / "offload-day1.json");
  ASSERT_FALSE(on_drive.empty());
  EXPECT_EQ(read_file(dir / "printed.json"), on_drive + "\n");
}

// A plan the engine refuses leaves nothing behind: not even the empty journal that holding the
// offload made; a journal with records stays.
TEST(OffloadRun, ARefusedPlanLeavesNoJournalBehind) {
  TempDir dir("offload-run");
  write_file(dir / "CARD" / "A001.MOV", "clip");
  std::string out;
  EXPECT_EQ(offload_run(dir.path(), "--quiet --id day1 --copies 1 CARD CARD/backup", out), 2) << out;
  EXPECT_NE(out.find("A destination can't be inside the card"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "day1.journal.jsonl"));
  EXPECT_FALSE(fs::exists(dir / "CARD" / "backup"));

  EXPECT_EQ(offload_run(dir.path(), "--quiet --id day1 --copies 1 CARD DEST", out), 1) << out;
  EXPECT_FALSE(read_file(dir / "day1.journal.jsonl").empty());
  { auto held = quenwick_offload::journal::lock_run(dir / "day1.journal.jsonl"); }
  EXPECT_FALSE(read_file(dir / "day1.journal.jsonl").empty()) << "a journal with records is never removed";
}

}  // namespace
