// The record helpers that spare codecs their hand-written keys: tagged variants and omitted
// optionals.
#include <gtest/gtest.h>

#include "quenwick_json/json.hpp"

namespace quenwick_json {
namespace {

// `id` and `dests` must be present when read, even if the list is empty; `comment` may be missing.
struct Start {
  std::string id;
  std::vector<std::string> dests;
  std::optional<std::string> comment;
};
QW_RECORD(Start, id, dests, comment)
QW_OMITTED(Start, comment)

struct Failed {
  std::optional<std::uint32_t> dest;  // null: the card
  std::string rel_path;
};
QW_RECORD(Failed, dest, rel_path)

struct Done {};

using Event = std::variant<Start, Failed, Done>;
// Tags and alternatives are paired by position: "start" with Start, "failed" with Failed, "done"
// with Done. Reordering one list without the other would pair documents with the wrong type.
QW_TAGGED(Event, "t", "start", "failed", "done")

TEST(TaggedVariant, TagFirstThenTheAlternativesFields) {
  struct Case {
    Event event;
    const char* text;
  } cases[] = {
      {Start{"A001", {"/a", "/b"}, std::nullopt}, R"({"t":"start","id":"A001","dests":["/a","/b"]})"},
      {Start{"A001", {}, "Day 1"}, R"({"t":"start","id":"A001","dests":[],"comment":"Day 1"})"},
      {Failed{std::nullopt, "DCIM/x"}, R"({"t":"failed","dest":null,"relPath":"DCIM/x"})"},
      {Failed{2, "DCIM/x"}, R"({"t":"failed","dest":2,"relPath":"DCIM/x"})"},
      {Done{}, R"({"t":"done"})"},
  };
  for (const auto& c : cases) {
    // Each case goes to text, back to a value and to text once more, so a field lost in reading
    // shows up in the second text.
    EXPECT_EQ(compact(write(c.event)), c.text);
    auto back = from_text<Event>(c.text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(compact(write(*back)), c.text);
    EXPECT_EQ(back->index(), c.event.index());
  }
  // The tag may stand anywhere when read; unknown keys are skipped as in any record.
  auto moved = from_text<Event>(R"({"dest":1,"relPath":"r","extra":true,"t":"failed"})");
  ASSERT_TRUE(moved);
  EXPECT_EQ(std::get<Failed>(*moved).dest, 1u);
}

// -1 for `dest` is an integer but out of range, hence "invalid value"; a number for `t` is of the
// wrong type altogether, hence "invalid type".
TEST(TaggedVariant, BadTagsAndFieldsAreNamed) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"id":"A"})", "missing field `t`"},
      {R"({"t":3})", "invalid type: integer `3`, expected a string"},
      {R"({"t":"begin"})", "unknown variant `begin`, expected one of `start`, `failed`, `done`"},
      {R"({"t":"start","dests":[]})", "missing field `id`"},
      {R"({"t":"failed","dest":-1,"relPath":"r"})", "invalid value: integer `-1`, expected u32"},
      {R"(["start"])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    // The tree is read directly so that the error's `reason` can be compared by itself.
    // Dereferencing the parse result needs every text in the table to be valid JSON.
    auto r = read<Event>(*parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().reason, c.reason) << c.text;
  }
}

TEST(Omitted, OnlyTheNamedOptionalsAreLeftOut) {
  // `dest` is not named: an empty one is still written as null.
  EXPECT_EQ(compact(write(Failed{std::nullopt, "x"})), R"({"dest":null,"relPath":"x"})");
  // `dests` isn't named either, so its empty list is written as [] while `comment` goes.
  EXPECT_EQ(compact(write(Start{"A", {}, std::nullopt})), R"({"id":"A","dests":[]})");
  // Absent or null, an optional reads as empty.
  EXPECT_FALSE(from_text<Start>(R"({"id":"A","dests":[]})")->comment);
  EXPECT_FALSE(from_text<Start>(R"({"id":"A","dests":[],"comment":null})")->comment);
}

struct Resume {
  std::string id;
  std::vector<std::string> volumes;  // left out when empty; older documents lack it
};
// The two marks below depend on each other: one leaves the empty list out on writing, the other
// lets the reader accept its absence. Without the second, the {"id":"A"} written here could not be
// read back, as a list is otherwise a required field.
QW_RECORD(Resume, id, volumes)
QW_OMITTED(Resume, volumes)
QW_DEFAULTED(Resume, volumes)

TEST(Omitted, ANamedEmptyListIsLeftOutAndReadsBackEmpty) {
  EXPECT_EQ(compact(write(Resume{"A", {}})), R"({"id":"A"})");
  // What counts is whether the list is empty, not its elements: an empty string in it is still
  // written.
  EXPECT_EQ(compact(write(Resume{"A", {"uuid:1", ""}})), R"({"id":"A","volumes":["uuid:1",""]})");
  auto back = from_text<Resume>(R"({"id":"A"})");
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->volumes.empty());
  // The default stands in for a missing key only; an explicit null is not a list and is refused.
  EXPECT_FALSE(from_text<Resume>(R"({"id":"A","volumes":null})"));
}

TEST(Tuples, AnArrayOfExactlyItsValuesInOrder) {
  using Point = std::tuple<std::string, double, double>;
  const std::vector<Point> track{{"2023:05:06 12:34:56", 22.5, -113.25}};
  EXPECT_EQ(compact(write(track)), R"([["2023:05:06 12:34:56",22.5,-113.25]])");
  EXPECT_EQ(compact(write(std::optional<std::pair<double, double>>({51.5, -0.25}))), "[51.5,-0.25]");
  // The integer 1 is accepted where a double is expected; the string "2" further down is not.
  auto back = from_text<std::vector<Point>>(R"([["t",1,2.5]])");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::get<0>(back->front()), "t");
  EXPECT_EQ(std::get<2>(back->front()), 2.5);
  using LatLon = std::pair<double, double>;
  // A pair has one permitted length, so the message carries neither "at least" nor "at most".
  EXPECT_EQ(from_text<LatLon>("[1]").error(), "invalid length 1, expected 2 elements");
  EXPECT_FALSE(from_text<LatLon>(R"([1,"2"])"));
  EXPECT_FALSE(from_text<Point>(R"({"t":1})"));
}

}  // namespace
}  // namespace quenwick_json
