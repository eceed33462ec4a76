// The records folder's saves and loads, the record codecs' exact texts, ids as file names and
// the host name rule.
#include "offload_cmd/store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "offload_cmd/records.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::names_in;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

TEST(WriteJson, CreatesTheFoldersAndReplacesTheTargetLeavingNoTemporaryFile) {
  // The folders "a/b/offloads" don't exist yet, so the first save has to create them before it can
  // write.
  TempDir dir;
  const fs::path target = dir / "a/b/offloads/queue.json";
  ASSERT_TRUE(write_json(target, std::vector<std::string>{"x"}));
  // The second save finds the target in place and must replace it rather than fail. An empty list
  // comes out as "[]" even in the pretty form.
  ASSERT_TRUE(write_json(target, std::vector<std::string>{}));
  EXPECT_EQ(read_file(target), "[]");
  // A temporary file left behind would show up here as a second name.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"queue.json"});
  // "/" has no file name to save under, so the error is the bare text, without a path or a system
  // message.
  EXPECT_EQ(write_json("/", 1).error(), "Bad path");
}

TEST(WriteJson, AFailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "index.json";
  fs::create_directories(target / "inside");  // a folder that a rename can't replace
  // The target is a folder with something in it, so the new text can be written but not put in its
  // place.
  auto r = write_json(target, 5);
  ASSERT_FALSE(r);
  // The system's own message follows the colon and can vary, so only the start is compared.
  EXPECT_TRUE(r.error().starts_with("Couldn't save " + target.string() + ": ")) << r.error();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"index.json"});
}

TEST(ReadJson, MissingEmptyTruncatedAndIncompleteFilesReadAsNothing) {
  TempDir dir;
  EXPECT_FALSE(read_json<std::vector<int>>(dir / "missing.json"));
  // An empty file does read, as an empty text; it is the parse that fails.
  write_file(dir / "empty.json", "");
  EXPECT_FALSE(read_json<std::vector<int>>(dir / "empty.json"));
  // Cut off after two good numbers: the result is nothing, not a list of the part that could be
  // read.
  write_file(dir / "cut.json", "[1, 2");
  EXPECT_FALSE(read_json<std::vector<int>>(dir / "cut.json"));
  // This is well-formed JSON, so the refusal comes from the record's codec, which misses required
  // fields.
  write_file(dir / "plan.json", R"({"args": {}})");
  EXPECT_FALSE(read_json<SavedPlan>(dir / "plan.json"));
  write_file(dir / "ok.json", "[1,2]");
  EXPECT_EQ(*read_json<std::vector<int>>(dir / "ok.json"), (std::vector<int>{1, 2}));
}

TEST(ReadJsonForSave, ADamagedFileIsKeptAsideNeverLost) {
  TempDir dir;
  const fs::path index = dir / "index.json";
  // Two layers: the outer value says that saving may go on, the inner nothing says that there is
  // no earlier record.
  EXPECT_EQ(*read_json_for_save<std::vector<int>>(index), std::nullopt);  // missing: nothing, nothing moved
  write_file(index, "[1,");
  auto r = read_json_for_save<std::vector<int>>(index);
  ASSERT_TRUE(r) << r.error();
  // Damaged and moved aside gives the same answer as missing, so the caller starts a fresh record.
  EXPECT_FALSE(r->has_value());
  auto names = names_in(dir.path());
  // One name in all: the file was renamed, not copied, and "index.json" is free for the save.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("index.json.damaged-")) << names[0];
  EXPECT_EQ(read_file(dir / names[0]), "[1,");
  // A second damaged file in the same second doesn't replace the first one kept.
  write_file(index, "[2,");
  // The name aside holds the time, so two moves close together need different names; both files
  // must still be there.
  ASSERT_TRUE(read_json_for_save<std::vector<int>>(index));
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

// The closing brace is left out on purpose, so that a test can append further fields before
// closing the object.
const char* kArgs = R"({"source":"/media/ann/A001","dests":["/media/ann/M/R1"],"rollPath":"R1",)"
                    R"("fingerprint":"fp1:00","algorithm":"xxh64","fullVerify":true)";

TEST(StartArgs, ReadingTextsAndWrittenForm) {
  // A field that the record doesn't know is accepted and dropped: "extra" is absent from the
  // written form below.
  auto ok = quenwick_json::from_text<StartArgs>(std::string(kArgs) + R"(,"extra":1})");
  ASSERT_TRUE(ok) << ok.error();
  // Unset optional fields are written as null, but an unset branding is left out altogether.
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(*ok)),
            std::string(kArgs) + R"(,"minCopies":null,"comment":null,"cardLabel":null,"evidence":null})");

  // Empty values count as present, so the only field reported is the absent one.
  auto missing = quenwick_json::from_text<StartArgs>(R"({"source":"/a","dests":[],"rollPath":"","fingerprint":"",)"
                                                     R"("algorithm":"md5"})");
  EXPECT_EQ(missing.error(), "missing field `fullVerify`");
  // A repeated field is refused instead of letting the last one win.
  auto twice = quenwick_json::from_text<StartArgs>(std::string(kArgs) + R"(,"comment":"a","comment":"b"})");
  EXPECT_NE(twice.error().find("duplicate field `comment`"), std::string::npos) << twice.error();
  // An array where an object belongs: the reason names the struct that was expected.
  auto wrong = quenwick_json::read<StartArgs>(quenwick_json::Json::array());
  EXPECT_NE(wrong.error().reason.find("struct StartArgs"), std::string::npos) << wrong.error().reason;

  StartArgs with;
  // Evidence writes only the fields that are set, unlike the branding below, which writes its
  // empty company and null logo.
  with.evidence = CardEvidence{};
  with.evidence->camera_serial = "K1";
  with.branding = ReportBranding{};
  auto j = quenwick_json::write(with);
  EXPECT_EQ(quenwick_json::compact(j["evidence"]), R"({"cameraSerial":"K1"})");
  EXPECT_EQ(quenwick_json::compact(j["branding"]), R"({"company":"","logo":null})");
  // A missing company reads as the empty text, not as an error.
  EXPECT_EQ(quenwick_json::from_text<ReportBranding>(R"({"logo":null})")->company, "");
}

TEST(RecordPath, OnlyIdsThatCanBeOneFileName) {
  const fs::path folder = "/records";
  EXPECT_EQ(*record_path(folder, "65f0a1b2-0011aabb", ".plan.json"), "/records/65f0a1b2-0011aabb.plan.json");
  // The length 3 keeps the NUL inside the id; without it the string would end at "a", which is a
  // good id.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("a\\b"), std::string("a\0b", 3), std::string("a\nb"), std::string("a\x7f")})
    EXPECT_FALSE(record_path(folder, bad, ".plan.json")) << bad;
}

TEST(HostName, TrailingLocalEndingsGoAndAFailureHasAName) {
  using namespace std::string_view_literals;
  // The sv literals keep the written NUL in the view, as the system's buffer would hold it.
  // Without a NUL the name counts as cut off and gives "Computer". The ending is matched by exact
  // case, and ".local" alone leaves an empty name, not "Computer".
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {"studio.local\0"sv, "studio"},       {"studio.local.local\0"sv, "studio"},
      {"studio.LOCAL\0"sv, "studio.LOCAL"}, {".local\0"sv, ""},
      {"\0"sv, "Computer"},                 {"no-terminator"sv, "Computer"},
      {std::nullopt, "Computer"},           {"caf\xC3\0"sv, "caf\xEF\xBF\xBD"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(host_name_from(raw), want) << want;
  // The real name differs between computers, so only the rule about its ending can be checked.
  EXPECT_FALSE(host_name().ends_with(".local"));
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
