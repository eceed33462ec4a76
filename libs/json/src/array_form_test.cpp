/*
 * Checks that a record marked for it can be read from a JSON array, its values taken by position,
 * as well as from an object. The table pins the length bounds, 3 to 6 here, and the error that
 * each kind of bad element gives. The last test mixes both forms inside a larger record read as
 * command arguments, where the error also names the argument. Errors are compared whole, so a
 * change of wording in the codec fails here.
 */
#include "quenwick_json/array_form.hpp"

#include <gtest/gtest.h>

namespace quenwick_json {
namespace {

// Shaped like the write items: required values first, then optional and defaulted ones.
struct Item {
  std::string path;
  std::vector<std::string> keywords;
  std::optional<std::string> caption;
  std::optional<std::uint8_t> rating;
  std::vector<std::string> people_add;
  std::string tool = "Quenwick";
};
// The order of this list is the order of the array's values. The bound of 3 below takes in `path`,
// `keywords` and `caption`, so an absent caption needs its null in an array, while `rating` and
// what follows may be cut off.
QW_RECORD(Item, path, keywords, caption, rating, people_add, tool)
QW_DEFAULTED(Item, people_add, tool)
QW_ARRAY_FORM(Item, 3)

struct Call {
  std::vector<Item> items;
  std::optional<Item> first;
};
QW_RECORD(Call, items, first)

TEST(ArrayForm, ValuesInFieldOrderWithTrailingOnesDefaulted) {
  auto r = from_text<Item>(R"(["/a.jpg", ["fox"], null])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, "/a.jpg");
  EXPECT_EQ(r->keywords, std::vector<std::string>{"fox"});
  EXPECT_FALSE(r->caption);
  EXPECT_FALSE(r->rating);
  EXPECT_TRUE(r->people_add.empty());
  EXPECT_EQ(r->tool, "Quenwick");

  // With all 6 values given nothing falls back, so `tool` is "T" and not its default.
  auto full = from_text<Item>(R"(["/a.jpg", [], "Dawn", 5, ["Ann"], "T"])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->caption, "Dawn");
  EXPECT_EQ(full->rating, 5);
  EXPECT_EQ(full->people_add, std::vector<std::string>{"Ann"});
  EXPECT_EQ(full->tool, "T");

  // Written back, a record is always an object.
  EXPECT_EQ(compact(write(*r)),
            R"({"path":"/a.jpg","keywords":["fox"],"caption":null,"rating":null,"peopleAdd":[],"tool":"Quenwick"})");
}

TEST(ArrayForm, EachValueIsReadAsItsKeyWouldBe) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {R"([])", "invalid length 0, expected at least 3 elements"},
      {R"(["/a.jpg", []])", "invalid length 2, expected at least 3 elements"},
      {R"(["/a.jpg", [], null, 1, [], "T", 7])", "invalid length 7, expected at most 6 elements"},
      {R"([null, [], null])", "invalid type: null, expected a string"},
      {R"(["/a.jpg", [], null, 3.0])", "invalid type: floating point `3.0`, expected u8"},
      {R"(["/a.jpg", [], null, 256])", "invalid value: integer `256`, expected u8"},
      {R"(["/a.jpg", [], null, null, null])", "invalid type: null, expected a sequence"},  // defaulted, not optional
      {R"(["/a.jpg", [2024], null])", "invalid type: integer `2024`, expected a string"},
      {R"(["/a.jpg", [], null, 0])", nullptr},
      {R"("path")", "invalid type: string \"path\", expected a map or a sequence"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Item>(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      // The error may be asked for only when there is one, so a text wrongly accepted must stop
      // the test here.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(ArrayForm, BothFormsWhereverTheRecordAppears) {
  // The second item has an unknown key, which the object form skips; a surplus value in an array
  // is refused instead.
  auto r = read_args<Call>(parse(R"({"items":[["/a.jpg",[],null],{"path":"/b.jpg","keywords":["x"],"extra":1}],
                                     "first":["/c.jpg",[],"c"]})").value(),
                           "write_metadata_batch");
  ASSERT_TRUE(r) << r.error();
  // Both items must be there before they are indexed.
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].path, "/a.jpg");
  EXPECT_EQ(r->items[1].keywords, std::vector<std::string>{"x"});
  ASSERT_TRUE(r->first);
  EXPECT_EQ(r->first->caption, "c");

  // The object form keeps its own rules: a missing required key is still missing.
  auto missing = read_args<Call>(parse(R"({"items":[{"path":"/b.jpg"}]})").value(), "write_metadata_batch");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `items` for command `write_metadata_batch`: missing field `keywords`");
  // The prefix names the argument `items` but not which of its elements failed.
  auto bad = read_args<Call>(parse(R"({"items":[["/a.jpg",[]]]})").value(), "write_metadata_batch");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `items` for command `write_metadata_batch`: invalid length 2, expected at least 3 elements");
}

}  // namespace
}  // namespace quenwick_json
