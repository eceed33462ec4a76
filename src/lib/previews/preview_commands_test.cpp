// The preview commands through the command table: paths checked before any file work, and the
// answers' JSON as the page reads it (keys in order, null where there is nothing).
#include <gtest/gtest.h>

#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"
#include "picture_files.hpp"
#include "preview_testing.hpp"
#include "raw_fixtures.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using previews::testing::Folder;
using previews::testing::put;
using testing::call;

// Drives the three commands by name with JSON arguments, in a temporary home and with the real
// ExifTool. One test sends bad paths and shows that no folder was made; the other runs batch,
// single and thumbnails over the same files. Its calls depend on their order, since the preview
// the batch writes is the picture the thumbnails call reads.
TEST(PreviewCommands, PathsAreCheckedBeforeAnyFileWork) {
  testing::TempHome home;
  testing::AppWith app{register_preview_commands};
  Folder dir;
  const std::string out = (dir / "previews").string(), raw = (dir / "a.dng").string();
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"extract_preview", {{"raw", "a.dng"}, {"outDir", out}, {"maxPx", 2048}}, "Not a full file path: a.dng"},
      {"extract_preview", {{"raw", raw}, {"outDir", out + "\nx"}, {"maxPx", 2048}}, "Not a full file path: " + out + "\nx"},
      {"extract_previews", {{"raws", {raw, "b.dng"}}, {"outDir", out}, {"maxPx", 2048}}, "Not a full file path: b.dng"},
      {"extract_previews", {{"raws", {raw}}, {"outDir", "previews"}, {"maxPx", 2048}}, "Not a full file path: previews"},
      {"thumbnails", {{"paths", {raw, "c\r.jpg"}}, {"px", 360}}, "Not a full file path: c\r.jpg"},
  };
  for (const auto& c : cases) {
    auto r = call(app, c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
  // A handler that made the folder before its checks would fail here.
  EXPECT_FALSE(fs::exists(out));
}

TEST(PreviewCommands, AnswersAsThePageReadsThem) {
  testing::TempHome home;
  testing::AppWith app{register_preview_commands};
  Folder dir;
  // 31,000 bytes is above the 30,000 limit, so the stored preview is used; at 30,000 the DNG would
  // be decoded instead.
  put(dir / "a.dng", quenwick_rawdecode::testing::cfa_dng({.preview_width = 320, .preview_height = 240, .preview_bytes = 31'000}));
  // Each source fails for this still: its text is no RAW, and no camera JPEG lies beside it.
  put(dir / "b.ARW", "not a raw");
  const std::string out = (dir / "previews").string();
  auto made = call(app, "extract_previews", {{"raws", {(dir / "a.dng").string(), (dir / "b.ARW").string()}}, {"outDir", out}, {"maxPx", 2048}});
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 2u);
  const Json& first = (*made)[0];
  EXPECT_EQ(first.dump().substr(0, 8), "{\"raw\":\"");
  EXPECT_TRUE(first["error"].is_null());
  const std::string preview = first["result"]["preview"].get<std::string>();
  EXPECT_EQ(first["result"]["method"], "embedded");
  EXPECT_EQ(first["result"]["width"], 320);
  EXPECT_TRUE((*made)[1]["result"].is_null());
  EXPECT_TRUE((*made)[1]["error"].is_string());

  // The preview's name doesn't depend on the size asked, so a separate folder keeps this call from
  // replacing the batch's preview.
  auto one = call(app, "extract_preview", {{"raw", (dir / "a.dng").string()}, {"outDir", out + "/full"}, {"maxPx", 100000}});
  ASSERT_TRUE(one) << one.error();
  std::vector<std::string> keys;
  for (auto it = one->begin(); it != one->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"raw", "preview", "method", "width", "height"}));

  auto thumbs = call(app, "thumbnails", {{"paths", {preview, (dir / "b.ARW").string()}}, {"px", 100}});
  ASSERT_TRUE(thumbs) << thumbs.error();
  ASSERT_EQ(thumbs->size(), 2u);
  EXPECT_TRUE((*thumbs)[0].get<std::string>().starts_with("/9j/"));  // FF D8 FF in Base64
  // A failure keeps its place as null, so the answers still line up with the paths.
  EXPECT_TRUE((*thumbs)[1].is_null());
}

}  // namespace
}  // namespace quenwick_lib
