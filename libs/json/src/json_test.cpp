/*
 * Exercises JSON from records to text and back, with the parser's limits and the wording of
 * errors. A text first passes the parser, which refuses duplicate keys, trailing text and too deep
 * nesting, then the record codec, which checks types, ranges and missing keys. A failure of either
 * comes out of `from_text` as one string. Tests of limits that concern no record call `parse`
 * directly, and those of command arguments call `read_args`, which adds the names of command and
 * argument to the reason.
 */
#include "quenwick_json/json.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quenwick_json {
namespace {

struct Inner {
  std::uint64_t size = 0;
  std::optional<double> speed_mb_s;
};
// Keys are the field names in camel case: `speed_mb_s` drops its underscores and raises the letter
// after each, giving `speedMbS`.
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
  // 120.0 must keep its ".0" in the text, so that a double doesn't look like an integer.
  Outer o{"a", true, std::nullopt, {{12, 120.0}}, "T"};
  EXPECT_EQ(compact(write(o)),
            R"({"id":"a","fullVerify":true,"comment":null,"files":[{"size":12,"speedMbS":120.0}],"tool":"T"})");
  EXPECT_EQ(compact(write(SnakeEntry{-1})), R"({"mtime_s":-1})");
}

TEST(Json, PrettyFormKeepsEmptyListsOnTheKeyLine) {
  // The "é" is written as its UTF-8 bytes and the slash as it is, but the control byte 0x1f must
  // be escaped.
  Outer o{"x/é\x1f", false, std::nullopt, {}, "Quenwick"};
  EXPECT_EQ(pretty(write(o)),
            "{\n  \"id\": \"x/é\\u001f\",\n  \"fullVerify\": false,\n  \"comment\": null,\n  \"files\": [],\n"
            "  \"tool\": \"Quenwick\"\n}");
}

TEST(Json, ReaderDefaultsOptionalsAndRequiredKeys) {
  // Blanks and a line break around the document don't count as trailing text.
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

// 18446744073709551615 is the largest 64-bit unsigned value and fits; one more becomes a
// floating-point number in the library and is refused. In the last case the duplicate sits inside
// a key the record doesn't know: it still fails, because duplicates are checked while parsing,
// before the codec skips anything.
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

std::string nested(int depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); }

TEST(Json, NestingIsBoundedBeforeAnythingIsBuilt) {
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    // Objects can't nest bare as arrays do, so theirs is built below with a key at each level.
    std::string at_bound = open == '[' ? nested(kMaxDepth, '[', ']') : "";
    if (open == '{') {
      // {"a":{"a":…{}…}}: one object per level
      for (int i = 0; i < kMaxDepth - 1; ++i) at_bound += R"({"a":)";
      // The 255 objects opened by the loop and this innermost one make 256, exactly the bound.
      at_bound += "{}" + std::string(kMaxDepth - 1, '}');
    }
    auto ok = parse(at_bound);
    ASSERT_TRUE(ok) << open << ": " << ok.error();
    Json copy = *ok;  // copying recurses once per level
    EXPECT_EQ(copy, *ok);

    // One array around it makes 257 levels; the parser refuses when a container is about to open
    // while 256 are open.
    const std::string past = "[" + at_bound + "]";
    auto refused = parse(past);
    ASSERT_FALSE(refused) << open;
    EXPECT_EQ(refused.error(), "arrays and objects are nested more than 256 deep");
    EXPECT_FALSE(parse(past, /*refuse_duplicates=*/false)) << "the bound holds without the key check too";
  }
  // What overflowed the stack: 50,000 levels inside an otherwise small document.
  auto deep = from_text<Outer>(R"({"id":"a","fullVerify":false,"files":[],"x":)" + nested(50'000, '[', ']') + "}");
  // `x` is unknown to the record, but the parser meets its depth before the codec could skip it.
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "arrays and objects are nested more than 256 deep");
}

TEST(Json, ManyKeysAreCheckedOncePerKey) {
  // 100,000 keys in one object: a check that compares each key with every earlier one takes
  // half a minute here; a set per open object takes a blink.
  std::string keys = "{";
  // The text is left open after a comma, so that each check below can end it with a key of its
  // own.
  for (int i = 0; i < 100'000; ++i) keys += fmt::format(R"("k{}":{},)", i, i);
  auto dup = parse(keys + R"("k99999":0})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `k99999`");
  auto ok = parse(keys + R"("last":0})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 100'001u);
  // The same key in two different objects is no duplicate.
  EXPECT_TRUE(parse(R"({"a":{"k":1},"b":{"k":2},"k":3})"));
  // Where duplicates are let through, the last value wins in the first one's place.
  auto last = parse(R"({"a":1,"b":2,"a":{"c":3}})", /*refuse_duplicates=*/false);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(compact(*last), R"({"a":{"c":3},"b":2})");
}

TEST(Json, ErrorsCarryNoLibraryPrefix) {
  // Each fails differently: a number beyond a double's range, a text that ends early, a broken
  // literal, a comma with no element after it.
  for (const char* bad : {"[1e999]", "{\"a\":", "nul", "[1,]"}) {
    auto r = parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
    EXPECT_FALSE(r.error().starts_with("[")) << r.error();
  }
  EXPECT_EQ(library_text("[json.exception.type_error.302] type must be string, but is null"),
            "type must be string, but is null");
  EXPECT_EQ(library_text("No space left on device"), "No space left on device");
}

TEST(Json, ErrorTextsEchoOnlyTheStartOfLongInput) {
  const std::string digits(5000, '1');
  auto number = parse(R"({"a":)" + digits + "}");
  ASSERT_FALSE(number);
  // Quoted input over 64 bytes is cut to 64 - 16 = 48 bytes, and its full length is given.
  EXPECT_EQ(number.error(), "number overflow parsing '" + digits.substr(0, 48) + "… (5000 bytes)'");

  const std::string key(100'000, 'k');
  auto twice = parse(R"({")" + key + R"(":1,")" + key + R"(":2})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `" + key.substr(0, 48) + "… (100000 bytes)`");

  // A cut never splits a character: here the 49th byte is the second of "é".
  const std::string text = std::string(46, 'x') + "é" + std::string(100, 'y');
  // The opening quotation mark counts as a byte: it and 46 x's fill bytes 0 to 46, "é" takes 47
  // and 48. The cut at 48 falls inside it and steps back to 47. The total is 1 + 46 + 2 + 100 + 1
  // = 150.
  EXPECT_EQ(describe(Json(text)), "string \"" + std::string(46, 'x') + "… (150 bytes)");
  EXPECT_EQ(describe(Json("short")), "string \"short\"");
}

struct LoadArgs {
  std::string name;
  std::optional<std::string> job_file;
};
QW_RECORD(LoadArgs, name, job_file)

TEST(Json, CommandArgumentTexts) {
  auto missing = read_args<LoadArgs>(Json::object(), "load_app_file");
  ASSERT_FALSE(missing);
  // A missing argument gets this command wording; a key missing inside an argument's own value
  // reads "missing field" instead.
  EXPECT_EQ(missing.error(), "invalid args `name` for command `load_app_file`: command load_app_file missing required key name");

  // The library turns a braced list of pairs that start with a string into an object, here
  // {"name":5}.
  auto wrong = read_args<LoadArgs>(Json{{"name", 5}}, "load_app_file");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `name` for command `load_app_file`: invalid type: integer `5`, expected a string");

  auto ok = read_args<LoadArgs>(Json{{"name", "a"}, {"jobFile", "/j"}, {"other", 1}}, "load_app_file");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->job_file, "/j");
}

}  // namespace
}  // namespace quenwick_json
