/*
 * Writes different user-dirs.dirs files into a scratch configuration folder and checks what
 * user_dir and pictures_dir read from them. The file is read anew by each call, so one test can go
 * through several contents.
 */
#include "platform/user_dirs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quenwick_lib::platform {
namespace {

namespace fs = std::filesystem;

class UserDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a string of its own that it may
    // change.
    std::string tmpl = (fs::temp_directory_path() / "quenwick-userdirs-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    fs::create_directories(root_ / "config");
  }
  void TearDown() override { fs::remove_all(root_); }
  // Replaces the whole file. The stream is a temporary, closed at the end of the statement, so the
  // text is on disk before the next lookup.
  void write(const std::string& text) { std::ofstream(root_ / "config" / "user-dirs.dirs") << text; }
  fs::path root_;
};

TEST_F(UserDirs, NamedRelativeToHomeOrAbsolutely) {
  EXPECT_EQ(pictures_dir(), std::nullopt);  // no file
  write("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(pictures_dir(), root_ / "home" / "Bilder");
  EXPECT_EQ(user_dir("DESKTOP"), root_ / "home" / "Desktop");
  EXPECT_EQ(user_dir("VIDEOS"), std::nullopt);
  write("XDG_PICTURES_DIR=\"/srv/photos/My \\\"best\\\"\"\n");
  EXPECT_EQ(pictures_dir(), fs::path("/srv/photos/My \"best\""));
  // The slash after $HOME is dropped, so the answer equals the home folder without an empty last
  // part.
  write("XDG_PICTURES_DIR=\"$HOME/\"\n");
  EXPECT_EQ(pictures_dir(), root_ / "home");
  // Not a folder: relative, or $HOME run into a name, or unquoted.
  for (const char* bad : {"XDG_PICTURES_DIR=\"Pictures\"\n", "XDG_PICTURES_DIR=\"$HOMEPictures\"\n",
                          "XDG_PICTURES_DIR=$HOME/Pictures\n", "XDG_PICTURES_DIR=\"$HOME/Pictures\n"}) {
    // The last of these texts lacks its closing quote, which also makes the value unusable.
    write(bad);
    EXPECT_EQ(pictures_dir(), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quenwick_lib::platform
