// The folder signature over real folders: what is counted, links as themselves, the level
// limit, and work, proxy and frame folders.
#include "lib/photo/signature.hpp"

#include <gtest/gtest.h>

#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::set_mtime;
using quenwick_base::testing::write_file;

// Fixture that asks through the "folder_signature" command rather than calling the walk, so the
// check of the targets and the JSON form of the record are exercised as well.
class Signature : public ::testing::Test {
 protected:
  Signature() { fs::create_directories(dir_); }
  FolderSignature of(const std::vector<fs::path>& targets) {
    Json list = Json::array();
    for (const auto& t : targets) list.push_back(t.string());
    auto r = testing::call(app_, "folder_signature", Json{{"targets", list}});
    // An ASSERT can't be used in a function that returns a value, so a failure is recorded here
    // and zeros are handed back.
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    auto sig = quenwick_json::read<FolderSignature>(*r);
    EXPECT_TRUE(sig);
    return sig.value_or(FolderSignature{});
  }

  testing::TempHome home_;
  fs::path dir_ = home_.root() / "job";
  testing::AppWith app_{register_photo_commands};
};

TEST_F(Signature, CountsMediaFilesTheirBytesAndTheNewest) {
  write_file(dir_ / "IMG_0001.CR3", "12345");
  write_file(dir_ / "CLIP.MOV", "123");
  write_file(dir_ / "A001.braw", "1");
  write_file(dir_ / "CLIP.xml", "not media");
  write_file(dir_ / "IMG_0001.xmp", "not media");
  write_file(dir_ / ".DS_Store", "hidden");
  write_file(dir_ / "._IMG_0001.CR3", "hidden");
  write_file(dir_ / ".cache" / "x.jpg", "hidden");
  write_file(dir_ / "Proxy" / "CLIP.mp4", "12");                  // proxies are counted
  write_file(dir_ / "frames" / "F_0001.dng", "1");                // and clip frames
  write_file(dir_ / "frames" / "F_0002.dng", "1");
  write_file(dir_ / "Quenwick previews" / "p.jpg", "skipped");    // work folders are not
  write_file(dir_ / "kw" / "quenwick-keywords.json", "{}");
  write_file(dir_ / "kw" / "k.jpg", "skipped");
  set_mtime(dir_ / "IMG_0001.CR3", 1'700'000'000, 0);
  set_mtime(dir_ / "CLIP.MOV", 1'600'000'000, 0);
  // Five seconds before 1970; the walk takes it as 0 instead of letting it become the newest.
  set_mtime(dir_ / "A001.braw", -5, 0);
  // Freshly written files carry the present time, which would beat 1'700'000'000. The files in the
  // work folders keep theirs, so counting one by mistake would show in `newest` too.
  for (auto p : {"Proxy/CLIP.mp4", "frames/F_0001.dng", "frames/F_0002.dng"}) set_mtime(dir_ / p, 1'000, 0);
  // Six files: 5 + 3 + 1 bytes at the top, 2 in Proxy and 1 + 1 in frames make 13.
  EXPECT_EQ(of({dir_}), (FolderSignature{6, 13, 1'700'000'000}));

  // The same folder twice counts twice; a target named like a work folder is walked.
  set_mtime(dir_ / "Quenwick previews" / "p.jpg", 2'000, 0);
  // Proxy gives 2 bytes each time and p.jpg 7, so 11 in three files.
  EXPECT_EQ(of({dir_ / "Proxy", dir_ / "Proxy", dir_ / "Quenwick previews"}), (FolderSignature{3, 11, 2'000}));
}

TEST_F(Signature, NothingAndFilesGiveZeros) {
  write_file(dir_ / "IMG.JPG", "x");
  EXPECT_EQ(of({}), FolderSignature{});
  // Neither a file nor a missing path can be listed as a folder, so both add nothing, without an
  // error.
  EXPECT_EQ(of({dir_ / "IMG.JPG", dir_ / "missing"}), FolderSignature{});
  auto bad = testing::call(app_, "folder_signature", Json{{"targets", {"job"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a full file path: job");
}

TEST_F(Signature, LinksCountAsThemselves) {
  write_file(dir_ / "elsewhere" / "big.mov", std::string(1000, 'x'));
  fs::create_directories(dir_ / "job");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "job" / "linked");     // not entered
  fs::create_symlink(dir_ / "elsewhere" / "big.mov", dir_ / "job" / "L.MOV");   // counted as the link
  auto sig = of({dir_ / "job"});
  EXPECT_EQ(sig.files, 1u);
  // A link's size is the length of the path it holds; 1000 would mean it had been followed.
  EXPECT_EQ(sig.bytes, fs::read_symlink(dir_ / "job" / "L.MOV").string().size());
}

TEST_F(Signature, TenLevelsDownCountsElevenDoesNot) {
  fs::path deep = dir_;
  for (int i = 1; i <= 11; ++i) {
    deep /= "d" + std::to_string(i);
    // Starting at level 10, the walk reaches d10 with level 0: the file there counts, but d11 is
    // not entered.
    if (i >= 10) write_file(deep / "x.wav", "ab");
  }
  EXPECT_EQ(of({dir_}).files, 1u);
}

}  // namespace
}  // namespace quenwick_lib
