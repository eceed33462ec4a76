// The streaming writer against the tree's own dump: the same bytes, in both forms, for every
// kind of value a codec gives, and for the texts that are hard to write.
#include "quenwick_json/writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "quenwick_json/array_form.hpp"
#include "quenwick_json/omit_absent.hpp"

namespace quenwick_json::test {
namespace {

struct Inner {
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<double> speeds;
};
QW_RECORD(Inner, name, count, speeds)

// A value whose codec only builds a tree.
struct Celsius {
  double degrees = 0;
};

}  // namespace
}  // namespace quenwick_json::test

template <>
struct quenwick_json::Codec<quenwick_json::test::Celsius> {
  static Decoded<quenwick_json::test::Celsius> read(const Json&) { return quenwick_json::test::Celsius{}; }
  static Json write(const quenwick_json::test::Celsius& c) { return Json{{"degrees", c.degrees}, {"unit", "°C"}}; }
};

namespace quenwick_json::test {
namespace {

struct Outer {
  std::int64_t id = 0;
  bool ok = false;
  std::vector<Inner> items;
  std::map<std::string, Inner> by_name;
  std::optional<Inner> one;
  std::optional<std::string> comment;
  std::vector<std::string> tags;
  Json extra;
  float ratio = 0;
  std::uint8_t small = 0;
  std::int16_t negative = 0;
  Celsius outside;
};
QW_RECORD(Outer, id, ok, items, by_name, one, comment, tags, extra, ratio, small, negative, outside)
QW_OMITTED(Outer, comment, tags)

struct Sparse {
  std::string device;
  std::optional<std::string> error;
  std::vector<int> list;
};
QW_RECORD(Sparse, device, error, list)
QW_OMIT_ABSENT(Sparse)

struct Pair {
  std::string path;
  std::optional<std::string> captured;
};
QW_RECORD(Pair, path, captured)
QW_ARRAY_FORM(Pair, 1)

struct Begin {
  std::string id;
  std::vector<Pair> pairs;
};
QW_RECORD(Begin, id, pairs)
struct End {};
// A field named as the tag, and two fields of one key: the tree's last assignment wins there.
struct Clash {
  std::string t;
  std::int32_t n = 0;
};
QW_RECORD_SNAKE(Clash, t, n)
struct Twice {
  std::string a_b;
  std::string aB;
};
QW_RECORD(Twice, a_b, aB)
using Event = std::variant<Begin, End, Clash, Twice, Sparse>;
QW_TAGGED(Event, "t", "begin", "end", "clash", "twice", "sparse")

const std::string kAwkward = "\"q\" back\\slash \b\f\n\r\t \x01\x1f \x7f é 日本 🎞 /";
const std::vector<std::string> kNotUtf8 = {"caf\xE9", "\xC3(", "\xFF\xFE", "over\xC0\xAFlong", "half \xED\xA0\x80",
                                           "\xF4\x90\x80\x80 high", "\xE2\x82"};

Json deep(int levels) {
  Json v = Json::array({1, Json::object()});
  for (int i = 0; i < levels; ++i) v = Json{{"level", i}, {"inside", v}, {"list", Json::array({v.size(), "x"})}};
  return v;
}

std::vector<Outer> outers() {
  Outer full;
  full.id = std::numeric_limits<std::int64_t>::min();
  full.ok = true;
  full.items = {Inner{kAwkward, 7, {0.0, -0.0, 1.0, 0.1, 1e20, 1e-7, 120.0, 87.3, std::nan(""),
                                    std::numeric_limits<double>::infinity()}},
                Inner{"", std::nullopt, {}}};
  full.by_name = {{kAwkward, Inner{"a", 0, {2.5}}}, {"b", Inner{}}};
  for (const auto& bad : kNotUtf8) full.items.push_back(Inner{bad, std::numeric_limits<std::uint32_t>::max(), {}});
  full.by_name.emplace(kNotUtf8[1], Inner{kNotUtf8[0], 1, {}});
  full.one = Inner{"one", 1, {3.0}};
  full.comment = "note";
  full.tags = {"x", kAwkward, ""};
  full.extra = Json{{"nested", deep(12)},
                    {"empty", Json::object()},
                    {"none", Json::array()},
                    {"bytes", Json::binary({1, 2, 255})},
                    {"typed", Json::binary({}, 7)},
                    {"max", std::numeric_limits<std::uint64_t>::max()},
                    {"text", kNotUtf8[2]}};
  full.ratio = 0.3f;
  full.small = 255;
  full.negative = -32768;
  full.outside = Celsius{-12.5};

  Outer bare;  // empty lists and maps, absent optionals, a null tree
  return {full, bare};
}

std::vector<Event> events() {
  return {Begin{"A", {Pair{"p", std::nullopt}, Pair{kAwkward, "2024"}}},
          Begin{"B", {}},
          End{},
          Clash{"not the tag", 3},
          Twice{"first", "second"},
          Sparse{"Pixel", std::nullopt, {}},
          Sparse{kNotUtf8[0], "no", {1, -2}}};
}

template <class T>
void expect_tree_bytes(const T& v) {
  const Json tree = write(v);
  EXPECT_EQ(text_of(v), compact(tree));
  EXPECT_EQ(text_of(v, Form::pretty), pretty(tree));
}

TEST(Writer, GivesTheTreesBytesInBothForms) {
  for (const auto& o : outers()) expect_tree_bytes(o);
  for (const auto& e : events()) expect_tree_bytes(e);
  expect_tree_bytes(events());
  expect_tree_bytes(outers());
  expect_tree_bytes(std::vector<std::vector<int>>{{}, {1}, {}});
  expect_tree_bytes(std::optional<Sparse>{});
  expect_tree_bytes(kAwkward);
  expect_tree_bytes(kNotUtf8);
  expect_tree_bytes(deep(40));
  expect_tree_bytes(Json(Json::value_t::discarded));
  expect_tree_bytes(Json::binary({9}));
}

// Written out in blocks, the same text; each block but the last holds at least the block size,
// so the sink is called a few times, never once per value.
TEST(Writer, StreamsTheSameTextInBlocks) {
  const std::vector<Outer> value = outers();
  for (const Form form : {Form::compact, Form::pretty}) {
    std::vector<std::string> blocks;
    write_streamed(value, form, 256, [&](std::string_view block) { blocks.emplace_back(block); });
    std::string whole;
    for (const auto& b : blocks) whole += b;
    EXPECT_EQ(whole, text_of(value, form));
    ASSERT_GT(blocks.size(), 2u);
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_GE(blocks[i].size(), 256u);
    EXPECT_FALSE(blocks.back().empty());
  }
}

// Text that isn't UTF-8 can be refused instead of changed: the writer then says why, as the
// library's strict dump of the tree would.
TEST(Writer, RefusesTextThatIsntUtf8InTheLibrarysWords) {
  auto strict_text = [](const Json& tree) -> std::optional<std::string> {
    try {
      (void)tree.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
      return library_text(e.what());
    }
    return std::nullopt;
  };
  for (const auto& e : events()) {
    std::string out;
    Writer w(out, Form::compact, BadText::refuse);
    put(w, e);
    EXPECT_EQ(w.refused(), strict_text(write(e)));
    if (!w.refused()) {
      EXPECT_EQ(out, compact(write(e)));
    }
  }
  std::string out;
  Writer w(out, Form::compact, BadText::refuse);
  put(w, kNotUtf8);
  EXPECT_EQ(w.refused(), "incomplete UTF-8 string; last byte: 0xE9");
}

}  // namespace
}  // namespace quenwick_json::test
