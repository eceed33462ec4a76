#include "quenwick_json/json.hpp"

#include <gtest/gtest.h>

namespace quenwick_json {
namespace {

struct Inner {
  std::uint64_t size = 0;
  std::optional<double> speed_mb_s;
};
QW_RECORD(Inner, size, speed_mb_s)

struct Outer {
  std::string id;
  bool full_verify = false;
  std::optional<std::string> comment;
  std::vector<Inner> files;
  std::string tool = "Quenwick";
};
QW_RECORD(Outer, id, full_verify, comment, files, tool)
QW_DEFAULTED(Outer, tool)

struct SnakeEntry {
  std::int64_t mtime_s = 0;
};
QW_RECORD_SNAKE(SnakeEntry, mtime_s)

TEST(Json, CamelCaseKeysInDeclarationOrder) {
  Outer o{"a", true, std::nullopt, {{12, 120.0}}, "T"};
  EXPECT_EQ(compact(write(o)),
            R"({"id":"a","fullVerify":true,"comment":null,"files":[{"size":12,"speedMbS":120.0}],"tool":"T"})");
  EXPECT_EQ(compact(write(SnakeEntry{-1})), R"({"mtime_s":-1})");
}

TEST(Json, PrettyFormKeepsEmptyListsOnTheKeyLine) {
  Outer o{"x/é\x1f", false, std::nullopt, {}, "Quenwick"};
  EXPECT_EQ(pretty(write(o)),
            "{\n  \"id\": \"x/é\\u001f\",\n  \"fullVerify\": false,\n  \"comment\": null,\n  \"files\": [],\n"
            "  \"tool\": \"Quenwick\"\n}");
}

TEST(Json, ReaderDefaultsOptionalsAndRequiredKeys) {
  auto r = from_text<Outer>(R"( {"id":"a","fullVerify":false,"files":[],"extra":{"x":1}} )" "\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tool, "Quenwick");
  EXPECT_FALSE(r->comment);

  auto missing = from_text<Outer>(R"({"fullVerify":false,"files":[]})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `id`");

  // null only for optional fields
  EXPECT_FALSE(from_text<Outer>(R"({"id":null,"fullVerify":false,"files":[]})"));
  EXPECT_TRUE(from_text<Outer>(R"({"id":"a","comment":null,"fullVerify":false,"files":[]})"));
}

TEST(Json, StrictDocuments) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"id":"a","id":"b","fullVerify":false,"files":[]})", false},  // duplicate key
      {R"({"id":"a","fullVerify":false,"files":[]} x)", false},          // trailing text
      {R"({"id":"a","fullVerify":false,"files":[{"size":1.0}]})", false},
      {R"({"id":"a","fullVerify":false,"files":[{"size":-1}]})", false},
      {R"({"id":"a","fullVerify":false,"files":[{"size":18446744073709551616}]})", false},
      {R"({"id":"a","fullVerify":false,"files":[{"size":18446744073709551615}]})", true},
      {R"({"id":"a","fullVerify":0,"files":[]})", false},
      {R"({"id":"a","fullVerify":false,"files":[{"size":1,"x":{"size":1,"size":2}}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(from_text<Outer>(c.text)), c.ok) << c.text;
}

struct LoadArgs {
  std::string name;
  std::optional<std::string> job_file;
};
QW_RECORD(LoadArgs, name, job_file)

TEST(Json, CommandArgumentTexts) {
  auto missing = read_args<LoadArgs>(Json::object(), "load_app_file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `name` for command `load_app_file`: command load_app_file missing required key name");

  auto wrong = read_args<LoadArgs>(Json{{"name", 5}}, "load_app_file");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `name` for command `load_app_file`: invalid type: integer `5`, expected a string");

  auto ok = read_args<LoadArgs>(Json{{"name", "a"}, {"jobFile", "/j"}, {"other", 1}}, "load_app_file");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->job_file, "/j");
}

}  // namespace
}  // namespace quenwick_json
