/*
 * Checks how a card's listing is read: which entries count as junk, how the rest become a
 * fingerprint, recognised camera layouts and clips, and how two listings of a card compare. The
 * tests build their entries in memory, so paths, sizes and times are exact; just the volume root
 * test touches the file system. Identity draws on the same fingerprint function that is tested by
 * itself, and the identity and relation results are also checked through their JSON form.
 */
#include "quenwick_offload/card.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "quenwick_offload/hash.hpp"
#include "temp_dir.hpp"

namespace quenwick_offload::card {
namespace {

using io::Entry;
using io::EntryKind;
using Texts = std::vector<std::string>;

// The path fills both the first and the last field of the entry. The defaults give each file the
// same size and time, so entries made from a path alone differ by that path and nothing else.
Entry file(std::string rel, std::uint64_t size = 1, std::int64_t mtime = 1'700'000'000, std::uint32_t ns = 0) {
  return Entry{rel, size, mtime, ns, EntryKind::file, rel};
}
Entry link(std::string rel, std::int64_t mtime = 1'700'000'000) { return Entry{rel, 0, mtime, 0, EntryKind::link, rel}; }

TEST(Card, OsJunk) {
  for (const char* junk : {"DCIM/100MEDIA/._DJI_0001.MP4", ".Spotlight-V100/Store-V2/x", ".Trashes", "a/.DS_Store",
                           "$RECYCLE.BIN/x", "System Volume Information/IndexerVolumeGuid", ".fseventsd/a",
                           ".Trash-1000/files/IMG_0001.JPG"})
    EXPECT_TRUE(is_os_junk(junk)) << junk;
  // Near misses: a junk name must match a whole path component, so a longer name such as
  // `.DS_Store_backup` stays, as does `Trash-1000` without its dot. Empty paths and empty
  // components are accepted too.
  for (const char* kept : {"DCIM/.DS_Store_backup", "DCIM/100CANON/IMG_0001.CR3", "a//b", "", "x/.Trashes2",
                           "Trash-1000/x"})
    EXPECT_FALSE(is_os_junk(kept)) << kept;
}

TEST(Card, Extensions) {
  EXPECT_EQ(ext_of("CLIP/A001.MOV"), "mov");
  EXPECT_EQ(ext_of("CLIP/README"), std::nullopt);
  // A leading dot starts a name, not an extension, whereas `.hidden.MOV` has a second dot and
  // gives "mov".
  EXPECT_EQ(ext_of("CLIP/.profile"), std::nullopt);
  // A trailing dot gives an empty extension, which is distinct from having none.
  EXPECT_EQ(ext_of("CLIP/name."), "");
  EXPECT_EQ(ext_of(".hidden.MOV"), "mov");
  EXPECT_EQ(ext_of("A.RDC/x"), std::nullopt);
}

TEST(Card, Fingerprint) {
  const std::vector<Entry> a = {file("DCIM/A.JPG", 10, 5, 1), file("DCIM/B.JPG", 20, -7), link("L")};
  const std::string fp = fingerprint(a);
  // Pins the hashed text: one line per entry with path, kind letter, size and whole seconds, split
  // by tabs and ended by a newline. Changing this layout changes the fingerprint of every
  // non-empty card.
  EXPECT_EQ(fp, "fp1:" + hash::hex_bytes(hash::sha256(io::as_bytes(
                             std::string("DCIM/A.JPG\tF\t10\t5\nDCIM/B.JPG\tF\t20\t-7\nL\tL\t0\t1700000000\n")))));
  std::vector<Entry> reordered = {a[2], a[0], a[1], file("._junk")};
  reordered[1].mtime_ns = 999;
  EXPECT_EQ(fingerprint(reordered), fp);  // order, nanoseconds and junk make no difference
  std::vector<Entry> as_link = a;
  // Path, size and time stay equal here, so the kind letter alone must change the hash.
  as_link[0].kind = EntryKind::link;
  EXPECT_NE(fingerprint(as_link), fp);
  // With no entries the hash runs over zero bytes, giving the well-known SHA-256 of empty input.
  EXPECT_EQ(fingerprint({}), "fp1:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Card, Structures) {
  EXPECT_EQ(structures(std::vector<Entry>{file("PRIVATE/M4ROOT/CLIP/C0001.MP4"), file("DCIM/100MSDCF/DSC0001.JPG")}),
            (Texts{"Sony XAVC S (M4ROOT)", "DCIM (stills, drone or action camera)"}));
  EXPECT_EQ(structures(std::vector<Entry>{file("DCIM/100GOPRO/GX010001.MP4")}),
            Texts{"DCIM (stills, drone or action camera)"});
  // Two matching folders still give one label.
  EXPECT_EQ(structures(std::vector<Entry>{file("A001_C001.RDC/A001_C001_001.R3D"), file("A001_C002.RDC/A001_C002_001.R3D")}),
            Texts{"RED (.RDM/.RDC)"});
  EXPECT_EQ(structures(std::vector<Entry>{file("clip.braw")}), Texts{"Blackmagic RAW"});
  // A `CONTENTS` folder alone isn't enough; the next case has `VIDEO` below it and matches.
  EXPECT_EQ(structures(std::vector<Entry>{file("CONTENTS/ICON/X.BMP")}), Texts{});
  EXPECT_EQ(structures(std::vector<Entry>{file("CONTENTS/VIDEO/X.MXF")}), Texts{"Panasonic P2 (CONTENTS)"});
  // Folder names and extensions match in either letter case, and the junk `._x.braw` adds no
  // Blackmagic label.
  EXPECT_EQ(structures(std::vector<Entry>{file("xdroot/clip/a.mxf"), file("PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"),
                                          file("A.arx"), file("b.CRM"), file("c.nev"), file("._x.braw")}),
            (Texts{"Sony XDCAM / XAVC (XDROOT)", "AVCHD (BDMV)", "ARRIRAW", "Canon Cinema RAW Light", "Nikon N-RAW"}));
}

TEST(Card, ImageSequencesNeedTwentyFourFramesInAFolder) {
  std::vector<Entry> seq, short_seq, root;
  // Frame times run from 1000 to 1023 and sizes add up to 24 * 10 = 240, which the merged clip
  // must report.
  for (int i = 0; i < 24; ++i) seq.push_back(file("CARD/A001/frame_" + std::to_string(100 + i) + ".dng", 10, 1000 + i));
  // One frame short of the threshold, so each file stays a clip of its own.
  for (int i = 0; i < 23; ++i) short_seq.push_back(file("CARD/A002/f" + std::to_string(100 + i) + ".DNG", 10, 1000));
  // Enough frames, but they lie at the card's root with no folder to name a sequence after, so
  // they stay 30 clips.
  for (int i = 0; i < 30; ++i) root.push_back(file("f" + std::to_string(100 + i) + ".dng"));
  auto c = clips(seq);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].name, "A001");
  EXPECT_EQ(c[0].rel, "CARD/A001");
  EXPECT_EQ(c[0].files, 24u);
  EXPECT_EQ(c[0].bytes, 240u);
  EXPECT_EQ(c[0].first_s, 1000);
  EXPECT_EQ(c[0].last_s, 1023);
  EXPECT_TRUE(c[0].sequence);
  EXPECT_EQ(structures(seq), Texts{"Image sequence (one file per frame)"});
  EXPECT_EQ(clips(short_seq).size(), 23u);
  EXPECT_EQ(structures(short_seq), Texts{});
  EXPECT_EQ(clips(root).size(), 30u);
}

TEST(Card, ClipsSortByTimeThenPath) {
  // C comes first by time (10) despite its path; A and B tie at 50, so the path decides. The text
  // file, link and junk file have the earliest time, 1, and would lead the list if they were let
  // in.
  auto c = clips(std::vector<Entry>{file("B/b.MOV", 1, 50), file("A/a.mov", 1, 50), file("C/c.mxf", 1, 10),
                                    file("D/readme.txt", 1, 1), link("E/l.mov", 1), file("._x.mov", 1, 1)});
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].rel, "C/c.mxf");
  EXPECT_EQ(c[1].rel, "A/a.mov");
  EXPECT_EQ(c[1].name, "a");
  EXPECT_EQ(c[2].rel, "B/b.MOV");
}

TEST(Card, Identity) {
  // A and B straddle the earliest time accepted, 315619200, one day after 1980-01-01. A is one
  // second too early, so it sets no `first_s`, yet it still counts towards the 3 files and 10 + 20
  // + 30 = 60 bytes.
  const std::vector<Entry> listing = {file("DCIM/A.JPG", 10, 315619199), file("DCIM/B.JPG", 20, 315619200),
                                      file("DCIM/C.JPG", 30, 1700000000), link("L", 1), file(".DS_Store", 99, 5)};
  CardIdentity id = identify("EOS_DIGITAL", "uuid:1234-ABCD", listing);
  EXPECT_EQ(id.files, 3u);
  EXPECT_EQ(id.bytes, 60u);
  EXPECT_EQ(id.first_s, 315619200);
  EXPECT_EQ(id.last_s, 1700000000);
  EXPECT_EQ(id.fingerprint, fingerprint(listing));
  const std::string json = quenwick_json::compact(quenwick_json::write(id));
  EXPECT_EQ(json.substr(0, 60), R"({"volumeName":"EOS_DIGITAL","volumeSerial":"uuid:1234-ABCD",)");
  // Absent optional fields and an unknown key are accepted when reading; a missing fingerprint,
  // below, is refused.
  auto back = quenwick_json::from_text<CardIdentity>(R"({"volumeName":"x","files":1,"bytes":2,"fingerprint":"fp1:0",)"
                                                     R"("structures":[],"clips":[],"extra":1})");
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->volume_serial);
  EXPECT_FALSE(back->first_s);
  EXPECT_FALSE(quenwick_json::from_text<CardIdentity>(R"({"volumeName":"x","files":1,"bytes":2,"structures":[],"clips":[]})"));

  CardIdentity old = identify("X", std::nullopt, std::vector<Entry>{file("A", 1, 315532800)});  // 1980-01-01
  EXPECT_EQ(old.files, 1u);
  EXPECT_FALSE(old.first_s);
  EXPECT_FALSE(old.last_s);
}

TEST(Card, Relation) {
  auto kind = [](const Relation& r) { return quenwick_json::write(r)["kind"].get<std::string>(); };
  std::vector<Entry> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(file("F" + std::to_string(i)));
  std::vector<Entry> five_same = ten, four_same = ten;
  // Five of ten files keep their size, so half still match and the card counts as changed; with
  // four matching it is a different card.
  for (int i = 5; i < 10; ++i) five_same[static_cast<std::size_t>(i)].size = 99;
  for (int i = 4; i < 10; ++i) four_same[static_cast<std::size_t>(i)].size = 99;
  EXPECT_EQ(kind(relation(ten, five_same)), "changed");
  EXPECT_EQ(kind(relation(ten, four_same)), "different");
  // An empty earlier listing shares nothing with the new one, so this is not "grown".
  EXPECT_EQ(kind(relation({}, ten)), "different");
  EXPECT_EQ(kind(relation({}, {})), "same");
  EXPECT_EQ(kind(relation(ten, {})), "different");
  EXPECT_EQ(kind(relation(ten, ten)), "same");

  std::vector<Entry> grown = ten;
  grown.push_back(file("G"));
  grown.push_back(file("._junk"));
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(relation(ten, grown))), R"({"kind":"grown","added":["G"]})");

  // Starts from `grown`, so G is still an addition. Once F0 is erased, index 0 is F1 and index 1
  // is F2; eight of the ten old files still match, well above the half needed.
  std::vector<Entry> changed = grown;
  changed.erase(changed.begin());
  changed[0].mtime_s += 1;
  changed[1].mtime_ns = 5;  // nanoseconds alone are no change
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(relation(ten, changed))),
            R"({"kind":"changed","gone":["F0"],"changed":["F1"],"added":["G"]})");
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(Relation(Different{}))), R"({"kind":"different"})");
}

TEST(Card, VolumeRoots) {
  EXPECT_TRUE(is_volume_root("/"));
  EXPECT_TRUE(is_volume_root("/proc"));
  quenwick_base::testing::TempDir dir;
  // An ordinary folder inside a volume is no root, and a missing path answers false too.
  EXPECT_FALSE(is_volume_root(dir.path()));
  EXPECT_FALSE(is_volume_root(dir / "missing"));
}

}  // namespace
}  // namespace quenwick_offload::card
