// The built program run as a child, as the application runs it: its exit status and the exact
// bytes of what it writes, with the absent SDKs this build ships.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command.hpp"
#include "lib_dir.hpp"
#include "temp_dir.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace quenwick_vedezad {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;

// The status stays -1 when the child couldn't be started or was ended by a signal, so it matches
// none of the exit statuses the tests expect.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with the arguments and QUENWICK_VEDEZAD_LIBS set to `libs` (none: unset).
Ran runProgram(const std::vector<std::string>& args, const std::optional<std::string>& libs) {
  // The child writes to files and not to pipes, so a long output can't fill a pipe and block it
  // while this side waits for its exit.
  TempDir dir("vedezad-program");
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // The child gets this process's environment without the variable, so that a value set in the
  // shell that runs the tests can't leak in and `libs` without a value means truly unset.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("QUENWICK_VEDEZAD_LIBS=")) env.emplace_back(*e);
  }
  if (libs) env.push_back("QUENWICK_VEDEZAD_LIBS=" + *libs);
  // The pointers are taken only once `env` is complete: growing the vector moves its strings, and
  // short ones keep their bytes inside the object, so earlier pointers would dangle. The same
  // order holds for `argv_texts` below.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program's own path goes first as argument 0, so the arguments of the test start at 1.
  std::vector<std::string> argv_texts{QUENWICK_VEDEZAD};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  Ran ran;
  const int spawned = ::posix_spawn(&pid, QUENWICK_VEDEZAD, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn answers an error number and leaves no child to wait for, so the result keeps its
  // status of -1 and empty texts.
  if (spawned != 0) return ran;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.out = read_file(out);
  ran.err = read_file(err);
  return ran;
}

// The message is escaped here, so callers pass it raw; a text escaped before would get its
// backslashes doubled.
std::string errorLine(std::string_view message) {
  return fmt::format("{{\"ok\":false,\"error\":\"{}\"}}\n", jsonEscape(message));
}

// The folder goes in as it is. Whoever puts the result into JSON escapes it, through `errorLine`
// or `jsonEscape`.
std::string redAbsent(std::string_view folder) {
  return fmt::format("R3D SDK didn't start (status 1, libraries in {}; this build has no R3D SDK)", folder);
}

TEST(Program, AMissingCommandOrClipIsAnsweredWithTheUsage) {
  const std::string usage = std::string(kUsage) + "\n";
  for (const auto& args : {std::vector<std::string>{}, {"info"}, {"frames"}, {"audio"}}) {
    const Ran ran = runProgram(args, "/libs");
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, usage);
  }
}

TEST(Program, VersionSaysNeitherSdkIsThere) {
  const Ran ran = runProgram({"version", "--json", "extra"}, "/opt/sdk libs");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, fmt::format("{{\"ok\":true,\"red\":\"{}\",\"braw\":false}}\n", redAbsent("/opt/sdk libs")));

  // Without the variable, the folder is the first candidate around the program's own folder.
  const std::string folder = fs::canonical(QUENWICK_VEDEZAD).parent_path().string();
  EXPECT_EQ(runProgram({"version"}, std::nullopt).out,
            fmt::format("{{\"ok\":true,\"red\":\"{}\",\"braw\":false}}\n", jsonEscape(redAbsent(libDirIn(folder)))));
  // Set but empty counts as not set.
  EXPECT_EQ(runProgram({"version"}, "").out, runProgram({"version"}, std::nullopt).out);
}

// The cases also fix the order of the checks: the clip's kind is settled before the command, so
// "transcode" on a .mov is told about the clip and on a .braw about the command. Too few arguments
// for a known command count as an unknown command, and extra ones are ignored.
TEST(Program, EachCommandLineGetsItsOneLine) {
  const std::string libs = "/tmp/sdk\t\"libs\"\x0c\xc3\xa9";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"info", "/cards/A001.mov"}, 1, errorLine("not a RED, Nikon or Blackmagic RAW clip")},
      {{"info", "/cards/A001.RDM/A001_C002"}, 1, errorLine("not a RED, Nikon or Blackmagic RAW clip")},
      {{"info", "/cards/a\x0c.mov"}, 1, errorLine("not a RED, Nikon or Blackmagic RAW clip")},
      {{"transcode", "/cards/A001.mov"}, 1, errorLine("not a RED, Nikon or Blackmagic RAW clip")},
      {{"transcode", "/cards/A001.braw"}, 1, errorLine("unknown command")},
      {{"frames", "/cards/A001.R3D", "512", "4"}, 1, errorLine("unknown command")},
      {{"audio", "/cards/A001.braw"}, 1, errorLine("unknown command")},
      {{"info", "/cards/A001.R3D"}, 1, errorLine(redAbsent(libs))},
      {{"info", "/cards/DSC_0001.nev", "more"}, 1, errorLine(redAbsent(libs))},
      {{"frames", "/cards/A001.r3d", "0", "1000", "/out/f{n}.jpg", "more"}, 1, errorLine(redAbsent(libs))},
      {{"audio", "/cards/A001.R3D", "/out/a.wav", "text"}, 1, errorLine(redAbsent(libs))},
      {{"info", "/cards/A001.braw"}, 1, errorLine("Blackmagic RAW library not found")},
      {{"frames", "/cards/A001.BRAW", "-5", "0", "/out/f{n}.jpg"}, 1, errorLine("Blackmagic RAW library not found")},
      {{"audio", "/cards/A001.braw", "/out/a.wav"}, 1, errorLine("Blackmagic RAW library not found")},
  };
  for (const auto& c : cases) {
    const Ran ran = runProgram(c.args, libs);
    EXPECT_EQ(ran.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(ran.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(ran.err, "");
  }
  // The folder's control bytes are escaped, its UTF-8 passed as it is.
  EXPECT_NE(errorLine(redAbsent(libs)).find("/tmp/sdk\\t\\\"libs\\\"\\u000c\xc3\xa9;"), std::string::npos);
}

}  // namespace
}  // namespace quenwick_vedezad
