/*
 * Runs the three trash commands through an App, as the page would, on files in a temporary home.
 * Most of the failure and batching cases put a small shell script in the helper's place, which
 * logs its runs or fails on purpose; one test links in the real helper and follows files into a
 * Trash and back. Environment variables steer both the helper's place and the Trash's, and they
 * belong to the whole process, so each one set is unset again.
 */
#include "picker/trash.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;

// Starts without a helper: a test that needs one calls helper() or real_helper() first. The
// members' order matters, since dir_ is built from home_.
class TrashCommands : public ::testing::Test {
 protected:
  TrashCommands() {
    setenv("QUENWICK_RESOURCES_DIR", (home_.root() / "resources").c_str(), 1);
    register_trash_commands(app_.commands());
  }
  ~TrashCommands() override { unsetenv("QUENWICK_RESOURCES_DIR"); }
  fs::path helper_path() const { return home_.root() / "resources/vision/quenwick-vision"; }
  // A helper of the test's own: a shell script.
  void helper(const std::string& body) {
    write_file(helper_path(), "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script couldn't be started.
    fs::permissions(helper_path(), fs::perms::owner_all);
  }
  // The program's own helper, as it ships.
  void real_helper() {
    fs::create_directories(helper_path().parent_path());
    fs::create_symlink(QUENWICK_VISION, helper_path());
  }
  fs::path file(const std::string& rel, const std::string& text = "x") {
    write_file(dir_ / rel, text);
    return dir_ / rel;
  }
  CommandResult call(const std::string& name, Json args) { return testing::call(app_, name, std::move(args)); }
  // Counting from 1000 keeps the names equally long: 450 files are IMG_1000.CR3 to IMG_1449.CR3.
  std::vector<std::string> paths(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(file("card/IMG_" + std::to_string(1000 + i) + ".CR3").string());
    return out;
  }

  testing::TempHome home_;
  fs::path dir_ = home_.root() / "job";
  App app_;
};

// Answers every file as moved to /trash/<its name>, and logs how many files each run got.
constexpr const char* kMovesAll = R"sh(shift
echo $# >> "$(dirname "$0")/runs.log"
printf '{"trashed":['
sep=''
for p in "$@"; do printf '%s{"ok":true,"path":"%s","to":"/trash/%s"}' "$sep" "$p" "$(basename "$p")"; sep=','; done
printf ']}\n')sh";

TEST_F(TrashCommands, ThePlanTakesBackupsAndTheSidecarOnlyWhenNothingElseStillUsesIt) {
  // A folder that tells upper and lower case apart, as the temporary folder's does.
  for (const char* name : {"IMG_1.CR3", "IMG_1.JPG", "IMG_1.xmp", "IMG_1.CR3_original", "IMG_1.xmp_original", "IMG_2.NEF",
                           "IMG_2.XMP", "IMG_2.xmp", "IMG_3.CR3"})
    file(std::string("a/") + name, std::string(10, 'x'));
  const std::string a = (dir_ / "a").string();
  // Both frames of the stem go, so the sidecar goes too, listed with the first of them.
  // IMG_1.xmp_original stays out: it is a backup of the sidecar, and backups are looked up for the
  // given paths only.
  EXPECT_EQ(picker::with_companions({a + "/IMG_1.CR3", a + "/IMG_1.JPG"}),
            (std::vector<std::string>{a + "/IMG_1.CR3", a + "/IMG_1.CR3_original", a + "/IMG_1.xmp", a + "/IMG_1.JPG"}));
  EXPECT_EQ(picker::with_companions({a + "/IMG_1.CR3"}), (std::vector<std::string>{a + "/IMG_1.CR3", a + "/IMG_1.CR3_original"}))
      << "the JPEG stays, and still uses the sidecar";
  // The path given twice is listed once, and both spellings of the sidecar follow, lower case
  // first.
  EXPECT_EQ(picker::with_companions({a + "/IMG_2.NEF", a + "/IMG_2.NEF"}),
            (std::vector<std::string>{a + "/IMG_2.NEF", a + "/IMG_2.xmp", a + "/IMG_2.XMP"}));

  // IMG_3.CR3 has ten bytes and no companions; gone.CR3 was never created, so it is listed with
  // size 0.
  auto plan = call("trash_plan", Json{{"paths", {a + "/IMG_3.CR3", a + "/gone.CR3"}}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(*plan, Json::parse("[[\"" + a + "/IMG_3.CR3\",10],[\"" + a + "/gone.CR3\",0]]"));
  EXPECT_EQ(call("trash_plan", Json{{"paths", {"IMG_3.CR3"}}}).error(), "Not a full file path: IMG_3.CR3");
}

TEST_F(TrashCommands, FourHundredFiftyPathsTakeThreeRunsAndComeBackInOrder) {
  // No helper is installed yet, and that is reported even though there is nothing to move.
  EXPECT_EQ(call("trash_files", Json{{"paths", Json::array()}}).error(),
            "This copy of Quenwick can't move files to the Trash (its helper is missing). Nothing was moved.");
  helper(kMovesAll);
  EXPECT_EQ(*call("trash_files", Json{{"paths", Json::array()}}), Json::array());
  EXPECT_FALSE(fs::exists(helper_path().parent_path() / "runs.log")) << "no run for no files";

  const auto asked = paths(450);
  auto r = call("trash_files", Json{{"paths", asked}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 450u);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    // The script's answer has no "error" member; the record still comes back with an empty one.
    EXPECT_EQ((*r)[i], (Json{{"path", asked[i]}, {"ok", true}, {"to", "/trash/" + fs::path(asked[i]).filename().string()}, {"error", ""}}));
  }
  // The script shifts the word "trash" away before counting, so these are numbers of files: two
  // full runs and the remaining 50.
  EXPECT_EQ(read_file(helper_path().parent_path() / "runs.log"), "200\n200\n50\n");
}

// The first run moves nothing, but it does answer with records. That is enough for the call to
// succeed when the second run breaks, with the helper's stderr as the reason on the files left
// behind.
TEST_F(TrashCommands, AFailedRunKeepsTheRecordsOfTheFilesAlreadyMoved) {
  // The second run moves its first ten files and then fails to answer.
  helper(R"sh(shift
log="$(dirname "$0")/runs.log"
echo $# >> "$log"
if [ "$(wc -l < "$log")" -eq 2 ]; then
  i=0; for p in "$@"; do [ $i -lt 10 ] && rm "$p"; i=$((i+1)); done
  echo 'could not encode result' >&2; exit 3
fi
printf '{"trashed":['; sep=''
for p in "$@"; do printf '%s{"ok":false,"path":"%s","error":"Permission denied (os error 13)"}' "$sep" "$p"; sep=','; done
printf ']}\n')sh");
  const auto asked = paths(450);
  auto r = call("trash_files", Json{{"paths", asked}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 450u);
  EXPECT_EQ((*r)[0], (Json{{"path", asked[0]}, {"ok", false}, {"to", ""}, {"error", "Permission denied (os error 13)"}}));
  // Index 200 is the first path of the second run, one of the ten the script removed before
  // failing. It is gone from its place, so it counts as moved, but nobody said where to and `to`
  // is empty.
  EXPECT_EQ((*r)[200], (Json{{"path", asked[200]}, {"ok", true}, {"to", ""}, {"error", ""}})) << "gone: it moved";
  const Json kept{{"path", asked[210]}, {"ok", false}, {"to", ""},
                  {"error", "The helper's answer couldn't be read: could not encode result"}};
  // Index 210 is the first path of that run the script left alone, so it is reported as still in
  // place with the failure's text.
  EXPECT_EQ((*r)[210], kept);
  EXPECT_EQ((*r)[449]["ok"], false) << "the run after the failure never started: still in place";
  // Two lines only: no third run is started after a failure.
  EXPECT_EQ(read_file(helper_path().parent_path() / "runs.log"), "200\n200\n");

  // The first run failing with nothing moved fails the call with the helper's words.
  fs::remove(helper_path().parent_path() / "runs.log");
  // The spaces around the message are there to show that it is trimmed.
  helper("echo '  could not encode result ' >&2; exit 3");
  EXPECT_EQ(call("trash_files", Json{{"paths", {asked[0]}}}).error(), "The helper's answer couldn't be read: could not encode result");
  // Valid JSON of the wrong shape fails the call too, since the file is still in place and no run
  // came before.
  helper(R"(echo '{"trashed":{"ok":true}}')");
  EXPECT_EQ(call("trash_files", Json{{"paths", {asked[0]}}}).error(), "invalid type: map, expected a sequence");
  helper(R"(echo '{"trashed":[{"ok":true,"path":"/a","to":null}]}')");
  EXPECT_FALSE(call("trash_files", Json{{"paths", {asked[0]}}})) << "a null where a text belongs is refused";
}

TEST_F(TrashCommands, TheProgramsHelperMovesFilesToTheTrashAndPutsThemBack) {
  real_helper();
  // Puts the Trash inside the temporary home, where the test can look into it.
  setenv("XDG_DATA_HOME", (home_.root() / "data").c_str(), 1);
  // missing.JPG is never created: its failure is one record in a good answer and doesn't stop the
  // other two.
  const std::vector<std::string> asked = {file("card/IMG_1.CR3", "raw").string(), file("card/IMG_1.xmp", "xmp").string(),
                                          (dir_ / "card/missing.JPG").string()};
  auto moved = call("trash_files", Json{{"paths", asked}});
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_EQ(moved->size(), 3u);
  const fs::path trash = home_.root() / "data/Trash";
  EXPECT_EQ((*moved)[0]["to"], (trash / "files/IMG_1.CR3").string());
  EXPECT_EQ((*moved)[2], (Json{{"path", asked[2]}, {"ok", false}, {"to", ""}, {"error", "No such file or directory (os error 2)"}}));
  EXPECT_FALSE(fs::exists(asked[0]));

  // The page hands back what moved; a file that came back meanwhile keeps its place.
  file("card/IMG_1.xmp", "new sidecar");
  Json items = Json::array({(*moved)[0], (*moved)[1]});
  auto back = call("untrash_files", Json{{"items", items}});
  ASSERT_TRUE(back) << back.error();
  // The record keeps `to` after the file has left the Trash; only `ok` and `error` are set anew.
  EXPECT_EQ((*back)[0], (Json{{"path", asked[0]}, {"ok", true}, {"to", (trash / "files/IMG_1.CR3").string()}, {"error", ""}}));
  EXPECT_EQ((*back)[1]["error"], "A file with that name is back in the folder already.");
  // The first file is back with its old content, while the refused sidecar leaves both versions as
  // they were: the new one in the folder, the old one in the Trash.
  EXPECT_EQ(read_file(asked[0]), "raw");
  EXPECT_EQ(read_file(asked[1]), "new sidecar");
  EXPECT_EQ(read_file(trash / "files/IMG_1.xmp"), "xmp");
  EXPECT_FALSE(fs::exists(trash / "info/IMG_1.CR3.trashinfo")) << "no ghost left in the file manager's Trash";
  EXPECT_TRUE(fs::exists(trash / "info/IMG_1.xmp.trashinfo"));
  unsetenv("XDG_DATA_HOME");
}

TEST_F(TrashCommands, PuttingBackNeverReplacesAndTakesOnlyWhatIsInATrash) {
  setenv("XDG_DATA_HOME", (home_.root() / "data").c_str(), 1);
  const fs::path files = home_.root() / "data/Trash/files";
  // file() starts from the job folder, so the path climbs out of it; normalizing removes the ".."
  // and gives the plain path inside the Trash.
  const std::string in_trash = file("../data/Trash/files/IMG_9.CR3", "raw").lexically_normal().string();
  const std::string outside = file("elsewhere/IMG_9.CR3", "other").string();
  fs::create_symlink(dir_ / "nowhere", dir_ / "linked.CR3");  // a dangling link holds its name
  struct Case {
    Json item;
    std::string error;
  };
  // The order matters: three cases name the same file in the Trash or none of its own, and only
  // the last may move it. If an earlier case moved IMG_9.CR3, the last would find its place taken.
  // That last item also carries an old failure, which must not survive a successful move.
  const Case cases[] = {
      {{{"path", (dir_ / "linked.CR3").string()}, {"ok", true}, {"to", in_trash}}, "A file with that name is back in the folder already."},
      {{{"path", (dir_ / "IMG_9.CR3").string()}, {"ok", true}}, "Quenwick doesn't know where it went: restore it from the Trash."},
      {{{"path", (dir_ / "IMG_9.CR3").string()}, {"ok", true}, {"to", outside}}, "Quenwick only puts back files from the Trash."},
      {{{"path", (dir_ / "IMG_9.CR3").string()}, {"ok", false}, {"to", in_trash}, {"error", "old"}}, ""},
  };
  for (const auto& c : cases) {
    auto r = call("untrash_files", Json{{"items", {c.item}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0]["error"], c.error) << c.item;
    EXPECT_EQ((*r)[0]["ok"], c.error.empty()) << c.item;
    // An item without `to` comes back with an empty one.
    EXPECT_EQ((*r)[0]["to"], c.item.value("to", "")) << "passed through";
  }
  EXPECT_EQ(read_file(dir_ / "IMG_9.CR3"), "raw");
  EXPECT_EQ(read_file(outside), "other");
  EXPECT_TRUE(fs::is_symlink(dir_ / "linked.CR3"));

  // A relative `to` fails the whole call, unlike a full path outside the Trash, which is refused
  // for its item alone.
  EXPECT_EQ(call("untrash_files", Json{{"items", {{{"path", "/a/b.CR3"}, {"ok", true}, {"to", "files/b.CR3"}}}}}).error(),
            "Not a full file path: files/b.CR3");
  // Both paths are relative here, and `path` is the one named because it is checked first.
  EXPECT_EQ(call("untrash_files", Json{{"items", {{{"path", "b.CR3"}, {"ok", true}, {"to", "files/b.CR3"}}}}}).error(),
            "Not a full file path: b.CR3");
  // A null where a text belongs is refused for the whole call, as it is in a helper's answer.
  EXPECT_FALSE(call("untrash_files", Json{{"items", {{{"path", "/a/b.CR3"}, {"ok", true}, {"error", nullptr}}}}}));
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quenwick_lib
