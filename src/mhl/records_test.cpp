// Earlier ASC MHL records: lists our own engine wrote, small lists of both formats made here,
// the element search, and the lists from outside that must not be believed.
#include "mhl/records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "mhl/commands.hpp"
#include "quenwick_offload/engine.hpp"
#include "quenwick_offload/real_io.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::mhl {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
namespace fs = std::filesystem;

std::vector<OffloadRecord> records_of(const fs::path& target) { return find_records({target}); }

// A version 2 manifest with one entry per (path, size, xxh64) and the tool "Kit 3".
std::string v2_list(const std::vector<std::tuple<std::string, int, std::string>>& files) {
  // The arguments go in as size, path, digest, which is not the tuple's order. Nothing is escaped,
  // so a path holding "&" or "<" would become markup. The two dates differ by a minute, so a
  // record that took the modification date for the hash date would show up in the tests.
  std::string hashes;
  for (const auto& [path, size, digest] : files) {
    hashes += fmt::format(
        "<hash><path size=\"{}\" lastmodificationdate=\"2024-05-01T09:30:00Z\">{}</path>"
        "<xxh64 action=\"original\" hashdate=\"2024-05-01T09:31:00Z\">{}</xxh64></hash>\n",
        size, path, digest);
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
      "<creatorinfo><creationdate>2024-05-01T09:31:00Z</creationdate><hostname>cart</hostname>"
      "<tool version=\"3\">Kit</tool></creatorinfo>\n<hashes>\n{}</hashes>\n</hashlist>\n",
      hashes);
}

// An older list: the entries' inner text as given.
std::string v1_list(const std::vector<std::string>& entries) {
  // The tool's name is written escaped and has no version attribute, so a record has to give "Old
  // & Co": decoded, and with nothing appended to it.
  std::string out = "<?xml version=\"1.0\"?>\n<hashlist version=\"1.1\">\n<creatorinfo><tool>Old &amp; Co</tool></creatorinfo>\n";
  for (const auto& e : entries) out += "<hash>" + e + "</hash>\n";
  return out + "</hashlist>\n";
}

// The cases pin down where the search stops: at the first element whose name begins with the
// wanted one, even when a true match follows. The "&amp;" case shows that the text comes back
// undecoded, so decoding is left to unescape.
TEST(ElementSearch, TagTextAttrAndUnescape) {
  struct Case {
    std::string_view text, name;
    std::optional<std::string> want;
  };
  const std::vector<Case> tags = {
      {"<a> x </a>", "a", "x"},
      {"<a b=\"1\">y</a>", "a", "y"},
      {"<ab>y</ab><a>z</a>", "a", std::nullopt},  // only the first occurrence is tried
      {"<a/>", "a", std::nullopt},
      {"<a>unclosed", "a", std::nullopt},
      {"<a>&amp;</a>", "a", "&amp;"},
  };
  for (const auto& c : tags) EXPECT_EQ(tag_text(c.text, c.name), c.want) << c.text;

  EXPECT_EQ(attr("<tool version=\"1&amp;2\">x</tool>", "tool", "version"), "1&amp;2");
  // The quoted text stands after the tag's ">", so it must not pass for an attribute of the
  // element. In the next case the value's closing quote is missing, which also gives none.
  EXPECT_EQ(attr("<tool>x</tool> version=\"9\"", "tool", "version"), std::nullopt);
  EXPECT_EQ(attr("<tool version=\"open", "tool", "version"), std::nullopt);

  // "&amp;lt;" has to end as "&lt;". Were "&amp;" decoded first, the "&lt;" it leaves would be
  // decoded again to "<".
  EXPECT_EQ(unescape("&lt;a&gt; &quot;b&quot; &apos;c&apos; &amp;lt; &#38;"), "<a> \"b\" 'c' &lt; &#38;");
}

TEST(OwnLists, AnOffloadsDestinationTellsWhatIsStillThere) {
  TempDir tmp("mhlrec");
  write_file(tmp / "CARD/DCIM/A001.MOV", std::string(100, 'a'));
  write_file(tmp / "CARD/DCIM/A002.MOV", std::string(50, 'b'));
  quenwick_offload::engine::Plan plan;
  plan.id = "T1";
  plan.source = tmp / "CARD";
  plan.dests = {tmp / "D1/Shoot", tmp / "D2/Shoot"};
  plan.journal = tmp / "T1.journal.jsonl";
  plan.hostname = "edit-bay";
  plan.tool_version = "0.9.3";
  quenwick_offload::io::RealIo io;
  // Nothing sets this flag, so both runs in this test go on to their end.
  std::atomic<bool> stop{false};
  auto outcome = quenwick_offload::engine::run(io, plan, {}, [](const auto&) {}, stop);
  ASSERT_TRUE(outcome) << outcome.error();

  // The second destination is the one damaged below, so dests[0] is still whole when the later run
  // is narrowed to it.
  const fs::path dest = plan.dests[1];
  auto got = records_of(dest);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, (dest / "DCIM/A001.MOV").string());
  EXPECT_EQ(got[0].size, 100u);
  EXPECT_EQ(got[0].algorithm, "xxh64");
  // An xxh64 checksum has 64 bits, which makes 16 hexadecimal digits.
  EXPECT_EQ(got[0].hash.size(), 16u);
  EXPECT_TRUE(got[0].hashed_at);
  EXPECT_FALSE(got[0].tool.empty());
  EXPECT_EQ(fs::path(got[0].mhl_file).parent_path(), dest / "ascmhl");
  EXPECT_TRUE(got[0].exists);
  EXPECT_EQ(got[0].size_matches, true);

  // From the clip folder the list is found through the parent's ascmhl folder.
  fs::resize_file(dest / "DCIM/A001.MOV", 99);
  // One file was cut from 100 bytes to 99, so it exists with a size that doesn't match. The other
  // is gone, so there is nothing to compare and size_matches stays unset instead of turning false.
  fs::remove(dest / "DCIM/A002.MOV");
  // The target is now DCIM, yet the expected paths stay the same: entries are resolved against the
  // folder that holds ascmhl, not against the folder asked about.
  got = records_of(dest / "DCIM");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, (dest / "DCIM/A001.MOV").string());
  EXPECT_EQ(got[0].size_matches, false);
  EXPECT_FALSE(got[1].exists);
  EXPECT_EQ(got[1].size_matches, std::nullopt);

  // A second offload of the same card adds a generation; still one record per file.
  plan.id = "T2";
  plan.journal = tmp / "T2.journal.jsonl";
  plan.dests = {plan.dests[0]};
  outcome = quenwick_offload::engine::run(io, plan, {}, [](const auto&) {}, stop);
  ASSERT_TRUE(outcome) << outcome.error();
  // Entries for the same path from both generations fall together, so the count stays at the
  // card's two files.
  EXPECT_EQ(records_of(plan.dests[0]).size(), 2u);
}

TEST(Fixtures, BothFormatsTheirChoicesAndTheLastListWins) {
  TempDir tmp("mhlrec");
  const fs::path card = tmp / "CARD";
  // This is the only listed file that is put on disk; the other records come out with exists
  // false.
  write_file(card / "Clips/C001.mov", std::string(100, 'c'));
  // Both generations list C001.mov with different digests, which lets the test tell whose entry
  // was kept. C002.mov stands only in the first one and must survive the second.
  write_file(card / "ascmhl/0001_CARD_2024-05-01_093100Z.mhl",
             v2_list({{"Clips/C001.mov", 100, "1111111111111111"}, {"Clips/C002.mov", 7, "2222222222222222"}}));
  write_file(card / "ascmhl/0002_CARD_2024-05-02_093100Z.mhl", v2_list({{"Clips/C001.mov", 100, "ABCDEF0123456789"}}));
  // This list lies outside an ascmhl folder and has an upper-case extension. Its entries cover a
  // signed size, two checksums of which xxh64 is expected although md5 comes first, a size with a
  // trailing letter, an entity beside a numeric reference, an entry without a path and one without
  // a checksum.
  write_file(card / "Stills/old.MHL",
             v1_list({"<file>a.jpg</file><size>+12</size><md5>  d41d8cd9 </md5><hashdate>2010-01-01</hashdate>",
                      "<file>b.jpg</file><md5>m</md5><xxh64 hashdate=\"2011-02-02\">x</xxh64><size>1x</size>",
                      "<file>c.jpg</file><xxhash64be>be</xxhash64be>",
                      "<file>R&amp;D &#38; more.jpg</file><sha1>s</sha1>",
                      "<file/><md5>none</md5>",
                      "<file>nochecksum.jpg</file><size>3</size>"}));
  // A list below a hidden folder must not be found, so secret.mov may not appear among the
  // records.
  write_file(card / ".hidden/ascmhl/0001_x.mhl", v2_list({{"secret.mov", 1, "3333333333333333"}}));

  auto got = records_of(card);
  // Two records come from the generations and four from the older list, whose last two entries
  // lack a path or a checksum.
  ASSERT_EQ(got.size(), 6u);
  // The v2 entries: the later generation wins, the digest as the list writes it.
  EXPECT_EQ(got[0].path, (card / "Clips/C001.mov").string());
  EXPECT_EQ(got[0].hash, "ABCDEF0123456789");
  EXPECT_EQ(got[0].tool, "Kit 3");
  EXPECT_EQ(got[0].hashed_at, "2024-05-01T09:31:00Z");
  EXPECT_EQ(fs::path(got[0].mhl_file).filename(), "0002_CARD_2024-05-02_093100Z.mhl");
  EXPECT_EQ(got[1].path, (card / "Clips/C002.mov").string());
  EXPECT_FALSE(got[1].exists);
  // The older list, based at its own folder.
  const fs::path stills = card / "Stills";
  // Paths sort by bytes, so the capital "R" comes before the lower-case "a", and "Clips" before
  // "Stills".
  EXPECT_EQ(got[2].path, (stills / "R&D &#38; more.jpg").string());
  EXPECT_EQ(got[2].algorithm, "sha1");
  EXPECT_EQ(got[3].path, (stills / "a.jpg").string());
  EXPECT_EQ(got[3].size, 12u);
  EXPECT_EQ(got[3].algorithm, "md5");
  EXPECT_EQ(got[3].hash, "d41d8cd9");
  EXPECT_EQ(got[3].hashed_at, "2010-01-01");
  EXPECT_EQ(got[3].tool, "Old & Co");
  EXPECT_EQ(got[4].algorithm, "xxh64");
  // Here the date is an attribute of the chosen checksum element; for a.jpg it was an element of
  // its own. Both forms have to fill hashed_at.
  EXPECT_EQ(got[4].hashed_at, "2011-02-02");
  EXPECT_EQ(got[4].size, std::nullopt);
  EXPECT_EQ(got[5].algorithm, "xxhash64be");

  // Over the bridge: sorted records in their keys, and the path check first.
  testing::TempHome home;
  testing::AppWith app{register_mhl_commands};
  auto reply = testing::call(app, "read_offload_records", {{"targets", {card.string()}}});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 6u);
  std::vector<std::string> keys;
  for (const auto& [k, _] : (*reply)[0].items()) keys.push_back(k);
  // The keys follow the order given to QW_RECORD, with names such as hashed_at turned into
  // hashedAt.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "size", "algorithm", "hash", "hashedAt", "tool", "mhlFile", "exists",
                                            "sizeMatches"}));
  // Row 1 is C002.mov, which isn't on disk, so its unset size_matches reads as null.
  EXPECT_EQ((*reply)[1]["sizeMatches"], nullptr);
  // One relative target refuses the whole call, although the other target is valid.
  EXPECT_EQ(testing::call(app, "read_offload_records", {{"targets", {card.string(), "rel/x"}}}).error(),
            "Not a full file path: rel/x");
}

// Another tool's version 2 list with entries the engine's own strict reader refuses: each such
// entry is left out alone, and every other file of the list keeps its record.
TEST(OtherToolsLists, AnEntryThatCantBeReadLeavesOutOnlyItself) {
  TempDir tmp("mhlrec");
  const fs::path card = tmp / "CARD";
  write_file(card / "A.mov", std::string(5, 'a'));
  write_file(card / "B.mov", std::string(3, 'b'));
  // The C.mov entry has no closing path tag of its own, but the D.mov entry after it has one.
  // Searching past the end of an entry would therefore run the two together, so each has to be
  // searched by itself.
  const std::string entries =
      "<hash><path size=\"5\">A.mov</path><xxh64 action=\"original\">AAAA0000BBBB1111</xxh64></hash>\n"
      "<hash><path size=\"1\"></path><xxh64>0</xxh64></hash>\n"                          // empty path
      "<hash><path size=\"1\">/etc/hostname</path><xxh64>0</xxh64></hash>\n"             // absolute, elsewhere
      "<hash><path size=\"3x\">B.mov</path><md5>Bb</md5></hash>\n"                       // a size that isn't one
      "<hash><path size=\"2\">C.mov<xxh64>1</xxh64></hash>\n"                           // unclosed element
      "<hash><path size=\"2\">D.mov</path><sha256 unclosed</hash>\n";                   // no checksum read
  write_file(card / "ascmhl/0001_CARD.mhl",
             "<?xml version=\"1.0\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
             "<creatorinfo><tool version=\"9.1\">Other</tool></creatorinfo>\n<hashes>\n" +
                 entries + "</hashes>\n</hashlist>\n");
  const auto got = records_of(card);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, (card / "A.mov").string());
  EXPECT_EQ(got[0].hash, "AAAA0000BBBB1111");
  EXPECT_EQ(got[0].size_matches, true);
  // The tool's name and its version attribute are joined with a space.
  EXPECT_EQ(got[0].tool, "Other 9.1");
  EXPECT_EQ(got[1].path, (card / "B.mov").string());
  EXPECT_EQ(got[1].algorithm, "md5");
  EXPECT_EQ(got[1].hash, "Bb");
  // B.mov really has 3 bytes, but "3x" must not be read as 3. Without a recorded size there is no
  // comparison either.
  EXPECT_EQ(got[1].size, std::nullopt);
  EXPECT_EQ(got[1].size_matches, std::nullopt);
}

TEST(OutsideLists, WhatACraftedListNamesIsNotLookedAt) {
  TempDir tmp("mhlrec");
  const fs::path card = tmp / "CARD";
  const fs::path elsewhere = tmp / "private/notes.txt";
  // The file really exists, so a list that got its path through would produce a record and change
  // the count.
  write_file(elsewhere, "secret");
  write_file(card / "in.jpg", "1234");
  struct Case {
    std::string name;
    std::string file;   // the list's name inside the card's ascmhl folder
    std::string text;   // its text
    bool kept;
  };
  const auto one = [](const std::string& p) { return v1_list({"<file>" + p + "</file><md5>m</md5>"}); };
  // The path through ".." begins with the card's own path as text, so comparing prefixes without
  // resolving it would accept it. The backslash path climbs out only when backslashes count as
  // separators. The list that isn't UTF-8 holds a good entry, and one stray byte after it drops
  // the whole list.
  const std::vector<Case> cases = {
      {"relative inside", "a.mhl", one("in.jpg"), true},
      {"absolute under the card", "b.mhl", one((card / "in.jpg").string()), true},
      {"absolute elsewhere", "c.mhl", one(elsewhere.string()), false},
      {"absolute through ..", "d.mhl", one((card / "../private/notes.txt").string()), false},
      {"relative ..", "e.mhl", one("../private/notes.txt"), false},
      {"backslash ..", "f.mhl", one("sub\\..\\..\\private\\notes.txt"), false},
      {"v2 absolute", "g.mhl", v2_list({{elsewhere.string(), 6, "1"}}), false},
      {"not UTF-8 text", "h.mhl", one("in.jpg") + "\xff", false},
      {"name not UTF-8", "i\xff.mhl", one("in.jpg"), false},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty ascmhl folder, so a list from the case before can't add a
    // record.
    fs::remove_all(card / "ascmhl");
    write_file(card / "ascmhl" / c.file, c.text);
    const auto got = records_of(card);
    EXPECT_EQ(got.size(), c.kept ? 1u : 0u) << c.name;
    for (const auto& r : got) EXPECT_NE(r.path.find("CARD"), std::string::npos) << c.name;
  }

  // Too large, and a pipe that would never end: neither is read.
  fs::remove_all(card / "ascmhl");
  write_file(card / "ascmhl/big.mhl", one("in.jpg"));
  // Growing the file pads it with zero bytes, which are valid UTF-8, behind a list that would give
  // a record. That leaves its size, one byte over the limit, as the reason to skip it.
  fs::resize_file(card / "ascmhl/big.mhl", kMaxListBytes + 1);
  // Opening a pipe that has no writer blocks, so a reader that tried would hang the test instead
  // of failing it.
  ASSERT_EQ(mkfifo((card / "ascmhl/pipe.mhl").c_str(), 0600), 0);
  EXPECT_TRUE(records_of(card).empty());
}

}  // namespace
}  // namespace quenwick_lib::mhl
