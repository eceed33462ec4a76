// The built quenwick-vision, run as a child process as the application runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "program.hpp"
#include "raw_fixtures.hpp"
#include "run_in_process.hpp"

namespace quenwick_vision {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// Each test gets a fresh folder that serves as the program's working folder and holds its data
// folder too.
class Program : public ::testing::Test {
 protected:
  // Runs the program to its end. If it can't be started, the failure is recorded and an empty
  // result comes back, so the test goes on to its own checks.
  quenwick_lib::platform::ProcessResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    quenwick_lib::platform::ProcessRequest request{QUENWICK_VISION, std::move(args)};
    request.input = std::move(input);
    // Relative paths in the arguments and requests are therefore found in the test's folder.
    request.working_dir = dir_.path();
    // The Trash lies under this folder, so a test never touches that of the user who runs it.
    request.set_env = {{"XDG_DATA_HOME", (dir_ / "data").string()}};
    auto ran = quenwick_lib::platform::run_process(request);
    EXPECT_TRUE(ran) << ran.error().text;
    return ran ? *ran : quenwick_lib::platform::ProcessResult{};
  }
  TempDir dir_{"vision-program"};
};

TEST_F(Program, AnyCommandLineItDoesntTakeGetsTheUsageAndStatusOne) {
  ASSERT_EQ(kUsage.size(), 99u);
  // No command at all, names in the wrong case, commands without their arguments and an unknown
  // word.
  const std::vector<std::vector<std::string>> lines = {
      {}, {"Version"}, {"CLASSIFY", "/a.jpg"}, {"classify"}, {"faces"}, {"trash"}, {"label", "/a.jpg"}};
  for (const auto& line : lines) {
    auto ran = run(line);
    EXPECT_EQ(ran.exit_status, 1) << (line.empty() ? "(nothing)" : line[0]);
    EXPECT_EQ(ran.err, std::string(kUsage) + "\n");
    EXPECT_EQ(ran.out, "");
  }
}

TEST_F(Program, VersionIgnoresWhatFollowsAndClassifySaysWhereLabelsComeFrom) {
  for (const auto& line : std::vector<std::vector<std::string>>{{"version"}, {"version", "--all", "x"}}) {
    auto ran = run(line);
    EXPECT_EQ(ran.exit_status, 0);
    EXPECT_EQ(ran.out, "{\"name\":\"quenwick-vision\",\"version\":\"3\"}\n");
    EXPECT_EQ(ran.err, "");
  }
  testing::write_jpeg(dir_ / "frame.jpg", testing::flat(8, 8));
  auto ran = run({"classify", "frame.jpg", "0.5"});  // relative: from the working folder
  EXPECT_EQ(ran.exit_status, 3);
  // rfind from position 0 tests the beginning only; the rest of the message is left open.
  EXPECT_EQ(ran.err.rfind("Vision: this computer has no built-in picture labeller.", 0), 0u) << ran.err;
  // Status 2 and not 3: a picture that can't be read is reported before the lack of a labeller.
  ran = run({"classify", "missing.jpg"});
  EXPECT_EQ(ran.exit_status, 2);
  EXPECT_EQ(ran.err, "cannot read image: missing.jpg\n");
}

TEST_F(Program, FacesOfThePortraitAndOfABlankPicture) {
  // A missing portrait fails the test instead of skipping it, so the run can't pass without having
  // looked for a face.
  if (testing::portrait().empty()) FAIL() << testing::kNoPortrait;
  auto ran = run({"faces", testing::portrait().string()});
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
  auto faces = nlohmann::json::parse(ran.out)["faces"];
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0]["print"].size(), 2124u);
  EXPECT_EQ(ran.out.find(' '), std::string::npos) << "one compact line";

  // Finding no face is a success with an empty list, not an error.
  testing::write_jpeg(dir_ / "blank.jpg", testing::flat(64, 48));
  ran = run({"faces", (dir_ / "blank.jpg").string()});
  EXPECT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(ran.out, "{\"faces\":[]}\n");
}

TEST_F(Program, TrashMovesTheFilesItCanInOrderAndReportsTheOneItCant) {
  std::vector<std::string> args{"trash"};
  // missing.xmp is named but never written. It stands third, so the file after it shows that the
  // command goes on past a failure.
  for (const char* name : {"IMG_1.CR3", "IMG_1.CR3_original", "missing.xmp", "IMG_1.xmp"}) {
    if (std::string_view(name) != "missing.xmp") write_file(dir_ / "card" / name, name);
    args.push_back((dir_ / "card" / name).string());
  }
  auto ran = run(args);
  // Status 0 although one file failed: each entry carries its own result.
  ASSERT_EQ(ran.exit_status, 0) << ran.err;
  auto trashed = nlohmann::json::parse(ran.out)["trashed"];
  ASSERT_EQ(trashed.size(), 4u);
  const fs::path files = dir_ / "data/Trash/files";
  // args[0] is the command, so entry i answers args[i + 1]: entry 3 belongs to args[4], IMG_1.xmp.
  for (std::size_t i : {0u, 1u, 3u}) {
    EXPECT_EQ(trashed[i]["ok"], true);
    EXPECT_EQ(trashed[i]["path"], args[i + 1]);
    EXPECT_EQ(trashed[i]["to"], (files / fs::path(args[i + 1]).filename()).string());
    // Each file was filled with its own name, so reading it back shows that the right one was
    // moved there.
    EXPECT_EQ(read_file(trashed[i]["to"].get<std::string>()), fs::path(args[i + 1]).filename().string());
    EXPECT_FALSE(trashed[i].contains("error"));
    EXPECT_FALSE(fs::exists(args[i + 1]));
  }
  EXPECT_EQ(trashed[2], (nlohmann::json{{"error", "No such file or directory (os error 2)"}, {"ok", false}, {"path", args[3]}}));
  // The raw text, since parsing would hide the order: "ok" comes first among the sorted keys of an
  // entry that has no "error".
  EXPECT_EQ(ran.out.substr(0, 22), R"({"trashed":[{"ok":true)");
}

TEST_F(Program, DevelopAnswersLineByLineUntilItsInputEnds) {
  // An input that ends at once is no error: status 0 and not one reply.
  auto idle = run({"develop"}, "");
  EXPECT_EQ(idle.exit_status, 0);
  EXPECT_EQ(idle.out, "");
  EXPECT_EQ(idle.err, "");

  write_file(dir_ / "a.dng", quenwick_rawdecode::testing::cfa_dng({.width = 96, .height = 64}));
  const std::string out = (dir_ / "a.jpg").string();
  // Three lines: a probe, an empty line and an export. The empty one gets a reply of its own, so
  // three replies are expected.
  auto ran = run({"develop"}, "{\"op\":\"probe\",\"path\":\"a.dng\",\"id\":1}\n\n" +
                                  nlohmann::json{{"op", "export"}, {"path", "a.dng"}, {"out", out}}.dump() + "\n");
  EXPECT_EQ(ran.exit_status, 0);
  EXPECT_EQ(ran.err, "") << "nothing on standard error in this mode";
  std::vector<nlohmann::json> replies;
  for (std::size_t at = 0, end; (end = ran.out.find('\n', at)) != std::string::npos; at = end + 1)
    replies.push_back(nlohmann::json::parse(ran.out.substr(at, end - at)));
  ASSERT_EQ(replies.size(), 3u) << ran.out;
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["w"], 96);
  EXPECT_EQ(replies[1], (nlohmann::json{{"ok", false}, {"error", "Unreadable request."}}));
  EXPECT_EQ(replies[2], (nlohmann::json{{"ok", true}, {"out", out}, {"w", 96}, {"h", 64}}));
  // The reply's first key is "h", from the height of 64, because the keys are sorted and not kept
  // in the order the code lists them.
  EXPECT_EQ(ran.out.substr(0, 6), "{\"h\":6") << "compact, keys in order";
}

}  // namespace
}  // namespace quenwick_vision
