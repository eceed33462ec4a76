// The offload inbox over real files: which files are notes, the order, and filing into "done".
#include "offload_cmd/inbox.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;
namespace fs = std::filesystem;

class Inbox : public ::testing::Test {
 protected:
  CommandResult call(std::string name, Json args = Json::object()) {
    return testing::call(app_, std::move(name), std::move(args));
  }
  // Spelled out instead of taken from the code under test, so a changed folder name fails these
  // tests.
  fs::path inbox() { return home_.root() / "support" / "offload-inbox"; }
  testing::TempHome home_;
  testing::AppWith app_{register_offload_more_commands};
};

TEST_F(Inbox, ListsOnlyReadableNoteFilesByName) {
  // The inbox folder doesn't exist yet, which reads as no notes.
  EXPECT_EQ(*call("offload_inbox_list"), Json::array());
  // Makes the inbox and, in it, a folder whose name passes for a note.
  fs::create_directories(inbox() / "folder.txt");
  write_file(inbox() / "Card 7.TXT", "format\t1\n");
  write_file(inbox() / "a.txt", "destination\t/media/ann/M\n");
  write_file(inbox() / ".hidden.txt", "x");
  write_file(inbox() / "note.md", "x");
  // Bytes that aren't UTF-8 leave the note out without failing the listing.
  write_file(inbox() / "bad.txt", std::string("\xff\xfe", 2));
  // Points to a good note, yet must not be listed: links aren't followed.
  fs::create_symlink(inbox() / "a.txt", inbox() / "link.txt");
  auto got = call("offload_inbox_list");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(quenwick_json::compact(*got),
            R"([{"name":"Card 7.TXT","text":"format\t1\n"},{"name":"a.txt","text":"destination\t/media/ann/M\n"}])");
}

TEST_F(Inbox, DoneFilesTheNoteAndRefusesOtherNames) {
  write_file(inbox() / "a.txt", "new");
  // An older note of the same name already filed; the new one must replace it.
  write_file(inbox() / "done" / "a.txt", "old");
  auto done = call("offload_inbox_done", {{"name", "a.txt"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->is_null());
  EXPECT_FALSE(fs::exists(inbox() / "a.txt"));
  EXPECT_EQ(read_file(inbox() / "done" / "a.txt"), "new");
  // The filed note is still on disk in "done", but no longer counts as waiting.
  EXPECT_TRUE(call("offload_inbox_list")->empty());

  // A real file that "../x.txt" would reach from the inbox if the name were accepted.
  write_file(home_.root() / "support" / "x.txt", "outside");
  // Each name breaks a rule: empty, a separator, a leading dot or another ending. All get the same
  // answer, and none touches a file.
  for (const char* name : {"", "../x.txt", "done/a.txt", "a\\b.txt", ".x.txt", "a.md", ".."})
    EXPECT_EQ(call("offload_inbox_done", {{"name", name}}).error(), "Not an offload note.") << name;
  EXPECT_TRUE(fs::exists(home_.root() / "support" / "x.txt"));
  // A valid name without a file gets past the check, so here the error comes from the rename.
  EXPECT_EQ(call("offload_inbox_done", {{"name", "gone.txt"}}).error(),
            "Couldn't file the offload note gone.txt: No such file or directory (os error 2)");
  // Called directly, without the bridge, to pass no support folder at all. Filing reports it;
  // listing just gives no notes.
  EXPECT_EQ(inbox_done(std::nullopt, "a.txt").error(), "No home folder.");
  EXPECT_TRUE(inbox_notes(std::nullopt).empty());
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
