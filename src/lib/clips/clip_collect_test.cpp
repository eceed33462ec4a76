// The clip collection over temporary trees: what the walk takes and in which order, its depth,
// the folders it never enters, frame folders, spanned clips, both twin stages and link loops.
#include "lib/clips/clip_collect.hpp"

#include <gtest/gtest.h>

#include "raw_fixtures.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// A CinemaDNG frame: a TIFF whose first directory carries FrameRate (51044).
const std::string kCinemaFrame = std::string("II\x2A\x00\x08\x00\x00\x00\x01\x00", 10) +
                                 std::string("\x64\xC7\x03\x00\x01\x00\x00\x00\x18\x00\x00\x00", 12) +
                                 std::string(4, '\0');

// Gives each test its own temporary tree and compares paths relative to it, so the expected lists
// read like the tree.
class ClipCollect : public ::testing::Test {
 protected:
  // One byte is enough, since the walk goes by name and file type and doesn't open these clips.
  void files(std::initializer_list<const char*> rels) {
    for (const char* r : rels) write_file(dir_ / r, "x");
  }
  // All targets feed one list before the twins are dropped, as `drop_proxy_twins` needs. No notes
  // list is passed, so entries left out just go missing from the result.
  std::vector<std::string> collected(const std::vector<fs::path>& targets, bool twins = false) {
    std::vector<fs::path> list;
    for (const auto& t : targets) collect_videos_at(t, list, kClipScanDepth);
    if (twins) drop_proxy_twins(list);
    std::vector<std::string> rel;
    for (const auto& p : list) rel.push_back(p.lexically_relative(dir_.path()).string());
    return rel;
  }
  TempDir dir_{"clips"};
};

TEST(ProxyDir, Table) {
  for (const char* yes : {"proxy", "Proxy", "PROXIES", "ProxyMedia", "Proxy Media", "proxy media"})
    EXPECT_TRUE(is_proxy_dir(yes)) << yes;
  // The whole name has to match: a trailing space, another separator or an extra letter in front
  // makes it an ordinary folder.
  for (const char* no : {"", "proxy_media", "proxy-media", "Proxy Media ", "proxys", "low res", "PRX", "\xC4\xB0proxy"})
    EXPECT_FALSE(is_proxy_dir(no)) << no;
}

// Needs a file system that tells case apart: "Sub", "SUB" and "sub" stand side by side here, and
// only the last is entered.
TEST_F(ClipCollect, WhatTheWalkTakesAndInWhichOrder) {
  // Of the spanned R3D clip only segment 001 may appear. "tagged" has an ordinary name and is
  // skipped for the keywords file in it; the "Quenwick" folders hold nothing but a clip.
  files({"a.mov", "B001.mov", "A010.mov", "CLIP.MOV", "Take.BWF", "x.mp4", "x.mxf", "x.r3d", "x.nev", "x.crm", "x.wav",
         "x.braw", "x.MTS", "x.mkv", "x.m4v", "x.jpg", ".hidden.mov", "._A010.mov", "A001_C002_0101AB_001.R3D",
         "A001_C002_0101AB_002.R3D", "A001_C002_0101AB_003.R3D", ".footage/in.mov", "Thumbnail/t.mov", "THMBNL/t.mov",
         "Sub/s.mov", "SUB/s.mov", "thumbnail/t.mov", "sub/s.mov", "Proxy/p.mov", "PROXIES/p.mov", "Proxy Media/p.mov",
         "Quenwick previews/q.mov", "Quenwick exports/q.mov", "tagged/quenwick-keywords.json", "tagged/t.mov",
         "one dng/IMG_1.dng", "one dng/c.mov"});
  write_file(dir_ / "A001/f_0001.dng", kCinemaFrame);
  write_file(dir_ / "A001/f_0002.dng", kCinemaFrame);
  write_file(dir_ / "A001/inside.mov", "never listed: the folder is one clip");
  // One ".ari" file with placeholder content makes its folder a clip, while "one dng", whose
  // single DNG is no real frame, is walked and gives its "c.mov".
  write_file(dir_ / "arri/A_0001.ari", "x");
  // Bytes are compared, so capitals sort before small letters: "Take.BWF" comes before "a.mov".
  EXPECT_EQ(collected({dir_.path()}),
            (std::vector<std::string>{"A001", "A001_C002_0101AB_001.R3D", "A010.mov", "B001.mov", "CLIP.MOV", "Take.BWF",
                                      "a.mov", "arri", "one dng/c.mov", "sub/s.mov", "thumbnail/t.mov", "x.braw",
                                      "x.crm", "x.mp4", "x.mxf", "x.nev", "x.r3d", "x.wav"}));

  // A target that is a clip is listed itself; hidden targets give nothing; targets keep their order.
  write_file(dir_ / ".clip.mov", "x");
  // Six targets give three clips: the hidden file, the hidden folder and the missing file each add
  // nothing and don't stop the rest.
  EXPECT_EQ(collected({dir_ / "x.wav", dir_ / ".clip.mov", dir_ / ".footage", dir_ / "sub", dir_ / "gone.mov", dir_ / "a.mov"}),
            (std::vector<std::string>{"x.wav", "sub/s.mov", "a.mov"}));
}

TEST_F(ClipCollect, AClipInTheThirtySecondFolderIsFoundInTheThirtyThirdIsNot) {
  fs::path deep = dir_.path();  // the target: the first folder of every path
  // The target is folder 1, so "d2" is the second and "d32" the 32nd. Clips go into the last two
  // only, one on each side of the limit.
  for (int i = 2; i <= 33; ++i) {
    deep /= "d" + std::to_string(i);
    if (i >= 32) write_file(deep / ("L" + std::to_string(i) + ".mov"), "x");
  }
  auto found = collected({dir_.path()});
  // "d32" is entered with depth 1 and its file is collected with depth 0, which stops folders but
  // not files; "d33" meets that same 0 and stays closed.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].ends_with("/d32/L32.mov")) << found[0];
}

TEST_F(ClipCollect, CameraProxiesAndSoundTwinsLeaveTheList) {
  // Each folder holds one case. "other" has a proxy's name but no raw clip beside it, so its file
  // stays; "red/a001.mp4" goes although its case differs from the R3D's; "SC1_T3.WAV" has no
  // picture and stays.
  files({"card/A001C003.braw", "card/A001C003_proxy.mov", "card/A001C003_Proxy.MP4", "other/A001C003_proxy.mov",
         "red/A001.R3D", "red/a001.mp4", "red/A001.MXF", "red/A002.mov", "sound/SC1_T2.mov", "sound/SC1_T2.WAV",
         "sound/SC1_T3.WAV", "sound/sc1_t4.BWF", "sound/SC1_T4.mp4", "crm/C0001.CRM", "crm/C0001S03.mov",
         "crm/C0001S03.wav"});
  // The folder "dng/A002" is itself the clip, with parent "dng" and stem "A002", which is the key
  // of "dng/A002.wav" too.
  write_file(dir_ / "dng/A002/f_0001.dng", kCinemaFrame);
  write_file(dir_ / "dng/A002/f_0002.dng", kCinemaFrame);
  write_file(dir_ / "dng/A002.wav", "the frame folder's sound");
  EXPECT_EQ(collected({dir_.path()}, true),
            (std::vector<std::string>{"card/A001C003.braw", "crm/C0001.CRM", "crm/C0001S03.wav", "dng/A002",
                                      "other/A001C003_proxy.mov",
                                      "red/A001.R3D", "red/A002.mov", "sound/SC1_T2.mov", "sound/SC1_T3.WAV",
                                      "sound/SC1_T4.mp4"}));
}

TEST_F(ClipCollect, AProxyRemovedFirstNoLongerKeepsASoundOut) {
  // Stage 2 sees what stage 1 left: the proxy's sound twin stays once the proxy has gone.
  files({"c/A003.braw", "c/A003_P.mov", "c/A003_P.wav"});
  // "A003_P.mov" goes as the proxy of "A003.braw". The stem "a003_p" then has no picture left, and
  // "a003" is a different stem, so the sound file stays.
  EXPECT_EQ(collected({dir_ / "c"}, true), (std::vector<std::string>{"c/A003.braw", "c/A003_P.wav"}));
}

TEST_F(ClipCollect, FolderLinksAreFollowedButLoopsEnd) {
  files({"a/A.mov", "a/b/B.mov", "elsewhere/E.mov"});
  // Without the check against the folders above, this link would lead the walk through the same
  // tree again until the depth ran out.
  fs::create_directory_symlink(dir_.path(), dir_ / "a/up");  // back to the target
  fs::create_directory_symlink(dir_ / "a", dir_ / "a/b/loop");  // back to a parent
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "a/there");
  // "E.mov" comes twice, through the link and in its own folder: "elsewhere" is never above itself
  // on either path, and the walk doesn't remember folders it has left.
  EXPECT_EQ(collected({dir_.path()}),
            (std::vector<std::string>{"a/A.mov", "a/b/B.mov", "a/there/E.mov", "elsewhere/E.mov"}));
}

}  // namespace
}  // namespace quenwick_lib
