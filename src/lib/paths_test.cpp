#include "lib/paths.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

TEST(AbsPaths, FirstOffenderNamed) {
  EXPECT_TRUE(abs_paths(std::vector<std::string>{}));
  EXPECT_TRUE(abs_paths(std::vector<std::string>{"/a", "/b c"}));
  EXPECT_EQ(abs_paths(std::vector<std::string>{"/a", "b", "c"}).error(), "Not a full file path: b");
  EXPECT_EQ(abs_path("/a\nb").error(), "Not a full file path: /a\nb");
  EXPECT_EQ(abs_path("/a\rb").error(), "Not a full file path: /a\rb");
  EXPECT_EQ(abs_path("").error(), "Not a full file path: ");
}

TEST(AbsPaths, ControlCharactersAnywhereAreRefused) {
  // A NUL would end the path at the system call while the checks on the text look past it.
  for (std::string bad : {std::string("/home/a/.bashrc\0.txt", 20), std::string("/a\0", 3), std::string("/a\tb"),
                          std::string("/a\x1b[2Jb"), std::string("/a\x7f"), std::string("/a\x01")}) {
    auto r = abs_paths(std::vector<std::string>{"/ok", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Not a full file path: " + bad);
  }
  // Everything else a file name may hold stays allowed.
  EXPECT_TRUE(abs_path("/Volumes/A001 [C]/Clip #1 \u2013 \xc3\xa9\xe2\x80\xaf.mov"));
}

TEST(Paths, TempDirNamesAreFresh) {
  auto a = temp_dir("scan"), b = temp_dir("scan");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with("quenwick-scan-" + std::to_string(::getpid()) + "-"));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_NE(temp_name("audio"), temp_name("audio"));
}

TEST(Paths, PrivateDirsAreOwnedByOneCallAndRemovedWithTheirContents) {
  fs::path kept;
  {
    auto dir = PrivateDir::make("audio");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(dir->path().filename().string().starts_with("quenwick-audio-"));
    EXPECT_EQ(fs::status(dir->path()).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(dir->path() / "a/b");
    fs::create_symlink("/", dir->path() / "root");  // removed as a link, never followed
    PrivateDir moved = std::move(*dir);
    kept = moved.path();
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists("/usr"));

  {
    auto dir = PrivateDir::make("audio");
    ASSERT_TRUE(dir);
    kept = dir->release();
  }
  EXPECT_TRUE(fs::is_directory(kept));
  remove_temporary(kept);
  EXPECT_FALSE(fs::exists(kept));
}

// A program that ends while a call is still at work on another thread removes that call's
// folder as it exits; a forked child that exits leaves its parent's folders alone.
TEST(Paths, PrivateDirsOfCallsStillAtWorkGoWhenTheProgramEnds) {
  auto parents = PrivateDir::make("audio");
  ASSERT_TRUE(parents) << parents.error();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::promise<std::string> made;
    auto path = made.get_future();
    std::thread([&made] {
      auto dir = PrivateDir::make("audio");
      made.set_value(dir ? dir->path().string() : std::string());
      for (;;) ::pause();  // still at work when the program ends
    }).detach();
    const std::string p = path.get();
    if (::write(pipe_fds[1], p.data(), p.size()) != static_cast<ssize_t>(p.size())) ::_exit(2);
    ::close(pipe_fds[1]);
    std::exit(0);
  }
  ::close(pipe_fds[1]);
  std::string child_dir;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) child_dir.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(child_dir.starts_with((fs::temp_directory_path() / "quenwick-audio-").string())) << child_dir;
  EXPECT_FALSE(fs::exists(child_dir));
  EXPECT_TRUE(fs::is_directory(parents->path()));
}

}  // namespace
}  // namespace quenwick_lib
