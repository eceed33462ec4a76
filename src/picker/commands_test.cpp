// The picker's commands through the command table against real ExifTool: the facts of DNGs this
// test writes point at their embedded previews' true bytes, which picker_jpeg then copies out;
// one ExifTool run serves a batch and none an empty one; every path is checked before any work;
// and copy_selects takes its items as the page sends them.
#include "picker/commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "picture_files.hpp"
#include "raw_fixtures.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;
using testing::call;

class PickerCommands : public ::testing::Test {
 protected:
  PickerCommands() {
    // ExifTool as installed, run through a shipped-copy wrapper that counts its runs.
    const fs::path resources = home_.root() / "resources";
    write_file(resources / "exiftool/exiftool",
               "use File::Basename;\n"
               "open(my $log, '>>', dirname(__FILE__) . '/runs.log'); print $log \"run\\n\"; close($log);\n"
               "exec('/usr/bin/exiftool', @ARGV) or die;\n");
    runs_log_ = resources / "exiftool/runs.log";
    setenv("QUENWICK_RESOURCES_DIR", resources.c_str(), 1);
  }
  ~PickerCommands() override { unsetenv("QUENWICK_RESOURCES_DIR"); }
  std::size_t runs() const {
    const std::string log = read_file(runs_log_);
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // A DNG with an embedded preview of these bytes; where they lie in the file.
  std::uint64_t dng(const fs::path& path, const std::string& preview, std::uint16_t orientation = 1) {
    const std::string file = quenwick_rawdecode::testing::cfa_dng({.orientation = orientation, .preview_width = 160, .preview_height = 120,
                                                                    .preview_jpeg = preview});
    write_file(path, file);
    return file.find(preview);
  }

  testing::TempHome home_;
  quenwick_base::testing::TempDir dir_{"picker"};
  testing::AppWith app_{register_picker_commands};
  fs::path runs_log_;
};

TEST_F(PickerCommands, FactsPointAtTheEmbeddedPreviewWhichTheCacheCopiesOut) {
  const auto picture = quenwick_image::testing::gradient(160, 120);
  const std::string a_jpeg = quenwick_image::testing::jpeg(picture, 90), b_jpeg = quenwick_image::testing::jpeg_of_size(picture, 60'000);
  // One name ends in a space: it must come back exactly, or the page can't match it.
  const std::string a = (dir_ / "100CANON/IMG_0001.DNG").string(), b = (dir_ / "100CANON/take 2.DNG ").string();
  const std::uint64_t a_at = dng(a, a_jpeg, 6), b_at = dng(b, b_jpeg);
  ASSERT_NE(a_at, std::string::npos);

  auto facts = call(app_, "picker_info", {{"paths", {a, b, (dir_ / "gone.DNG").string()}}});
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(runs(), 1u) << "one ExifTool run for the batch";
  ASSERT_EQ(facts->size(), 2u) << facts->dump() << "\n(a file ExifTool can't read is left out)";
  const Json& fa = (*facts)[0];
  EXPECT_EQ(fa["path"], a);
  EXPECT_EQ(fa["jpegStart"], a_at);
  EXPECT_EQ(fa["jpegLength"], a_jpeg.size());
  EXPECT_EQ(fa["orientation"], 6);
  EXPECT_EQ(fa["model"], "Test DNG");
  EXPECT_TRUE(fa["seq"].is_null());
  EXPECT_EQ((*facts)[1]["path"], b);
  EXPECT_EQ((*facts)[1]["jpegStart"], b_at);
  EXPECT_EQ((*facts)[1]["jpegLength"], 60'000);
  std::vector<std::string> keys;
  for (const auto& [k, v] : fa.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "jpegStart", "jpegLength", "orientation", "focus", "frame", "shutter", "aperture", "iso",
                                            "focal", "ev", "lens", "model", "af", "time", "seq"}));

  for (const auto& [path, bytes, f] : {std::tuple{a, a_jpeg, fa}, std::tuple{b, b_jpeg, (*facts)[1]}}) {
    auto copied = call(app_, "picker_jpeg", {{"path", path}, {"start", f["jpegStart"]}, {"length", f["jpegLength"]}});
    ASSERT_TRUE(copied) << copied.error();
    const fs::path file = copied->get<std::string>();
    EXPECT_EQ(file.parent_path(), home_.root() / "cache/com.brightfen.quenwick/pick-full");
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("[0-9a-f]{16}\\.jpg"))) << file;
    EXPECT_EQ(read_file(file), bytes);
  }
}

TEST_F(PickerCommands, NothingRunsForAnEmptyBatchOrABadPath) {
  auto none = call(app_, "picker_info", {{"paths", Json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
  // What ExifTool answers for files it can't read (nothing on its output) is no facts.
  auto missing = call(app_, "picker_info", {{"paths", {(dir_ / "gone.CR3").string()}}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, Json::array());
  EXPECT_EQ(runs(), 1u);

  const std::string raw = (dir_ / "a.CR3").string(), dest = (dir_ / "Selects").string();
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"picker_info", {{"paths", {raw, "b.CR3"}}}, "Not a full file path: b.CR3"},
      {"picker_jpeg", {{"path", "a.CR3"}, {"start", 0}, {"length", 5000}}, "Not a full file path: a.CR3"},
      {"picker_jpeg", {{"path", raw + "\n"}, {"start", 0}, {"length", 999}}, "Not a full file path: " + raw + "\n"},
      {"copy_selects", {{"items", Json::array({Json::array({"p.jpg", "a.CR3"})})}, {"dest", "Selects"}}, "Not a full file path: p.jpg"},
      {"copy_selects", {{"items", Json::array({Json::array({raw, "a.CR3"})})}, {"dest", "Selects"}}, "Not a full file path: Selects"},
      {"copy_selects", {{"items", Json::array()}, {"dest", dest + "\r"}}, "Not a full file path: " + dest + "\r"},
  };
  for (const auto& c : cases) {
    auto r = call(app_, c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(runs(), 1u);
  EXPECT_FALSE(fs::exists(home_.root() / "cache/com.brightfen.quenwick/pick-full"));
  EXPECT_FALSE(fs::exists(dir_ / "Selects"));
}

TEST_F(PickerCommands, SelectsAreCopiedAsThePageSendsThem) {
  write_file(dir_ / "previews/IMG_0042_CR3_0a1b2c.jpg", "jpeg");
  const std::string preview = (dir_ / "previews/IMG_0042_CR3_0a1b2c.jpg").string(), dest = (dir_ / "exports/Selects 4★+").string();
  auto n = call(app_, "copy_selects", {{"items", Json::array({Json::array({preview, "IMG_0042.CR3"}), Json::array({preview, "relative/IMG_0042.NEF"})})}, {"dest", dest}});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(read_file(fs::path(dest) / "IMG_0042 2.jpg"), "jpeg");
  // An item of one value is refused by the bridge, before anything is copied.
  auto short_item = call(app_, "copy_selects", {{"items", Json::array({Json::array({preview})})}, {"dest", dest}});
  ASSERT_FALSE(short_item);
  EXPECT_NE(short_item.error().find("invalid length 1, expected at least 2"), std::string::npos) << short_item.error();
}

}  // namespace
}  // namespace quenwick_lib
