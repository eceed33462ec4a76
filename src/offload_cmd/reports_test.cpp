// The offload reports: golden files of one small outcome, byte for byte; the verdict before and
// after acknowledgement; the logo tests; where the reports are written.
#include "offload_cmd/reports.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "lib/file_commands.hpp"
#include "offload_cmd/store.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// The build supplies this folder through a macro. Golden files are read from here and, on a
// rewriting run, written here too.
const fs::path kTestdata = QUENWICK_OFFLOAD_CMD_TESTDATA;

// Markup characters sit in the source and volume name so the page's escaping shows in the golden
// file, and the roll path ends in two slashes so its joining to a file's path is pinned as well.
HistoryRow small_row() {
  HistoryRow r;
  r.id = "6a1f0c00-0badc0de";
  r.started = "2026-05-01T09:00:00Z";
  r.status = Status::done;
  r.source = "/media/ann/A001 & <B>";
  r.volume_name = "A001 & <B>";
  r.fingerprint = "fp1:0123abcd";
  r.volume_serial = "uuid:1234-ABCD";
  r.roll_path = "Day 1/A001//";
  r.not_safe_because = {"1 file isn't verified on every drive.", "The card changed while it was copied."};
  r.speed_summary = {"Card read at 92 MB/s."};
  return r;
}

// Copies are matched to destinations by position: the first result in a file belongs to `m`, the
// second to `n`. So file `a` is verified on both, while `b` failed on `m` and is still pending on
// `n`, which agrees with `m.verified_files` being 1.
engine::Outcome small_outcome() {
  engine::Outcome o;
  o.id = "6a1f0c00-0badc0de";
  o.source = "/media/ann/A001 & <B>";
  o.algorithm = hash::Algorithm::xxh64;
  o.full_verify = true;
  o.started = "2026-05-01T09:00:00Z";
  o.finished = "2026-05-01T09:05:00Z";
  // The comma and the quotes in this name force the CSV cell to be quoted.
  engine::FileResult a{"DCIM/100/A,\"1\".JPG", 1'500'000'000, "0123456789abcdef", true,
                       {engine::Verified{"0123456789abcdef", false}, engine::Verified{"0123456789abcdef", true}}};
  // A file name that starts with "=" must reach the CSV unchanged, since the list is parsed by
  // others.
  engine::FileResult b{"DCIM/100/=B.JPG", 20, "fedcba9876543210", false,
                       {engine::Failed{"The drive is full, \"Master\"."}, engine::Pending{}}};
  o.files = {a, b};
  engine::DestResult m;
  m.path = "/media/ann/Master/Day 1/A001";
  m.volume.device = "disk:usb-Samsung_T7_S1";
  m.volume.physical = true;
  m.volume.fs_type = "exfat";
  m.mhl = "/media/ann/Master/Day 1/A001/ascmhl/0001_A001_2026-05-01_090500Z.mhl";
  m.verified_files = 1;
  engine::DestResult n;
  n.path = "/mnt/nas/Backup,1";
  n.volume.network = true;
  n.stopped = "The share went away.";
  o.dests = {m, n};
  o.links = {"DCIM/link<1>"};
  o.card_changed = {"DCIM/100/=B.JPG"};
  o.notes = {"Copy 2 is a network drive."};
  return o;
}

// With QUENWICK_WRITE_GOLDEN set, the fresh output is stored before it is compared, so that run
// agrees with itself. Read the difference in the golden files before keeping them.
TEST(Reports, GoldenFilesOfOneSmallOutcome) {
  const auto csv = report_csv(small_row(), small_outcome());
  // Spaces around the brand name put the treatment of padding into the golden page.
  const auto html = report_html(small_row(), small_outcome(), ReportBranding{"  Fen Films  ", std::nullopt}, "studio");
  if (std::getenv("QUENWICK_WRITE_GOLDEN")) {
    write_file(kTestdata / "report.csv", csv);
    write_file(kTestdata / "report.html", html);
  }
  EXPECT_EQ(csv, read_file(kTestdata / "report.csv"));
  EXPECT_EQ(html, read_file(kTestdata / "report.html"));
}

TEST(Reports, TheVerdictWaitsForTheWarningsToBeRead) {
  auto row = small_row();
  auto outcome = small_outcome();
  // The sample has a changed file and stored reasons; with both emptied, the two warnings are the
  // sole item expected in the verdict's list, although `safe` is already true.
  outcome.card_changed.clear();
  outcome.warnings = {"One.", "Two."};
  row.safe = true;
  row.not_safe_because = {};
  auto before = report_html(row, outcome, std::nullopt, "h");
  EXPECT_NE(before.find("<div class=\"verdict bad\"><b>Not safe to format.</b><ul><li>2 warnings to read (below).</li></ul></div>"),
            std::string::npos);
  row.acknowledged = true;
  auto after = report_html(row, outcome, std::nullopt, "h");
  EXPECT_NE(after.find("<div class=\"verdict ok\"><b>Safe to format.</b> Every file"), std::string::npos);
  // Nothing but the source path differs here: a folder in a home directory isn't a card to format,
  // so the verdict speaks of verified copies instead.
  row.source = "/home/ann/Footage";
  EXPECT_NE(report_html(row, outcome, std::nullopt, "h").find("<b>Verified on every drive.</b>"), std::string::npos);
}

TEST(Reports, OnlyPngAndJpegLogosThatPassEveryTest) {
  // The signature is 8 bytes long, which is why the size cases below add 204,800 - 8 and 204,801 -
  // 8 bytes to land exactly on the limit and one past it.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  auto uri = [](const std::string& prefix, const std::string& bytes) { return prefix + base64(bytes); };
  // Size is judged on the decoded image, not on the longer base64 text: 204,800 bytes pass as
  // about 273,000 characters. The prefix may be in capitals, the first bytes must match an
  // accepted format, and a space, an empty body or leading padding is refused.
  const std::pair<std::string, bool> cases[] = {
      {uri("data:image/png;base64,", png + "rest"), true},
      {uri("DATA:IMAGE/PNG;BASE64,", png), true},
      {uri("data:image/jpeg;base64,", "\xFF\xD8\xFF\xE0"), true},
      {uri("data:image/jpg;base64,", "\xFF\xD8\xFF"), true},
      {uri("data:image/png;base64,", png + std::string(204'800 - 8, 'x')), true},
      {uri("data:image/png;base64,", png + std::string(204'801 - 8, 'x')), false},
      {uri("data:image/gif;base64,", "GIF89a"), false},
      {uri("data:image/png;base64,", "not a png"), false},
      {"data:image/png;base64,iVBO Rw0K", false},
      {"data:image/png;base64,", false},
      {"data:image/png;base64,=AAA", false},
      {"javascript:alert(1)", false},
  };
  // The message is cut to 60 characters because the largest logos would otherwise flood the
  // output.
  for (const auto& [logo, want] : cases) EXPECT_EQ(logo_accepted(logo), want) << logo.substr(0, 60);

  auto row = small_row();
  // With an empty name the brand block holds the image alone, without a name element.
  auto html = report_html(row, small_outcome(), ReportBranding{"", uri("data:image/png;base64,", png)}, "h");
  EXPECT_NE(html.find("<div class=\"brand\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"Company logo\"></div>"),
            std::string::npos);
  // A blank name and a refused logo leave nothing to show, so the whole block must be gone. The
  // closing quote in the search ties it to the class attribute rather than to a style rule.
  EXPECT_EQ(report_html(row, small_outcome(), ReportBranding{" ", "data:image/gif;base64,R0lG"}, "h").find("brand\""),
            std::string::npos);
}

TEST(Reports, RollPathsAndAnOffloadWithoutFilesOrDestinations) {
  auto row = small_row();
  row.roll_path = "";
  engine::Outcome empty;
  empty.id = "x-1";
  empty.source = "/media/ann/A001";
  // An empty offload still gives the heading row, ended by CR and LF. The algorithm in the
  // checksum heading is the outcome's default, as none is set here.
  EXPECT_EQ(report_csv(row, empty), "Card path,Roll path,Size (bytes),Checksum (xxh64),Re-read from card\r\n");
  auto html = report_html(row, empty, std::nullopt, "h");
  EXPECT_NE(html.find(" \u00B7 0 files \u00B7 0.00 GB \u00B7 "), std::string::npos);
  EXPECT_NE(html.find("<p><b>0 of 0 files</b> verified on every drive.</p>"), std::string::npos);
  // Just the first file is kept. With an empty roll path its second cell starts with "/", and the
  // name's quotes are doubled inside the quoted cell.
  auto one = small_outcome();
  one.files.resize(1);
  EXPECT_NE(report_csv(row, one).find(",\"/DCIM/100/A,\"\"1\"\".JPG\","), std::string::npos);
}

TEST(WriteReports, IntoEveryDestinationThatHasTheFolderAndTheRecordsFolder) {
  TempDir dir;
  auto outcome = small_outcome();
  outcome.dests[0].path = (dir / "Master/Day 1/A001").string();
  // This folder is never created: the destination must be skipped, not made, as the check on
  // "Gone" confirms.
  outcome.dests[1].path = (dir / "Gone").string();
  fs::create_directories(dir / "Master/Day 1/A001/Quenwick Offload");
  const fs::path records = dir / "records";
  StartArgs args;
  args.branding = ReportBranding{"Fen Films", std::nullopt};
  engine::Plan plan;
  // Branding isn't a parameter of write_reports, so it has to come from the plan saved under the
  // row's id. Without this file the brand name expected below couldn't appear.
  ASSERT_TRUE(write_json(records / "6a1f0c00-0badc0de.plan.json", SavedPlan{args, plan}));

  auto written = write_reports(records, small_row(), outcome);
  const fs::path on_drive = dir / "Master/Day 1/A001/Quenwick Offload";
  // The order is part of the contract: destinations before the records folder, and in each folder
  // the page before the list.
  EXPECT_EQ(written, (std::vector<std::string>{(on_drive / "offload-6a1f0c00-0badc0de.html").string(),
                                               (on_drive / "offload-6a1f0c00-0badc0de.csv").string(),
                                               (records / "offload-6a1f0c00-0badc0de.html").string(),
                                               (records / "offload-6a1f0c00-0badc0de.csv").string()}));
  EXPECT_NE(read_file(records / "offload-6a1f0c00-0badc0de.html").find("<span>Fen Films</span>"), std::string::npos);
  EXPECT_EQ(read_file(on_drive / "offload-6a1f0c00-0badc0de.csv"), report_csv(small_row(), outcome));
  EXPECT_FALSE(fs::exists(dir / "Gone"));

  outcome.dests.clear();
  // No destinations, no saved plan and no existing folder: the two reports for the records folder
  // are still written.
  EXPECT_EQ(write_reports(dir / "records2", small_row(), outcome).size(), 2u);

  // A report folder that is a link planted on the drive is never written through.
  fs::create_directories(dir / "Backup/A001");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "Backup/A001/Quenwick Offload");
  outcome.dests = small_outcome().dests;
  outcome.dests[0].path = (dir / "Backup/A001").string();
  outcome.dests.resize(1);
  // Both paths counted here are in the records folder; the linked folder adds none.
  EXPECT_EQ(write_reports(dir / "records3", small_row(), outcome).size(), 2u);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
