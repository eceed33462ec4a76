/*
 * Tests how ASC MHL manifests and the chain file beside them are written, from the small text
 * helpers up to whole generations on disk. The first tests compare pure functions with fixed
 * strings; the later ones run write_generation in a temporary folder and read back what it left
 * there. A generation is written manifest first and chain second, and the failure tests break in
 * at points of that order through FaultIo, which wraps the real file access. Where xmllint and the
 * schemas are installed, the output is also checked against the ASC MHL schemas.
 */
#include "quenwick_offload/mhl_write.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "fault_io.hpp"
#include "quenwick_offload/real_io.hpp"
#include "temp_dir.hpp"

namespace quenwick_offload::mhl_write {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

constexpr std::int64_t kNow = 1714555867;  // 2024-05-01T09:31:07Z

// The last field is the optional comment; nullopt must leave the <comment> element out altogether,
// which EmptyListAndComment checks.
const MhlCreator kCreator{"field-laptop", "Quenwick", "0.9.3", "Quenwick Offload", std::nullopt};

// The golden-file test compares the text made from these entries with a stored manifest byte for
// byte, so the entries and that file have to change together. The second entry covers the edges: a
// zero and a negative number.
std::vector<MhlFile> two_files() {
  return {MhlFile{"DCIM/100CANON/IMG_0001.CR3", 26214400, 1714550000, 250000000, "0b242d361fda71bc", "2024-05-01T09:31:00Z"},
          MhlFile{"DCIM/100CANON/IMG_0002.CR3", 0, -1, 500000000, "ef46db3751d8e999", "2024-05-01T09:31:01Z"}};
}

// Runs xmllint against the ASC MHL schemas; the text of its complaint, or "" when the file is valid.
// Empty optional when the schemas or xmllint are not there.
std::optional<std::string> schema_check(const fs::path& file, bool chain, const TempDir& scratch) {
  const fs::path xsd_dir = QUENWICK_ASCMHL_XSD;
  // The schema is looked for first, so no shell is started when it is missing. The shell's own
  // "command -v" returns nonzero when xmllint is not on the path.
  if (!fs::exists(xsd_dir / "ASCMHL.xsd") || std::system("command -v xmllint >/dev/null 2>&1") != 0) return std::nullopt;
  fs::path schema = xsd_dir / "ASCMHL.xsd";
  if (chain) {
    // The directory schema imports the manifest schema from the web; point it at the local copy.
    std::string text = read_file(xsd_dir / "ASCMHLDirectory.xsd");
    text = std::regex_replace(text, std::regex("schemaLocation=\"[^\"]*\""),
                              "schemaLocation=\"" + (xsd_dir / "ASCMHL.xsd").string() + "\"");
    // The changed schema goes into the scratch folder, which leaves the installed copy as it was.
    schema = scratch / "ASCMHLDirectory.xsd";
    write_file(schema, text);
  }
  // popen hands back standard output only, and xmllint complains on standard error, hence the
  // 2>&1. With --nonet it fetches nothing from the network, so an import has to resolve to a local
  // file.
  const std::string cmd = "xmllint --nonet --noout --schema '" + schema.string() + "' '" + file.string() + "' 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  const int status = p ? ::pclose(p) : -1;
  // xmllint prints a line for a valid file too, so its output counts as a complaint only when the
  // exit status is not zero.
  return status == 0 ? std::string() : out;
}

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper it
// would leave only the helper, not the test. Whatever follows a skip doesn't run, so the tests
// make their other checks first.
#define EXPECT_SCHEMA_VALID(file, chain, scratch)                                      \
  do {                                                                                 \
    auto complaint = schema_check(file, chain, scratch);                               \
    if (!complaint) GTEST_SKIP() << "no xmllint or no ASC MHL schemas at " QUENWICK_ASCMHL_XSD; \
    EXPECT_EQ(*complaint, "") << read_file(file);                                      \
  } while (0)

std::vector<std::string> part_files_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code overload, a folder that can't be opened gives an empty list instead of an
  // exception. Directory order is unspecified, so compare a longer result only after sorting it.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().string().ends_with(io::kPartSuffix)) out.push_back(e.path().string());
  }
  return out;
}

TEST(MhlWrite, IsoUtc) {
  EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00Z");
  // Times before 1970 must borrow from the day before: -1 is the last second of 1969, not a
  // negative seconds field.
  EXPECT_EQ(iso_utc(-1), "1969-12-31T23:59:59Z");
  // 2000 is divisible by 400 and so is a leap year, unlike other century years such as 1900.
  EXPECT_EQ(iso_utc(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(iso_utc(kNow), "2024-05-01T09:31:07Z");
  EXPECT_EQ(iso_utc(-11644473600), "1601-01-01T00:00:00Z");
  // The last second whose year still fits in four digits.
  EXPECT_EQ(iso_utc(253402300799), "9999-12-31T23:59:59Z");
  using namespace std::chrono;
  // Fractions round down, not towards zero: -500 ms belongs to second -1. Plain integer division
  // would give 0 and print the epoch itself. For 1999 ms both ways give second 1.
  EXPECT_EQ(iso_utc(system_clock::time_point(milliseconds(-500))), "1969-12-31T23:59:59Z");
  EXPECT_EQ(iso_utc(system_clock::time_point(milliseconds(1999))), "1970-01-01T00:00:01Z");
}

TEST(MhlWrite, XmlEscape) {
  EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // The input is taken as plain text, never as markup, so something that already looks like an
  // entity has its ampersand escaped again.
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(xml_escape("caf\xC3\xA9"), "caf\xC3\xA9");
  // Control characters: tab, line feed and carriage return survive as references; the others,
  // which XML can't hold at all, and bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(xml_escape("a\tb\nc\rd"), "a&#9;b&#10;c&#13;d");
  // The length 6 keeps the final NUL, where a plain C string would end. The literal is split
  // because b and c are hex digits and would otherwise be read as part of the \x escapes before
  // them.
  EXPECT_EQ(xml_escape(std::string("a\x01" "b\x1f" "c\x00", 6)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  // These three bytes are well-formed UTF-8 for U+FFFE, which XML 1.0 does not allow, so they
  // become a single U+FFFD.
  EXPECT_EQ(xml_escape("x\xEF\xBF\xBEy"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(xml_escape("x\xFFy"), "x\xEF\xBF\xBDy");
}

TEST(MhlWrite, GenerationNumbers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(next_generation(V{}), 1u);
  // Neither name counts: the chain file has no number, and a part file doesn't end in .mhl, so an
  // unfinished manifest uses up no generation.
  EXPECT_EQ(next_generation(V{"ascmhl_chain.xml", "0001_x.mhl.quenwick-part"}), 1u);
  // The result is the highest number plus one, not the number of files plus one: 10 gives 11
  // although only two manifests exist. The extension matches in upper case too.
  EXPECT_EQ(next_generation(V{"0002_card_2024.mhl", "0010_card_2024.MHL"}), 11u);
  // The 8 comes from +7_a.mhl, as a leading plus sign is accepted. Names with nothing numeric
  // before the underscore are passed over without an error.
  EXPECT_EQ(next_generation(V{"_x.mhl", "abc_card.mhl", "5.mhl", "+7_a.mhl"}), 8u);
  // The largest 32-bit number is still taken, so the result has to be wider than 32 bits to hold
  // its successor.
  EXPECT_EQ(next_generation(V{"4294967295_a.mhl"}), 4294967296u);
  EXPECT_EQ(next_generation(V{"4294967296_a.mhl", "3_a.mhl"}), 4u);  // overflowing 32 bits: skipped
}

TEST(MhlWrite, ManifestNames) {
  EXPECT_EQ(manifest_name(1, "/media/crew/SHUTTLE1/Day 1", kNow), "0001_Day 1_2024-05-01_093107Z.mhl");
  // Four digits is a minimum width, so 12345 is not cut, and a trailing slash must not leave the
  // folder part of the name empty. The root folder has no name at all and gets "root".
  EXPECT_EQ(manifest_name(12345, "/media/crew/S1/", kNow), "12345_S1_2024-05-01_093107Z.mhl");
  EXPECT_EQ(manifest_name(2, "/", kNow), "0002_root_2024-05-01_093107Z.mhl");
}

TEST(MhlWrite, ManifestTextIsTheGoldenOneAndValid) {
  TempDir dir;
  const std::string text = manifest_text(hash::Algorithm::xxh64, two_files(), kCreator, kNow);
  EXPECT_EQ(text, read_file(fs::path(QUENWICK_OFFLOAD_TESTDATA) / "manifest.mhl"));
  write_file(dir / "m.mhl", text);
  EXPECT_SCHEMA_VALID(dir / "m.mhl", false, dir);
}

TEST(MhlWrite, EmptyListAndComment) {
  MhlCreator with_comment = kCreator;
  with_comment.comment = "Day 1\nunit <B> & \"C\"";
  const std::string text = manifest_text(hash::Algorithm::md5, {}, with_comment, kNow);
  EXPECT_NE(text.find("  </processinfo>\n</hashlist>\n"), std::string::npos);  // no empty <hashes>
  // The line feed turns into a reference, so the comment stays on one line of the manifest and
  // keeps its break when parsed.
  EXPECT_NE(text.find("    <comment>Day 1&#10;unit &lt;B&gt; &amp; &quot;C&quot;</comment>\n"), std::string::npos);
  EXPECT_EQ(manifest_text(hash::Algorithm::md5, {}, kCreator, kNow).find("<comment>"), std::string::npos);
  TempDir dir;
  write_file(dir / "m.mhl", text);
  EXPECT_SCHEMA_VALID(dir / "m.mhl", false, dir);
}

TEST(MhlWrite, EveryAlgorithmAndAwkwardNamesGiveValidManifests) {
  TempDir dir;
  const std::string name = "DCIM/it's <a> & \"b\"\ttab\nline\rcr/\xC3\xA9t\xC3\xA9.MOV";
  for (auto a : {hash::Algorithm::xxh64, hash::Algorithm::xxh128, hash::Algorithm::md5, hash::Algorithm::sha1}) {
    // 80 years of 365 days before the epoch is -2522880000, a date in January 1890. That is below
    // the 32-bit range, so the LL is needed for the product as well as the test.
    std::vector<MhlFile> files = {MhlFile{name, 1, -86400LL * 365 * 80, 0, "00ff", "1969-12-31T23:59:59Z"}};
    MhlCreator odd{"host\x01&", "Tool's", "1 <2>", "Reports & \"Co\"", "\x7f"};
    write_file(dir / "m.mhl", manifest_text(a, files, odd, kNow));
    EXPECT_SCHEMA_VALID(dir / "m.mhl", false, dir);
  }
}

TEST(MhlWrite, GenerationsAreNumberedAndChained) {
  TempDir dir;
  io::RealIo io;
  const fs::path dest = dir / "SHUTTLE1";
  // The destination folder doesn't exist yet; write_generation has to create it and the ascmhl
  // folder inside.
  auto first = write_generation(io, dest, hash::Algorithm::xxh64, two_files(), kCreator, kNow);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, dest / "ascmhl" / "0001_SHUTTLE1_2024-05-01_093107Z.mhl");
  const std::string manifest1 = read_file(*first);
  const std::string chain1 = read_file(dest / "ascmhl" / "ascmhl_chain.xml");
  // The whole chain is compared, not parts of it. Its c4 value is the hash of the manifest's bytes
  // as they lie on disk, so any later edit to the manifest shows up against the chain.
  EXPECT_EQ(chain1,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
            "  <hashlist sequencenr=\"1\">\n"
            "    <path>0001_SHUTTLE1_2024-05-01_093107Z.mhl</path>\n"
            "    <c4>" + hash::c4_id(manifest1) + "</c4>\n"
            "  </hashlist>\n"
            "</ascmhldirectory>\n");

  auto second = write_generation(io, dest, hash::Algorithm::xxh64, two_files(), kCreator, kNow + 60);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "0002_SHUTTLE1_2024-05-01_093207Z.mhl");
  EXPECT_EQ(read_file(*first), manifest1);  // earlier manifests are never touched
  const std::string chain2 = read_file(dest / "ascmhl" / "ascmhl_chain.xml");
  // Cuts out the entry with its indentation and its final line feed, up to the closing root tag.
  // Finding it at the same offset in the second chain also shows that the header kept its length.
  const std::string entry1 = chain1.substr(chain1.find("  <hashlist"), chain1.find("</ascmhldirectory>") - chain1.find("  <hashlist"));
  EXPECT_EQ(chain2.find(entry1), chain1.find("  <hashlist"));  // the first entry byte for byte, in its place
  EXPECT_NE(chain2.find("<hashlist sequencenr=\"2\">\n    <path>0002_SHUTTLE1_2024-05-01_093207Z.mhl</path>\n    <c4>" +
                        hash::c4_id(read_file(*second)) + "</c4>"),
            std::string::npos);
  EXPECT_SCHEMA_VALID(dest / "ascmhl" / "ascmhl_chain.xml", true, dir);
  EXPECT_SCHEMA_VALID(*second, false, dir);
}

TEST(MhlWrite, ForeignChainContentKeepsOnlyTheEntries) {
  TempDir dir;
  io::RealIo io;
  const fs::path folder = dir / "D" / "ascmhl";
  write_file(folder / "0007_D_2023-01-01_000000Z.mhl", "old");
  // "c4x" is not the hash of "old", and the tabs are not this writer's layout. The entry must be
  // carried over as it stands: hashing the manifest afresh would hide a change made since it was
  // recorded.
  const std::string kept = "<hashlist sequencenr=\"7\">\n\t<path>0007_D_2023-01-01_000000Z.mhl</path>\n\t<c4>c4x</c4>\n</hashlist>";
  // The entry numbered 8 has no closing tag, so it is dropped, and number 8 goes to the new
  // generation because the highest manifest on disk is 7.
  write_file(folder / "ascmhl_chain.xml",
             "<?xml version=\"1.0\"?>\n<!-- written elsewhere -->\n<ascmhldirectory>\n" + kept +
                 "\n<other/>\n<hashlist sequencenr=\"8\"><path>lost</path>");
  auto g = write_generation(io, dir / "D", hash::Algorithm::sha1, {}, kCreator, kNow);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->filename(), "0008_D_2024-05-01_093107Z.mhl");
  const std::string chain = read_file(folder / "ascmhl_chain.xml");
  EXPECT_NE(chain.find("<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n  " + kept + "\n  <hashlist sequencenr=\"8\">"),
            std::string::npos);
  EXPECT_EQ(chain.find("lost"), std::string::npos);
  EXPECT_EQ(chain.find("<other/>"), std::string::npos);
  EXPECT_EQ(chain.find("written elsewhere"), std::string::npos);
}

// A chain that can't be read is rebuilt from the manifests beside it: no generation drops out.
TEST(MhlWrite, AnUnreadableChainIsRebuiltFromTheManifests) {
  TempDir dir;
  io::RealIo real;
  testing::FaultIo io(real);
  write_file(dir / "D" / "ascmhl" / "0001_D_x.mhl", "old");
  // This entry has no path or hash, so finding both for number 1 afterwards proves they came from
  // the manifest and not from the old chain.
  write_file(dir / "D" / "ascmhl" / "ascmhl_chain.xml", "<hashlist sequencenr=\"1\"></hashlist>");
  io.fail(testing::Op::read_small, dir / "D" / "ascmhl" / "ascmhl_chain.xml", testing::eio());
  auto g = write_generation(io, dir / "D", hash::Algorithm::md5, {}, kCreator, kNow);
  ASSERT_TRUE(g);
  const std::string chain = read_file(dir / "D" / "ascmhl" / "ascmhl_chain.xml");
  EXPECT_NE(chain.find("<hashlist sequencenr=\"1\">\n    <path>0001_D_x.mhl</path>\n    <c4>" + hash::c4_id("old")),
            std::string::npos);
  EXPECT_NE(chain.find("sequencenr=\"2\""), std::string::npos);
}

// A crash between the manifest and the chain leaves the manifest outside the chain; the next
// chain update takes it in, so an edit to it can't go unnoticed.
TEST(MhlWrite, AFailedChainWriteLeavesTheManifestForTheNextNumber) {
  TempDir dir;
  io::RealIo real;
  testing::FaultIo io(real);
  const fs::path folder = dir / "D" / "ascmhl";
  // The fault is spent on the first chain write: update_chain further down uses the same io and
  // succeeds.
  io.fail(testing::Op::write_small, folder / "ascmhl_chain.xml", testing::enospc(), 1);
  auto g = write_generation(io, dir / "D", hash::Algorithm::md5, {}, kCreator, kNow);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text, "No space left on device (os error 28)");
  // The manifest is in place before the chain is tried, so a full disk at this point loses the
  // chain entry and not the manifest.
  EXPECT_TRUE(fs::exists(folder / "0001_D_2024-05-01_093107Z.mhl"));
  EXPECT_FALSE(fs::exists(folder / "ascmhl_chain.xml"));

  ASSERT_TRUE(update_chain(io, dir / "D"));
  const std::string repaired = read_file(folder / "ascmhl_chain.xml");
  EXPECT_NE(repaired.find("<path>0001_D_2024-05-01_093107Z.mhl</path>\n    <c4>" +
                          hash::c4_id(read_file(folder / "0001_D_2024-05-01_093107Z.mhl"))),
            std::string::npos);
  auto again = write_generation(io, dir / "D", hash::Algorithm::md5, {}, kCreator, kNow);
  ASSERT_TRUE(again);
  // Number 1 is taken by the manifest from the failed attempt, even though that call returned an
  // error.
  EXPECT_EQ(again->filename(), "0002_D_2024-05-01_093107Z.mhl");
  const std::string chain = read_file(folder / "ascmhl_chain.xml");
  EXPECT_EQ(chain.find(repaired.substr(repaired.find("  <hashlist"), repaired.find("</ascmhldirectory>") -
                                                                         repaired.find("  <hashlist"))),
            repaired.find("  <hashlist"));
  EXPECT_NE(chain.find("<path>0002_D_2024-05-01_093107Z.mhl</path>"), std::string::npos);
  EXPECT_TRUE(part_files_in(folder).empty());
}

// Two offloads into one folder: neither replaces the other's manifest, and the chain keeps both.
TEST(MhlWrite, TwoWritersInOneFolderKeepBothGenerations) {
  TempDir dir;
  io::RealIo real;
  testing::FaultIo io(real);
  const fs::path folder = dir / "D" / "ascmhl";
  // The other writer takes number 1 just before this one's rename.
  io.appear_before_rename(folder / "0001_D_2024-05-01_093107Z.mhl", "the other offload's manifest");
  bool other_done = false;
  io.on(testing::Op::write_small, [&](const io::Path& p) {
    // The nested write goes through real and not io, so it can't set off this hook. The flag keeps
    // the other writer to one run should the outer one write its chain again.
    if (other_done || p != folder / "ascmhl_chain.xml") return;
    // ... and writes its chain after this one read it.
    other_done = true;
    auto other = write_generation(real, dir / "D", hash::Algorithm::md5, {}, kCreator, kNow + 5, "T2");
    ASSERT_TRUE(other);
    // The outer writer's 0002 manifest is already on disk when its chain is written, so the other
    // writer gets number 3.
    EXPECT_EQ(other->filename(), "0003_D_2024-05-01_093112Z.mhl");
  });
  auto g = write_generation(io, dir / "D", hash::Algorithm::md5, {}, kCreator, kNow, "T1");
  ASSERT_TRUE(g) << g.error().text;
  EXPECT_EQ(g->filename(), "0002_D_2024-05-01_093107Z.mhl");
  EXPECT_EQ(read_file(folder / "0001_D_2024-05-01_093107Z.mhl"), "the other offload's manifest");
  // An ASSERT inside the lambda leaves only the lambda, and the hook might never have run, so this
  // confirms that the two writers really overlapped.
  ASSERT_TRUE(other_done);
  const std::string chain = read_file(folder / "ascmhl_chain.xml");
  for (const char* name : {"0001_D_2024-05-01_093107Z.mhl", "0002_D_2024-05-01_093107Z.mhl", "0003_D_2024-05-01_093112Z.mhl"}) {
    EXPECT_NE(chain.find(fmt::format("<path>{}</path>", name)), std::string::npos) << name << "\n" << chain;
  }
  EXPECT_SCHEMA_VALID(folder / "ascmhl_chain.xml", true, dir);
}

TEST(MhlWrite, OnlyTheOwnersPartFilesAreCleared) {
  TempDir dir;
  io::RealIo io;
  const fs::path folder = dir / "D" / "ascmhl";
  write_file(folder / ("0001_D_2024-05-01_093107Z.mhl" + part_tag("T1")), "torn");
  // Same manifest name, different owner: the tag alone tells a leftover of T1 from a file that T2
  // may still be writing.
  write_file(folder / ("0001_D_2024-05-01_093107Z.mhl" + part_tag("T2")), "in flight");
  ASSERT_TRUE(clear_parts(io, dir / "D", "T1"));
  EXPECT_EQ(part_files_in(folder),
            std::vector<std::string>{(folder / ("0001_D_2024-05-01_093107Z.mhl" + part_tag("T2"))).string()});
}

}  // namespace
}  // namespace quenwick_offload::mhl_write
