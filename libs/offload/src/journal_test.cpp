/*
 * Tests of the journal, a file of one JSON record per line that a later run reads to resume. Some
 * tests pin the exact bytes of a line and compare them with the general JSON encoder. Others turn
 * lines back into records and feed in torn, malformed or badly encoded text. The file tests append
 * and read through a temporary directory, with a fault-injecting layer over the real one where
 * calls are counted or made to fail. The last tests fold a list of records into a state and work
 * out which files an MHL record covers.
 */
#include "quenwick_offload/journal.hpp"

#include <gtest/gtest.h>

#include "fault_io.hpp"
#include "quenwick_offload/real_io.hpp"
#include "temp_dir.hpp"

namespace quenwick_offload::journal {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// The record that several tests start from, with two destinations and one file. It leaves the
// volumes unset, so its line has no "volumes" member; tests that need them add their own to the
// copy they get.
Start start_record() {
  return Start{"A001",
               "/media/crew/A001",
               {"/media/crew/S1", "/media/crew/S2"},
               "xxh64",
               false,
               "2024-05-01T09:30:00Z",
               {io::Entry{"DCIM/A.JPG", 5, 1714555800, 7, io::EntryKind::file, "DCIM/A.JPG"}}};
}

// The expected texts are whole lines, so a change in member order, spacing or spelling fails here
// even when the line would still read back.
TEST(Journal, LinesHaveTheirTagFirstAndTheKindsMembersInOrder) {
  EXPECT_EQ(*encode_line(start_record()),
            R"({"t":"start","id":"A001","source":"/media/crew/A001","dests":["/media/crew/S1","/media/crew/S2"],)"
            R"("algorithm":"xxh64","fullVerify":false,"time":"2024-05-01T09:30:00Z",)"
            R"("files":[{"rel":"DCIM/A.JPG","size":5,"mtime_s":1714555800,"mtime_ns":7,"kind":"file"}]})");
  EXPECT_EQ(*encode_line(Verified{1, "DCIM/A.JPG", 5, "ef46db3751d8e999", true}),
            R"({"t":"verified","dest":1,"rel":"DCIM/A.JPG","size":5,"hash":"ef46db3751d8e999","existing":true})");
  EXPECT_EQ(*encode_line(SourceVerified{"a", "h"}), R"({"t":"sourceVerified","rel":"a","hash":"h"})");
  EXPECT_EQ(*encode_line(Failed{std::nullopt, "a", "why\n\"x\"\x01"}),
            R"({"t":"failed","dest":null,"rel":"a","reason":"why\n\"x\"\u0001"})");
  EXPECT_EQ(*encode_line(DestStopped{0, "r"}), R"({"t":"destStopped","dest":0,"reason":"r"})");
  EXPECT_EQ(*encode_line(Mhl{2, "/d/ascmhl/0001_d.mhl"}), R"({"t":"mhl","dest":2,"file":"/d/ascmhl/0001_d.mhl"})");
  EXPECT_EQ(*encode_line(Done{"2024-05-01T10:00:00Z"}), R"({"t":"done","time":"2024-05-01T10:00:00Z"})");
  EXPECT_FALSE(encode_line(Failed{0, "bad \xFF name", "r"}));  // never written changed
}

// Records are encoded by a direct route, and this compares it with the general encoder byte for
// byte. Change one route and the other must follow.
TEST(Journal, LinesMadeDirectlyAreTheGeneralEncodersBytes) {
  // One text with the characters where two encoders could differ: those with a short escape,
  // control characters without one, 0x7f and the slash, which stay as they are, and UTF-8
  // sequences of two, three and four bytes.
  const std::string odd = "\"q\" back\\slash \b\f\n\r\t \x01\x1f \x7f é 日本 🎞 /";
  Start start = start_record();
  // A time before 1970 with the largest nanosecond part, a size of zero and the link kind, to
  // reach values that the plain record doesn't have.
  start.files.push_back(io::Entry{odd, 0, -86401, 999'999'999, io::EntryKind::link, odd});
  start.volumes = {"uuid:1", odd};
  start.full_verify = true;
  // The size here is 2^64 - 1, the largest the field can hold; it must come out in full digits,
  // not as a rounded floating-point number.
  const std::vector<Record> records{start, start_record(), Verified{0, odd, 18'446'744'073'709'551'615ULL, odd, false},
                                    Failed{3, odd, odd}, Failed{std::nullopt, "", ""}, SourceVerified{odd, "h"}};
  for (const Record& r : records) {
    EXPECT_EQ(*encode_line(r), quenwick_json::Codec<Record>::write(r).dump(-1, ' ', false, quenwick_json::Json::error_handler_t::strict));
  }
  // 0xC3 opens a two-byte sequence that never comes, so the hash isn't UTF-8. The refusal has to
  // cover each text of a record, not just the path: here the hash, and below a destination.
  EXPECT_FALSE(encode_line(Verified{0, "ok", 1, "bad \xC3", false}));
  EXPECT_FALSE(encode_line(Start{"A", "/c", {"/d\xFF"}, "xxh64", false, "t", {}}));
}

// Encodes each record, decodes the line and compares the whole value. A failure appears both with
// and without a destination, since null and a number take different paths when read.
TEST(Journal, EveryKindRoundTrips) {
  const std::vector<Record> records = {start_record(), Verified{1, "r", 9, "h", false}, SourceVerified{"r", "h"},
                                       Failed{std::nullopt, "r", "x"}, Failed{3, "r", "y"}, DestStopped{1, "s"},
                                       Mhl{0, "f"}, Done{"t"}, CopyAgain{2, "r"}};
  for (const auto& r : records) {
    auto back = decode_line(*encode_line(r));
    ASSERT_TRUE(back) << *encode_line(r);
    EXPECT_EQ(*back, r);
  }
}

// The start record names each destination's volume after its files; a journal written before it
// (no "volumes") still reads, with none.
TEST(Journal, TheStartRecordKeepsTheVolumesAndOlderOnesStillRead) {
  Start s = start_record();
  // Two destinations, two volumes; the empty text stays in the list, so that positions still match
  // the destinations.
  s.volumes = {"uuid:1234-ABCD", ""};
  const std::string line = *encode_line(s);
  EXPECT_TRUE(line.ends_with(R"("kind":"file"}],"volumes":["uuid:1234-ABCD",""]})")) << line;
  EXPECT_EQ(decode_line(line), Record(s));
  auto older = decode_line(*encode_line(start_record()));
  ASSERT_TRUE(older);
  EXPECT_TRUE(std::get<Start>(*older).volumes.empty());
  // Volumes may be missing, but when they are there each must be a text: the number 1 makes the
  // whole line unreadable.
  EXPECT_FALSE(decode_line(R"({"t":"start","id":"a","source":"s","dests":[],"algorithm":"md5","fullVerify":false,)"
                           R"("time":"t","files":[],"volumes":[1]})"));
}

// Members may come in any order, unknown ones are passed over, and a failure may lack its
// destination. Numbers must be plain integers in range: 1.0 and 1e3 are refused although their
// values are whole, and 18446744073709551616 is 2^64, one more than the size can hold. A repeated
// key, text after the object, or a tag in another case also refuses the line.
TEST(Journal, ReadingIsLenientAboutOrderAndStrictAboutValues) {
  struct Case {
    const char* line;
    bool reads;
  } cases[] = {
      {R"({"rel":"a","t":"verified","existing":false,"hash":"h","size":1,"dest":0})", true},
      {R"({"t":"verified","dest":0,"rel":"a","size":1,"hash":"h","existing":false,"later":[1]})", true},
      {R"(  {"t":"done","time":"x"}	 )", true},
      {R"({"t":"failed","rel":"a","reason":"r"})", true},
      {R"({"t":"verified","dest":0,"rel":"a","size":1,"hash":"h"})", false},  // no existing
      {R"({"t":"verified","dest":-1,"rel":"a","size":1,"hash":"h","existing":false})", false},
      {R"({"t":"verified","dest":1.0,"rel":"a","size":1,"hash":"h","existing":false})", false},
      {R"({"t":"verified","dest":0,"rel":"a","size":1e3,"hash":"h","existing":false})", false},
      {R"({"t":"verified","dest":0,"rel":"a","size":18446744073709551616,"hash":"h","existing":false})", false},
      {R"({"t":"done","time":"x","time":"y"})", false},  // a key twice
      {R"({"t":"done","time":"x"} x)", false},
      {R"({"t":"Done","time":"x"})", false},
      {R"({"t":"finished","time":"x"})", false},
      {R"({"time":"x"})", false},
      {R"([{"t":"done","time":"x"}])", false},
      {"", false},
  };
  // The line itself is the failure message, because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(decode_line(c.line).has_value(), c.reads) << c.line;
}

// An empty append succeeds without creating the file, so a journal that exists has had something
// written to it.
TEST(Journal, AppendingNothingTouchesNothing) {
  TempDir dir;
  io::RealIo io;
  Journal j(dir / "x.journal.jsonl");
  ASSERT_TRUE(j.append(io, {}));
  EXPECT_FALSE(std::filesystem::exists(j.path()));
}

// A batch is durable as one step: three records cost one synced write, not three. The fault layer
// passes calls on to the real one and counts them, which is how the test sees this.
TEST(Journal, OneAppendIsOneSyncedWriteOfWholeLines) {
  TempDir dir;
  io::RealIo real;
  testing::FaultIo io(real);
  Journal j(dir / "x.journal.jsonl");
  const std::vector<Record> three = {Verified{0, "a", 1, "h", false}, Verified{1, "a", 1, "h", false}, Done{"t"}};
  ASSERT_TRUE(j.append(io, three));
  EXPECT_EQ(io.count(testing::Op::append_sync), 1u);
  const std::string text = read_file(j.path());
  // Each record ends with a line feed, the last one too; without it, the reader would take the
  // last line for a torn one.
  EXPECT_EQ(text, *encode_line(three[0]) + "\n" + *encode_line(three[1]) + "\n" + *encode_line(three[2]) + "\n");
  EXPECT_EQ(read_records(io, j.path()), three);
}

TEST(Journal, MissingEmptyAndUnterminatedFilesReadAsNoRecords) {
  TempDir dir;
  io::RealIo io;
  // A missing file isn't an error for the reader: it gives no records, the same as an empty file.
  EXPECT_TRUE(read_records(io, dir / "missing").empty());
  write_file(dir / "empty", "");
  EXPECT_TRUE(read_records(io, dir / "empty").empty());
  write_file(dir / "one", *encode_line(Done{"t"}));  // complete and valid, but never finished with a line feed
  EXPECT_TRUE(read_records(io, dir / "one").empty());
  // Replaying no records leaves a state without a start, which is how a caller can tell that there
  // is nothing to resume.
  State s = replay({});
  EXPECT_FALSE(s.start);
  EXPECT_TRUE(s.verified.empty() && s.source_verified.empty() && s.stopped.empty() && s.mhl.empty());
}

TEST(Journal, TornTailIsIgnoredAndLinesAroundBadOnesStillRead) {
  TempDir dir;
  io::RealIo io;
  const std::string a = *encode_line(Verified{0, "a", 1, "h", false});
  const std::string b = *encode_line(Verified{0, "b", 2, "h", false});
  // A line nested far too deep is one more bad line, not the end of the process.
  const std::string deep = "{\"t\":\"verified\",\"x\":" + std::string(50'000, '[') + std::string(50'000, ']') + "}\n";
  // In order: a good line ending in CR LF, an empty line, text that isn't JSON, the deep line, a
  // good line with spaces around it, and the first 20 bytes of a line without a line feed. Only
  // the two good ones may come back.
  write_file(dir / "j", a + "\r\n" + "\n" + "not json\n" + deep + "  " + b + " \n" + b.substr(0, 20));
  auto records = read_records(io, dir / "j");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::get<Verified>(records[0]).rel, "a");
  EXPECT_EQ(std::get<Verified>(records[1]).rel, "b");
}

TEST(Journal, InvalidUtf8InsideATextStillReads) {
  TempDir dir;
  io::RealIo io;
  // 0xE9 opens a three-byte sequence in UTF-8, but a quotation mark follows it. Reading replaces
  // the byte with U+FFFD, the bytes EF BF BD checked below, and keeps the record.
  write_file(dir / "j", "{\"t\":\"failed\",\"dest\":0,\"rel\":\"caf\xE9\",\"reason\":\"r\"}\n");
  auto records = read_records(io, dir / "j");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::get<Failed>(records[0]).rel, "caf\xEF\xBF\xBD");
  // Writing one is refused, in our words.
  auto line = encode_line(Failed{0, "caf\xE9", "r"});
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error(), "a journal record holds text that isn't valid UTF-8 (incomplete UTF-8 string; last byte: 0xE9)");
}

// A write that broke off mid-line, followed by the next run's append: the new records must not
// be glued to the torn text, or the first of them would be lost on the following resume.
TEST(Journal, AnAppendAfterATornLineStartsOnALineOfItsOwn) {
  TempDir dir;
  io::RealIo io;
  Journal j(dir / "j");
  ASSERT_TRUE(j.append(io, std::vector<Record>{start_record()}));
  // The first 25 bytes of a line, without a line feed, stand for a write that was cut short.
  const std::string torn = encode_line(Verified{0, "DCIM/A.JPG", 5, "h", false})->substr(0, 25);
  write_file(j.path(), read_file(j.path()) + torn);
  const std::vector<Record> next = {Verified{1, "DCIM/A.JPG", 5, "h", false}, Done{"t"}};
  ASSERT_TRUE(j.append(io, next));
  auto records = read_records(io, j.path());
  // The start record from before the tear and both new ones; the torn text adds none.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], next[0]);
  EXPECT_EQ(records[2], next[1]);
  // The torn text stays on a line of its own, which reading skips.
  EXPECT_NE(read_file(j.path()).find(torn + "\n" + *encode_line(next[0]) + "\n"), std::string::npos);
}

TEST(Journal, AFailedAppendIsReported) {
  TempDir dir;
  io::RealIo real;
  testing::FaultIo io(real);
  // The fault is set on the directory, yet it strikes the append to the file "j" inside it.
  io.fail(testing::Op::append_sync, dir.path(), testing::enospc());
  auto r = Journal(dir / "j").append(io, std::vector<Record>{Done{"t"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "No space left on device (os error 28)");
  EXPECT_FALSE(Journal(dir / "j").append(io, std::vector<Record>{Failed{0, "\xFF", "r"}}));
}

// For a destination and path the latest verified record counts, and likewise the latest source
// hash per path and the latest stop and MHL file per destination. The start is the exception: the
// first stays, and the one with the id "other" is ignored.
TEST(Journal, ReplayKeepsTheFirstStartAndTheLatestOfEachKey) {
  Start second = start_record();
  second.id = "other";
  const std::vector<Record> records = {
      start_record(),
      Verified{0, "a", 1, "h1", false},
      Verified{1, "a", 1, "h1", true},
      second,
      Verified{0, "a", 2, "h2", false},
      Failed{0, "a", "later failure"},
      SourceVerified{"a", "s1"},
      SourceVerified{"a", "s2"},
      DestStopped{1, "first"},
      DestStopped{1, "second"},
      Mhl{0, "g1"},
      Mhl{0, "g2"},
      Done{"t"},
  };
  State s = replay(records);
  ASSERT_TRUE(s.start);
  EXPECT_EQ(s.start->id, "A001");
  EXPECT_EQ(s.verified.size(), 2u);
  // The second record for destination 0 replaced the hash and the size together. The failure that
  // follows it in the list doesn't take the entry away.
  EXPECT_EQ(s.verified.at({0, "a"}), (std::pair<std::string, std::uint64_t>{"h2", 2}));
  EXPECT_EQ(s.verified.at({1, "a"}), (std::pair<std::string, std::uint64_t>{"h1", 1}));
  EXPECT_EQ(s.source_verified.at("a"), "s2");
  EXPECT_EQ(s.stopped.at(1), "second");
  EXPECT_EQ(s.mhl.at(0), "g2");
}

// An MHL record covers what its own destination had verified before it. Mhl for 0 takes in {0,
// "a"}; Mhl for 1 takes in {1, "a"} and {1, "b"}. {0, "b"} and {0, "c"} come after the only one
// for destination 0, so they stay uncovered.
TEST(Journal, AnMhlRecordCoversTheVerifiedRecordsSinceTheLastOne) {
  const std::vector<Record> records = {
      Verified{0, "a", 1, "h", false}, Verified{1, "a", 1, "h", false}, Mhl{0, "g1"},
      Verified{0, "b", 1, "h", false}, Verified{1, "b", 1, "h", false}, Mhl{1, "g1"},
      Verified{0, "c", 1, "h", false},
  };
  auto covered = in_mhl(records);
  using P = std::pair<std::uint64_t, std::string>;
  EXPECT_EQ(covered, (std::set<P>{P{0, "a"}, P{1, "a"}, P{1, "b"}}));
}

}  // namespace
}  // namespace quenwick_offload::journal
