/*
 * Tests the ASC MHL reader against the writer of the same library and against input made to be
 * refused. The first test parses a stored manifest, then writes generations to a temporary folder
 * and reads them back. The second gives the parsers unsafe paths, entities and bad numbers, then
 * reads a folder whose chain and manifests disagree, through a layer that can fake a file's size.
 */
#include "quenwick_offload/mhl_read.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fault_io.hpp"
#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/mhl_write.hpp"
#include "quenwick_offload/real_io.hpp"
#include "temp_dir.hpp"

namespace quenwick_offload::mhl_read {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// An unreadable file gives an empty text, which then fails to parse, so a missing test file shows
// up as a failed assertion.
std::string file_text(const fs::path& p) {
  io::RealIo io;
  auto b = io.read_small(p);
  return b ? std::string(io::as_text(*b)) : std::string();
}

TEST(MhlRead, ReadsWhatTheWriterWrites) {
  auto m = parse_manifest(file_text(fs::path(QUENWICK_OFFLOAD_TESTDATA) / "manifest.mhl"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->hostname, "field-laptop");
  EXPECT_EQ(m->tool, "Quenwick");
  EXPECT_EQ(m->tool_version, "0.9.3");
  // The first three patterns are the ones the writer always puts in; the last is the report
  // folder's name with a slash added.
  EXPECT_EQ(m->ignore, (std::vector<std::string>{".DS_Store", "ascmhl", "ascmhl/", "Quenwick Offload/"}));
  ASSERT_EQ(m->hashes.size(), 2u);
  EXPECT_EQ(m->hashes[0], (FileHash{"DCIM/100CANON/IMG_0001.CR3", 26214400, "2024-05-01T07:53:20Z",
                                    {Digest{"xxh64", "0b242d361fda71bc", "original"}}}));

  TempDir dir("mhlread");
  io::RealIo io;
  const std::string a = "A/one.mov", b = "B/two &amp; <three>.mov";
  const mhl_write::MhlFile files[] = {{a, 3, 0, 0, "00000000000000aa", "2024-05-01T09:31:00Z"},
                                      {"B/two & <three>.mov", 4, 0, 0, "00000000000000bb", "2024-05-01T09:31:00Z"}};
  const mhl_write::MhlCreator creator{"host", "Quenwick", "1.0", "Quenwick Offload", std::nullopt};
  // Each generation gets one of the two files, so finding both later proves that lookups go across
  // generations.
  ASSERT_TRUE(mhl_write::write_generation(io, dir.path(), hash::Algorithm::xxh64, std::span(files, 1), creator, 100));
  ASSERT_TRUE(mhl_write::write_generation(io, dir.path(), hash::Algorithm::xxh64, std::span(files + 1, 1), creator, 200));
  const History h = read_history(io, dir.path());
  // The message is evaluated only when the check fails, and then the list isn't empty, so front()
  // is fine here.
  EXPECT_TRUE(h.problems.empty()) << h.problems.front();
  ASSERT_EQ(h.chain.size(), 2u);
  ASSERT_EQ(h.generations.size(), 2u);
  EXPECT_TRUE(h.generations[1].c4_matches);
  // The writer counted on from the first generation in the folder by itself.
  EXPECT_EQ(h.generations[1].sequence, 2u);
  // The name holds characters that XML must escape; finding it by its plain form shows that
  // escaping and parsing undo each other.
  ASSERT_NE(h.latest("B/two & <three>.mov"), nullptr);
  EXPECT_EQ(h.latest("B/two & <three>.mov")->digests.front().value, "00000000000000bb");
  EXPECT_EQ(h.latest("C/none.mov"), nullptr);
  EXPECT_TRUE(h.unchained().empty());

  // A file that a later generation lists again: its latest record is the later one.
  const mhl_write::MhlFile again{a, 5, 0, 0, "00000000000000cc", "2024-05-02T09:31:00Z"};
  ASSERT_TRUE(mhl_write::write_generation(io, dir.path(), hash::Algorithm::xxh64, std::span(&again, 1), creator, 300));
  const History later = read_history(io, dir.path());
  ASSERT_NE(later.latest(a), nullptr);
  EXPECT_EQ(later.latest(a)->digests.front().value, "00000000000000cc");
  // The third generation lists only the first file, so the other one's newest record is still that
  // of the second.
  EXPECT_EQ(later.latest("B/two & <three>.mov")->digests.front().value, "00000000000000bb");
}

// Outside input: the bounds hold whatever the files say.
TEST(MhlRead, RefusesWhatCouldLeadOutsideOrCostWithoutBounds) {
  const std::string head = "<?xml version=\"1.0\"?>\n";
  // A step up, an absolute path, a "." part in the middle and an empty path: each refuses the
  // whole manifest.
  for (const std::string_view path : {"../escape.mov", "/etc/passwd", "A/./b.mov", ""}) {
    const auto m = parse_manifest(head + "<hashlist><hashes><hash><path size=\"1\">" + std::string(path) +
                                  "</path><md5>00</md5></hash></hashes></hashlist>");
    EXPECT_FALSE(m) << path;
  }
  // Refused for the declaration itself, before any entity could be expanded.
  EXPECT_FALSE(parse_manifest(head + "<!DOCTYPE x [<!ENTITY big \"aaaa\">]><hashlist>&big;</hashlist>"));
  EXPECT_FALSE(parse_manifest("<hashlist>"));
  EXPECT_FALSE(parse_chain(head + "<ascmhldirectory><hashlist sequencenr=\"x\"><path>a</path><c4>c</c4></hashlist>"
                                  "</ascmhldirectory>"));
  // Numbers are read without a sign, so -1 is an error and doesn't wrap round to a huge size.
  EXPECT_FALSE(parse_manifest(head + "<hashlist><hashes><hash><path size=\"-1\">a.mov</path></hash></hashes></hashlist>"));
  EXPECT_EQ(sequence_of("0007_Card_2024-05-01_093107Z.mhl"), 7u);
  EXPECT_EQ(sequence_of("ascmhl_chain.xml"), std::nullopt);
  // 99999999999 fits in 64 bits but is above 4294967295, the largest generation number taken.
  EXPECT_EQ(sequence_of("99999999999_x.mhl"), std::nullopt);

  TempDir dir("mhlbounds");
  io::RealIo real;
  testing::FaultIo io(real);
  write_file(dir / "ascmhl" / "0001_x_2024-05-01_093107Z.mhl", head + "<hashlist/>");
  write_file(dir / "ascmhl" / "0002_x_2024-05-01_093107Z.mhl", head + "<hashlist/>");
  // The chain lists 1 with a wrong C4 id and 3, which doesn't exist; 2 exists but isn't listed.
  // Not being listed is no problem text, so 2 is reported below for its size alone.
  write_file(dir / "ascmhl" / "ascmhl_chain.xml",
             head + "<ascmhldirectory><hashlist sequencenr=\"1\"><path>0001_x_2024-05-01_093107Z.mhl</path>"
                    "<c4>c4wrong</c4></hashlist><hashlist sequencenr=\"3\"><path>0003_gone.mhl</path><c4>c4x</c4>"
                    "</hashlist></ascmhldirectory>");
  // One byte over the limit, without having to write a file of that size.
  io.fake_size(dir / "ascmhl" / "0002_x_2024-05-01_093107Z.mhl", kMaxManifestBytes + 1);
  const History h = read_history(io, dir.path());
  // The order counts too: first the manifests by number, then the ones the chain misses.
  EXPECT_EQ(h.problems,
            (std::vector<std::string>{
                "The ASC MHL generation 0001_x_2024-05-01_093107Z.mhl was changed after it was recorded in the chain.",
                fmt::format("The ASC MHL generation 0002_x_2024-05-01_093107Z.mhl couldn't be read: it is larger than "
                            "{} bytes",
                            kMaxManifestBytes),
                "The ASC MHL generation 0003_gone.mhl that the chain lists is missing."}));
  // The size alone was enough to refuse it; its bytes were never read.
  EXPECT_EQ(io.count(testing::Op::read_small, dir / "ascmhl" / "0002_x_2024-05-01_093107Z.mhl"), 0u);
  // A folder without any history is a normal case, not a problem.
  EXPECT_TRUE(read_history(io, dir / "nothing").problems.empty());
}

}  // namespace
}  // namespace quenwick_offload::mhl_read
