/*
 * Pins the JSON forms of the records: samples built in code are compared byte for byte with golden
 * files, which also serve as input for reading back. `streamed` joins the sink's blocks so that
 * block output can be held against the whole text. The strictness tests start from a valid text
 * and insert or change one piece, so that a refusal points to that piece, while small literals
 * cover defaults, required keys and the state variants.
 */
#include "quenwick_offload/records.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quenwick_offload::engine {
namespace {

std::string golden(const char* name) {
  return quenwick_base::testing::read_file(std::filesystem::path(QUENWICK_OFFLOAD_TESTDATA) / name);
}

Outcome sample_outcome() {
  Outcome o;
  o.id = "20240501-093000-A001";
  o.source = "/media/crew/A001/DCIM";
  o.algorithm = hash::Algorithm::xxh128;
  o.full_verify = true;
  o.started = "2024-05-01T09:30:00Z";
  o.finished = "2024-05-01T09:41:07Z";
  // The first record has a digest and both values of `existing`. The second has size 0, no digest,
  // a failed and a pending state, and a name whose quotes, backslash and 0x1F must be escaped,
  // while its bytes C3 A9 form one UTF-8 letter.
  o.files = {
      FileResult{"DCIM/100CANON/IMG_0001.CR3", 26214400, "99aa06d3014798d86001c324468d497f", true,
                 {Verified{"99aa06d3014798d86001c324468d497f", false}, Verified{"99aa06d3014798d86001c324468d497f", true}}},
      FileResult{"DCIM/100CANON/caf\xC3\xA9 \"take\\2\"\x1f.MOV", 0, std::nullopt, false,
                 {Failed{"write failed: No space left on device (os error 28)"}, Pending{}}},
  };
  io::VolumeInfo usb{"disk:usb-SanDisk_Extreme_55AE_3231-0:0", true, false, "exfat", "/media/crew/SHUTTLE1",
                     "uuid:6A1B-3C2D"};
  io::VolumeInfo nas{"net://nas/footage", false, true, "cifs", std::nullopt, std::nullopt};
  o.dests = {DestResult{"/media/crew/SHUTTLE1/Day 1", usb, std::nullopt,
                        "/media/crew/SHUTTLE1/Day 1/ascmhl/0001_Day 1_2024-05-01_094107Z.mhl", 2, 0},
             DestResult{"/mnt/nas/Day 1", nas, "3 failures in a row, the last one: write failed.", std::nullopt, 1, 1}};
  o.links = {};
  o.card_changed = {"+ DCIM/100CANON/IMG_0002.CR3"};
  o.cancelled = false;
  o.warnings = {"/mnt/nas/Day 1 is a network drive: it's verified by reading back over the network, but it can't "
                "count as one of the separate copies."};
  o.notes = {"Resumed from the journal."};
  o.speeds = Speeds{120.0, {DestSpeed{87.3, std::nullopt}, DestSpeed{std::nullopt, std::nullopt}}, true};
  return o;
}

Plan sample_plan() {
  Plan p;
  p.id = "20240501-093000-A001";
  p.source = "/media/crew/A001";
  p.dests = {"/media/crew/SHUTTLE1/Day 1", "/media/crew/SHUTTLE2/Day 1"};
  p.algorithm = hash::Algorithm::xxh64;
  p.full_verify = false;
  p.journal = "/home/crew/.config/com.brightfen.quenwick/offloads/20240501-093000-A001.journal.jsonl";
  p.hostname = "field-laptop";
  p.tool_version = "0.9.3";
  p.comment = "Day 1, unit B";
  return p;
}

// The outcome as the engine writes it to the report folders: in blocks, never held whole.
std::string streamed(const Outcome& o) {
  std::string whole;
  outcome_pretty_streamed(o, [&](std::string_view block) { whole += block; });
  return whole;
}

TEST(Records, OutcomeWritesTheGoldenFormsByteForByte) {
  Outcome o = sample_outcome();
  EXPECT_EQ(to_pretty(o), golden("outcome.pretty.json"));
  EXPECT_EQ(to_compact(o), golden("outcome.compact.json"));
  // Streamed in blocks, the same bytes.
  EXPECT_EQ(streamed(o), golden("outcome.pretty.json"));
  // With no files the streamed array is empty, a case the golden sample can't reach.
  o.files.clear();
  EXPECT_EQ(streamed(o), to_pretty(o));
}

// The file records are written straight from the records, not through the JSON tree: the same
// bytes as the tree's for awkward texts, no destinations, and text that isn't UTF-8.
TEST(Records, OutcomeFileRecordsMadeDirectlyMatchTheGeneralWriter) {
  Outcome o = sample_outcome();
  // The records in turn: control characters and a three-byte UTF-8 sign, with no states; the
  // largest 64-bit size, 2^64 - 1; bytes that never stand in UTF-8 (FF, FE) or lack their
  // continuation (C3 before a bracket); and C0 AF, an overlong form that UTF-8 forbids.
  o.files = {
      FileResult{"a\tb\r\n\b\f\x01\x7f/\xE2\x82\xAC \"q\" \\", 0, std::nullopt, false, {}},
      FileResult{"plain.jpg", 18446744073709551615ULL, "00", true, {Pending{}, Failed{"\"x\"\n\x1f"}, Verified{"ff", true}}},
      FileResult{"not utf-8 \xC3(", 5, "\xFF", false, {Verified{"\xFE", false}}},
      FileResult{"ok.mov", 1, std::nullopt, false, {Failed{"bad \xC0\xAF"}}},
  };
  const std::string general = quenwick_json::pretty(quenwick_json::write(o));
  EXPECT_EQ(to_pretty(o), general);
  EXPECT_EQ(streamed(o), general);
}

TEST(Records, OutcomeRoundTripsThroughBothForms) {
  for (const char* name : {"outcome.pretty.json", "outcome.compact.json"}) {
    const std::string text = golden(name);
    auto o = read_outcome(text);
    ASSERT_TRUE(o) << name << ": " << o.error();
    // Each input is written in both forms, so pretty text must give the exact compact bytes and
    // the other way round; a field lost in reading would show as a difference.
    EXPECT_EQ(to_pretty(*o), golden("outcome.pretty.json"));
    EXPECT_EQ(to_compact(*o), golden("outcome.compact.json"));
  }
}

TEST(Records, PlanWritesTheGoldenFormsAndReadsBack) {
  const Plan p = sample_plan();
  auto written = write_plan(p);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, golden("plan.pretty.json"));
  EXPECT_EQ(to_compact(p), golden("plan.compact.json"));
  auto back = read_plan(golden("plan.compact.json"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_pretty(*back), golden("plan.pretty.json"));
}

TEST(Records, ProgressHasItsCompactForm) {
  // The seven counts all differ, so two swapped fields would change the text.
  Progress p{"copying", "DCIM/100CANON/IMG_0001.CR3", 10, 100, 1, 4, 30, 200, 0, {"x has stopped: y. z"}};
  EXPECT_EQ(to_compact(p),
            R"({"phase":"copying","file":"DCIM/100CANON/IMG_0001.CR3","doneBytes":10,"totalBytes":100,)"
            R"("doneFiles":1,"totalFiles":4,"workDone":30,"workTotal":200,"workBase":0,"alerts":["x has stopped: y. z"]})");
}

TEST(Records, PlanDefaultsAndRequiredKeys) {
  // Holds the required keys only; `tool`, `report_folder`, `comment` and `files` are left out to
  // show their defaults.
  auto p = read_plan(R"({"id":"a","source":"/c","dests":["/d"],"algorithm":"md5","fullVerify":false,)"
                     R"("journal":"/j","hostname":"h","toolVersion":"1"})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->tool, "Quenwick");
  EXPECT_EQ(p->report_folder, "Quenwick Offload");
  EXPECT_FALSE(p->comment);
  EXPECT_FALSE(p->files);
  EXPECT_FALSE(read_plan(R"({"id":"a","source":"/c","dests":["/d"],"algorithm":"md5","fullVerify":false,)"
                         R"("journal":"/j","toolVersion":"1"})"));  // no hostname
  // null only for optional fields
  EXPECT_FALSE(read_plan(R"({"id":"a","source":"/c","dests":["/d"],"algorithm":"md5","fullVerify":false,)"
                         R"("journal":"/j","hostname":"h","toolVersion":"1","tool":null})"));
}

TEST(Records, PlanWithAPathThatIsNotUtf8CantBeWritten) {
  Plan p = sample_plan();
  // The byte FF can't occur in UTF-8. It stands in the third destination, so the check has to go
  // past two good ones.
  p.dests.push_back(io::Path("/media/crew/\xFF"));
  EXPECT_FALSE(write_plan(p));
}

TEST(Records, OutcomeDefaultsAndRequiredKeys) {
  const std::string base =
      R"({"id":"a","source":"/c","algorithm":"sha1","fullVerify":false,"started":"s","finished":"f",)"
      R"("files":[],"dests":[],"links":[],"cardChanged":[],"cancelled":false)";
  auto o = read_outcome(base + R"(,"warnings":[]})");
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->notes.empty());
  EXPECT_FALSE(o->speeds);
  // What was absent on reading is written out: `notes` as an empty array and `speeds` as null.
  EXPECT_EQ(to_compact(*o), base + R"(,"warnings":[],"notes":[],"speeds":null})");
  EXPECT_FALSE(read_outcome(base + "}"));  // no warnings
}

TEST(Records, StrictDocuments) {
  const std::string good = golden("outcome.compact.json");
  EXPECT_TRUE(read_outcome(good + " \n\r\t"));
  EXPECT_FALSE(read_outcome(good + "x"));
  EXPECT_FALSE(read_outcome(good + "{}"));
  // A key given twice, at the top or deep inside.
  std::string dup = good;
  // Replacing zero characters inserts: the object then holds `cancelled` as true and again as
  // false.
  dup.replace(dup.find("\"cancelled\""), 0, R"("cancelled":true,)");
  EXPECT_FALSE(read_outcome(dup));
  std::string deep = good;
  deep.replace(deep.find("\"physical\""), 0, R"("physical":false,)");
  EXPECT_FALSE(read_outcome(deep));
  // Nesting: an unknown key holding 250 levels is skipped; 50,000 levels refuse the file
  // (copying such a value once overflowed the stack).
  for (int levels : {250, 50'000}) {
    // The brackets sit inside the top object, so 250 levels make 251, within the limit of 256.
    std::string nested = good;
    nested.replace(nested.find("\"cancelled\""), 0,
                   "\"futureKey\":" + std::string(levels, '[') + std::string(levels, ']') + ",");
    auto r = read_outcome(nested);
    EXPECT_EQ(static_cast<bool>(r), levels == 250) << levels;
    if (!r) {
      EXPECT_EQ(r.error(), "arrays and objects are nested more than 256 deep");
    }
  }
  // Counts: only integers from 0 to 2^64 - 1.
  for (const char* size : {"-1", "1.0", "1e3", "18446744073709551616", "\"5\""}) {
    std::string bad = good;
    const std::string from = "\"size\":26214400";
    // Only the first match is changed, the size of the first file. 18446744073709551616 is 2^64,
    // one past the largest; 1.0 and 1e3 are whole in value but not written as integers.
    bad.replace(bad.find(from), from.size(), std::string("\"size\":") + size);
    EXPECT_FALSE(read_outcome(bad)) << size;
  }
  std::string max = good;
  const std::string from = "\"size\":26214400";
  max.replace(max.find(from), from.size(), "\"size\":18446744073709551615");
  EXPECT_TRUE(read_outcome(max));
  // A card checksum too long to be a digest's refuses the file.
  std::string long_hash = good;
  // The 14 is the length of the searched text, so `at` is the digest's first character; 40 more in
  // front of its 32 make 72, above the 40 a digest may have.
  const auto at = long_hash.find("\"sourceHash\":\"") + 14;
  long_hash.insert(at, std::string(40, 'a'));
  EXPECT_FALSE(read_outcome(long_hash));
  // Unknown keys anywhere are skipped.
  std::string extra = good;
  extra.replace(extra.find("\"verifiedFiles\""), 0, R"("futureKey":{"a":[1,2]},)");
  EXPECT_TRUE(read_outcome(extra));
}

TEST(Records, DestStateVariants) {
  // Takes text that parses, as the decoder works on the tree; what is tried here is the step from
  // tree to state.
  auto read = [](const char* text) {
    auto doc = quenwick_json::parse(text);
    EXPECT_TRUE(doc) << text;
    return quenwick_json::read<DestState>(*doc);
  };
  // The order of keys is free, and a key the variant doesn't use is ignored, even one of the wrong
  // type such as the number under `hash` for a failed state.
  EXPECT_EQ(*read(R"({"state":"pending","reason":"x"})"), DestState(Pending{}));
  EXPECT_EQ(*read(R"({"hash":"ab","existing":false,"state":"verified"})"), DestState(Verified{"ab", false}));
  EXPECT_EQ(*read(R"({"state":"failed","reason":"r","hash":1})"), DestState(Failed{"r"}));
  // Refused in turn: a missing `existing`, a name in the wrong case, no `state`, a `state` that is
  // a number, and null for a text.
  EXPECT_FALSE(read(R"({"state":"verified","hash":"ab"})"));
  EXPECT_FALSE(read(R"({"state":"Verified","hash":"ab","existing":true})"));
  EXPECT_FALSE(read(R"({"hash":"ab","existing":true})"));
  EXPECT_FALSE(read(R"({"state":1})"));
  EXPECT_FALSE(read(R"({"state":"failed","reason":null})"));
  // A digest's text is held in place, up to SHA-1's 40 characters; a longer one is no digest.
  for (std::size_t n : {40u, 41u}) {
    const std::string text = R"({"state":"verified","existing":true,"hash":")" + std::string(n, 'f') + "\"}";
    const auto state = read(text.c_str());
    // 40 characters must be read and 41 refused; a wrong outcome stops the test here.
    ASSERT_EQ(static_cast<bool>(state), n == 40) << n;
    if (state) EXPECT_EQ(std::get<Verified>(*state).hash, std::string(40, 'f'));
  }
}

TEST(Records, SpeedsAndVolumeDefaults) {
  // An empty object is a whole destination speed, since its values are optional; `dests` itself is
  // required, as the last case shows.
  auto speeds = quenwick_json::from_text<Speeds>(R"({"dests":[{}]})");
  ASSERT_TRUE(speeds) << speeds.error();
  EXPECT_FALSE(speeds->overlapped);
  EXPECT_FALSE(speeds->card_read_mb_s);
  EXPECT_FALSE(speeds->dests[0].write_mb_s);
  EXPECT_FALSE(quenwick_json::from_text<Speeds>(R"({"cardReadMbS":1.5})"));

  auto v = quenwick_json::from_text<io::VolumeInfo>(R"({"physical":true,"network":false})");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->device);
  EXPECT_FALSE(v->mount);
  // An absent `device` or `fsType` is written as null, whereas an absent `mount` leaves no key.
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(*v)), R"({"device":null,"physical":true,"network":false,"fsType":null})");
  EXPECT_FALSE(quenwick_json::from_text<io::VolumeInfo>(R"({"network":false,"mount":"/m"})"));
}

TEST(Records, EntryJsonKeepsItsSnakeCaseKeys) {
  // The last value has no key in the text below: it isn't written, and `raw` of an entry read back
  // gives its `rel`.
  io::Entry e{"DCIM/A.JPG", 5, -1, 500000000, io::EntryKind::file, "DCIM/A.JPG"};
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(e)),
            R"({"rel":"DCIM/A.JPG","size":5,"mtime_s":-1,"mtime_ns":500000000,"kind":"file"})");
  auto back = quenwick_json::from_text<io::Entry>(R"({"kind":"link","mtime_ns":0,"mtime_s":7,"size":0,"rel":"L","x":1})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, io::EntryKind::link);
  EXPECT_EQ(back->raw(), "L");
  auto bad = quenwick_json::from_text<io::Entry>(R"({"kind":"folder","mtime_ns":0,"mtime_s":7,"size":0,"rel":"L"})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("`file` or `link`"), std::string::npos);
}

}  // namespace
}  // namespace quenwick_offload::engine
