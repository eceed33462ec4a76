// The development service on DNGs made by the tests and opened by the real LibRaw: its replies
// line by line, the cache of three, the white balance of a spot, renders and exports, and
// damaged files.
#include "developer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "quenwick_image/image.hpp"
#include "raw_fixtures.hpp"
#include "temp_dir.hpp"

namespace quenwick_vision::develop {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;
using quenwick_rawdecode::testing::cfa_dng;
using quenwick_rawdecode::testing::Dng;

// XYZ to linear sRGB: a camera that sees in sRGB's own primaries.
constexpr std::array<double, 9> kSrgbCamera{3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                            0.0415560, 0.0556434,  -0.2040259, 1.0572252};

// Drives a real Developer through its request loop. The same one serves a whole test, so files
// stay open in its cache from one exchange to the next.
class Develop : public ::testing::Test {
 protected:
  // Every line through the service, and each reply line parsed.
  std::vector<Json> exchange(const std::vector<std::string>& lines) {
    // All requests are written beforehand; the end of this file is what makes run return.
    std::FILE* in = std::tmpfile();
    for (const auto& line : lines) std::fprintf(in, "%s\n", line.c_str());
    std::rewind(in);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    developer_.run(in, out);
    std::fclose(in);
    // The stream has to be closed before text and size are read, as they are only brought up to
    // date by a flush or a close.
    std::fclose(out);
    std::vector<Json> replies;
    std::string_view rest(text, size);
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      EXPECT_NE(end, std::string_view::npos) << "every reply ends its line";
      replies.push_back(Json::parse(rest.substr(0, end)));
      // Without a line feed the rest is dropped whole, so the loop ends after the recorded
      // failure.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    // open_memstream leaves the buffer to the caller. `rest` looks into it, so it is freed only
    // once the replies are parsed.
    std::free(text);
    // The tests index the replies by the position of their requests, which relies on this.
    EXPECT_EQ(replies.size(), lines.size()) << "one reply a line";
    return replies;
  }
  Json one(const Json& request) { return exchange({request.dump()}).at(0); }
  // Using a name again overwrites the DNG, which is how a test changes a file that the service has
  // open.
  std::string dng(const std::string& name, const Dng& d = {}) {
    write_file(dir_ / name, cfa_dng(d));
    return (dir_ / name).string();
  }
  // The decoded pixels of a JPEG the service wrote.
  static quenwick_image::Picture pixels(const std::string& path) {
    // A JPEG that can't be decoded records a failure and gives an empty picture.
    auto p = quenwick_image::decode(quenwick_image::Format::jpeg, read_file(path));
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? *p : quenwick_image::Picture{};
  }

  quenwick_base::testing::TempDir dir_{"develop"};
  // The engine comes before the developer that refers to it: members are made in this order and
  // destroyed in reverse.
  std::unique_ptr<RawEngine> engine_ = libraw_engine();
  Developer developer_{*engine_};
};

TEST_F(Develop, AnswersEveryLineInOrderWithItsIdAndTheFixedTexts) {
  const std::string a = dng("a.dng", {.width = 96, .height = 64, .orientation = 6});
  // Known contents, so that the check further down shows the refused export left the file alone.
  write_file(dir_ / "there.jpg", "keep me");
  const std::string there = (dir_ / "there.jpg").string();
  // Requests that must fail, compared as whole replies, so an id that wasn't sent may not turn up
  // either. They cover lines that aren't objects, a path missing or of the wrong type, an
  // operation missing or in the wrong case, a file that can't be opened, and outputs that are
  // missing or taken.
  struct Case {
    std::string line;
    Json reply;  // for failures, the whole reply
  } cases[] = {
      {"", {{"ok", false}, {"error", "Unreadable request."}}},
      {"not json", {{"ok", false}, {"error", "Unreadable request."}}},
      {"[1,2]", {{"ok", false}, {"error", "Unreadable request."}}},
      {R"({"id":7})", {{"ok", false}, {"error", "No file given."}, {"id", 7}}},
      {R"({"op":"probe","path":3,"id":"x"})", {{"ok", false}, {"error", "No file given."}, {"id", "x"}}},
      {Json{{"path", a}}.dump(), {{"ok", false}, {"error", "Unknown request ."}}},
      {Json{{"op", "Probe"}, {"path", a}, {"id", nullptr}}.dump(), {{"ok", false}, {"error", "Unknown request Probe."}, {"id", nullptr}}},
      {Json{{"op", "probe"}, {"path", (dir_ / "none.dng").string()}}.dump(), {{"ok", false}, {"error", kUnsupported}}},
      {Json{{"op", "render"}, {"path", a}, {"out", 5}}.dump(), {{"ok", false}, {"error", "No output path."}}},
      {Json{{"op", "export"}, {"path", a}, {"out", there}}.dump(), {{"ok", false}, {"error", "A file is already there: " + there + "."}}},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  // A good probe comes last, to show that the failures before it did no harm. Its id is an array,
  // which has to come back as it was.
  lines.push_back(Json{{"op", "probe"}, {"path", a}, {"id", {1, 2}}}.dump());
  const auto replies = exchange(lines);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(replies[i], cases[i].reply) << cases[i].line;
  EXPECT_EQ(read_file(there), "keep me");

  const Json& probe = replies.back();
  EXPECT_EQ(probe["ok"], true);
  EXPECT_EQ(probe["id"], Json({1, 2}));
  // The picture is stored as 96 × 64 and turned by its orientation, so width and height change
  // places.
  EXPECT_EQ(probe["w"], 64) << "upright: the flip of Orientation 6 applied";
  EXPECT_EQ(probe["h"], 96);
  EXPECT_EQ(probe["nr"], true);
  EXPECT_EQ(probe["sharp"], false);
  EXPECT_TRUE(probe["temp"].is_number() && probe["tint"].is_number());
}

TEST_F(Develop, KeepsTheThreeFilesUsedLastAndTheirAsShotWhiteBalance) {
  // Little blue in the neutral means warm light; little red, in the other, means cool light and a
  // higher temperature. That difference tells a file opened anew from one kept open.
  const Dng warm{.as_shot_neutral = {1, 1, 0.6}, .color_matrix = kSrgbCamera};
  const Dng cool{.as_shot_neutral = {0.7, 1, 1}, .color_matrix = kSrgbCamera};
  std::map<std::string, std::string> path;
  for (const char* name : {"A", "B", "C", "D"}) path[name] = dng(std::string(name) + ".dng", warm);
  auto probe = [&](const std::string& name) { return Json{{"op", "probe"}, {"path", path[name]}}.dump(); };
  // After A, B, C and A again the order is B, C, A, so opening D closes B and leaves C, A, D.
  const auto first = exchange({probe("A"), probe("B"), probe("C"), probe("A"), probe("D")});
  const double warm_temp = first[0]["temp"];
  for (const auto& r : first) EXPECT_EQ(r["temp"], warm_temp);
  // The files change on disk: only one that had to be opened again shows it.
  for (const char* name : {"A", "B"}) dng(std::string(name) + ".dng", cool);
  // B is opened again and pushes out C; A is still there and answers with the balance it had at
  // first, although its file has changed.
  const auto later = exchange({probe("B"), probe("A")});
  EXPECT_GT(later[0]["temp"].get<double>(), warm_temp + 500) << "B was dropped for D and opened anew";
  EXPECT_EQ(later[1]["temp"], warm_temp) << "A was used after B and C, so it stayed open";
}

// A picture whose left half is a grey under a cast of red and a lack of blue, and whose right
// half is a plain grey of the camera.
Dng two_greys() {
  // On the left the samples are 14000, 20000 and 10000 for red, green and blue; on the right all
  // three are 20000.
  return Dng{.width = 64, .height = 32, .as_shot_neutral = {1, 1, 1}, .color_matrix = kSrgbCamera,
             .sample = [](std::uint32_t x, std::uint32_t, int colour) -> std::uint16_t {
               const double cast[3] = {0.7, 1, 0.5};
               return static_cast<std::uint16_t>(20000 * (x < 32 ? cast[colour] : 1));
             }};
}

TEST_F(Develop, TheWhiteBalanceOfASpotMakesItGreyAndProbeKeepsTheAsShotOne) {
  const std::string raw = dng("greys.dng", two_greys());
  const std::string out = (dir_ / "neutral.jpg").string();
  // x 0.25 is the middle of the left half. In a half-size picture 32 pixels wide it falls on
  // column 8, and with a radius of 1 the square stays well inside the 16 columns under the cast.
  // The last request lies outside the picture on both axes.
  const auto replies = exchange({Json{{"op", "probe"}, {"path", raw}}.dump(),
                                 Json{{"op", "neutral"}, {"path", raw}, {"x", 0.25}, {"y", 0.5}}.dump(),
                                 Json{{"op", "probe"}, {"path", raw}}.dump(),
                                 Json{{"op", "neutral"}, {"path", raw}, {"x", -3}, {"y", 7}}.dump()});
  ASSERT_EQ(replies[1]["ok"], true) << replies[1];
  EXPECT_NE(replies[1]["temp"], replies[0]["temp"]);
  EXPECT_EQ(replies[2], replies[0]) << "probe after neutral: still as shot";
  EXPECT_EQ(replies[3]["ok"], true) << "a spot outside the picture is held to its edge";

  // The balance found for the spot is used for a render, so the test checks the pixels and not
  // just the numbers.
  const Json wb = {{"temp", replies[1]["temp"]}, {"tint", replies[1]["tint"]}};
  const Json rendered = one({{"op", "render"}, {"path", raw}, {"out", out}, {"params", wb}, {"maxPx", 64}});
  ASSERT_EQ(rendered["ok"], true) << rendered;
  const auto p = pixels(out);
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return int(p.rgb[(std::size_t(y) * p.width + x) * 3 + c]); };
  // Column 12 lies in the left half and column 52 in the right. The tolerance of 3 leaves room for
  // rounding and the JPEG's own losses.
  EXPECT_NEAR(at(12, 16, 0), at(12, 16, 1), 3) << "the picked grey is grey";
  EXPECT_NEAR(at(12, 16, 2), at(12, 16, 1), 3);
  // Correcting the left half raises blue and lowers red in relation to it, so the grey that was
  // neutral before turns blue.
  EXPECT_GT(at(52, 16, 2) - at(52, 16, 0), 20) << "the other grey now leans to blue";
}

TEST_F(Develop, RendersNeverEnlargeAndTakeDraftOnlyAsTrue) {
  const std::string raw = dng("a.dng", {.width = 96, .height = 64, .orientation = 6});
  auto render = [&](const std::string& name, Json extra) {
    Json r = {{"op", "render"}, {"path", raw}, {"out", (dir_ / name).string()}};
    // Adds the extra fields to the request that all the renders share.
    r.update(extra);
    return r.dump();
  };
  const auto replies = exchange({render("big.jpg", {{"maxPx", 10000}}), render("zero.jpg", {{"maxPx", 0}}),
                                 render("small.jpg", {{"maxPx", 80}}), render("text.jpg", {{"maxPx", 80}, {"draft", "yes"}}),
                                 render("draft.jpg", {{"maxPx", 80}, {"draft", true}}),
                                 render("none.jpg", {{"params", {{"crop", {{"x", 1}, {"w", 0.5}}}}}})});
  // Upright the picture is 64 × 96. A maxPx of 10000 would enlarge it and 0 falls back to the
  // default of 2560, so both stay at full size; 80 gives a scale of 80/96, and 64 becomes 53.3, so
  // 53. The sixth request has no size here because it must fail.
  const std::pair<int, int> sizes[] = {{64, 96}, {64, 96}, {53, 80}, {53, 80}, {53, 80}};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    ASSERT_EQ(replies[i]["ok"], true) << replies[i];
    EXPECT_EQ(replies[i]["w"], sizes[i].first) << i;
    EXPECT_EQ(replies[i]["h"], sizes[i].second) << i;
    // The JPEG itself is measured too, not only the size the reply claims.
    const auto p = pixels(replies[i]["out"]);
    EXPECT_EQ(std::pair(int(p.width), int(p.height)), sizes[i]) << i;
  }
  // Comparing the bytes also relies on equal requests giving equal files.
  EXPECT_EQ(read_file(dir_ / "text.jpg"), read_file(dir_ / "small.jpg")) << "a draft given as text is no draft";
  // The draft is made from the half-size picture and enlarged, so it can't match the full
  // development.
  EXPECT_NE(read_file(dir_ / "draft.jpg"), read_file(dir_ / "small.jpg"));
  // The crop begins at the right edge and leaves nothing to encode, so the render ends as a failed
  // write and no file appears.
  EXPECT_EQ(replies[5], Json({{"ok", false}, {"error", "Couldn't write " + (dir_ / "none.jpg").string() + "."}}));
  EXPECT_FALSE(fs::exists(dir_ / "none.jpg"));
  // Every JPEG says it is sRGB.
  const auto segments = quenwick_image::kept_segments(read_file(dir_ / "big.jpg"));
  // ICC_PROFILE is the mark at the start of a JPEG segment that holds a colour profile.
  EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [](const std::string& s) { return s.find("ICC_PROFILE") != std::string::npos; }));

  // A render writes over its file; nothing else of the folder changes.
  const auto before = read_file(dir_ / "small.jpg");
  // render gives the request as text, while one takes it as JSON, hence the parse.
  ASSERT_EQ(one(Json::parse(render("small.jpg", {{"maxPx", 20}})))["ok"], true);
  EXPECT_NE(read_file(dir_ / "small.jpg"), before);
  // The DNG with big, zero, small, text and draft; a temporary file left behind would make seven.
  EXPECT_EQ(quenwick_base::testing::names_in(dir_.path()).size(), 6u) << "the DNG and five JPEGs, no temporary left";
}

TEST_F(Develop, ExportsAtFullSizeOnlyToAFreeName) {
  const std::string raw = dng("a.dng", {.width = 96, .height = 64});
  const std::string out = (dir_ / "a.jpg").string();
  // The first export also asks for noise reduction, which takes it through the full development
  // with a strength of 400. The second names the same output and must be refused. The third names
  // a folder that doesn't exist and that the service doesn't create.
  const auto replies = exchange({Json{{"op", "export"}, {"path", raw}, {"out", out}, {"quality", 1}, {"params", {{"noise", 0.5}}}}.dump(),
                                 Json{{"op", "export"}, {"path", raw}, {"out", out}}.dump(),
                                 Json{{"op", "export"}, {"path", raw}, {"out", (dir_ / "gone/a.jpg").string()}}.dump(),
                                 Json{{"op", "auto"}, {"path", raw}, {"params", {{"exposure", 3}, {"crop", {{"w", 0.1}}}}}}.dump()});
  // Full size, with no maxPx involved.
  EXPECT_EQ(replies[0], Json({{"ok", true}, {"out", out}, {"w", 96}, {"h", 64}}));
  EXPECT_EQ(replies[1]["error"], "A file is already there: " + out + ".");
  EXPECT_EQ(replies[2]["error"], "Couldn't write " + (dir_ / "gone/a.jpg").string() + ".");
  const Json& a = replies[3];
  ASSERT_EQ(a["ok"], true) << a;
  EXPECT_EQ(a["vibrance"], 0.12);
  // Only the bounds and signs are checked, as the exact values depend on the picture.
  EXPECT_LE(std::abs(a["exposure"].get<double>()), 1.5);
  EXPECT_GE(a["shadows"].get<double>(), 0);
  EXPECT_LE(a["highlights"].get<double>(), 0);
  // The earlier request had an exposure of 3 and a crop; without them the answer must be the same.
  EXPECT_EQ(one({{"op", "auto"}, {"path", raw}}), a) << "auto reads only temp and tint of the settings";
}

TEST_F(Develop, DamagedFilesAreRefusedAndTheServiceGoesOn) {
  const std::string whole = cfa_dng({.width = 96, .height = 64});
  // Five kinds of damage: a file cut in the middle, one that ends after 300 bytes, one without any
  // structure, one with its raw data cut short, and one that claims sides of 60000 while it was
  // made as 64 × 64.
  write_file(dir_ / "half.dng", whole.substr(0, whole.size() / 2));
  write_file(dir_ / "head.dng", whole.substr(0, 300));
  write_file(dir_ / "noise.dng", std::string(4096, '\x5a'));
  const std::string cut = dng("cut.dng", {.width = 96, .height = 64, .cut_raw = true});
  const std::string big = dng("big.dng", {.width = 64, .height = 64, .claimed_side = 60000});
  std::vector<std::string> lines;
  // All five can name the same output, since none of them should get as far as writing it.
  for (const char* name : {"half.dng", "head.dng", "noise.dng", "cut.dng", "big.dng"})
    lines.push_back(Json{{"op", "render"}, {"path", (dir_ / name).string()}, {"out", (dir_ / "r.jpg").string()}}.dump());
  // The sound file comes last, to show that the same service still works after the damaged ones.
  lines.push_back(Json{{"op", "probe"}, {"path", dng("good.dng")}}.dump());
  const auto replies = exchange(lines);
  // The bound leaves out that last reply, which is checked on its own.
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
    EXPECT_EQ(replies[i]["ok"], false) << i;
    // Either text will do: a file may be refused when it is opened, or only when its pixels are
    // needed.
    EXPECT_TRUE(replies[i]["error"] == kUnsupported || replies[i]["error"] == "The picture couldn't be developed.") << replies[i];
  }
  EXPECT_EQ(replies.back()["ok"], true);
}

}  // namespace
}  // namespace quenwick_vision::develop
