/*
 * Checks the argument list at fixed positions, then drives the commands on real JPEGs: write,
 * restore, write again, delete. Each step works on the files the one before left, so the later
 * counts and keywords depend on the order of the calls.
 */
#include "lib/backups.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/json_values.hpp"
#include "lib/metadata_write_testing.hpp"
#include "lib/photo/vocab.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::file_bytes;
using testing::read_tags;
using testing::write_jpeg;

TEST(Backups, ArgumentList) {
  auto args = backup_args(kDeleteBackups, {"/a", "/b"});
  // With 30 still extensions the list is 1 + 2 * 30 + 3 = 64 long, so the option sits at index 61.
  // Adding or removing an extension shifts the fixed indexes from 59 on.
  ASSERT_EQ(args.size(), 1u + 2 * STILL_EXTENSIONS.size() + 3);
  EXPECT_EQ(args[0], "-r");
  EXPECT_EQ(args[1], "-ext");
  EXPECT_EQ(args[2], "iiq");
  EXPECT_EQ(args[59], "-ext");
  EXPECT_EQ(args[60], "eip");
  EXPECT_EQ(args[61], "-delete_original!");
  EXPECT_EQ(args[62], "/a");
  EXPECT_EQ(args[63], "/b");
}

// Real writes, then a restore (pictures back byte for byte, backups gone), then writes
// again and a delete (the new metadata stays, backups gone).
TEST(Backups, RestoreAndDeleteAfterRealWrites) {
  testing::TempHome home;
  fs::path job = home.root() / "job", other = home.root() / "other";
  fs::path a = job / "a.jpg", b = job / "sub" / "B.JPG", c = other / "c.jpg";
  fs::create_directories(job / "sub");
  fs::create_directories(other);
  for (const auto& p : {a, b, c}) ASSERT_TRUE(write_jpeg(p));
  // Taken before the first write, while the files still hold their untouched bytes. `c` is never
  // restored, so its bytes aren't kept.
  const std::string a0 = file_bytes(a), b0 = file_bytes(b);
  testing::AppWith app{register_metadata_write_commands};
  auto write = [&](const std::string& keyword) {
    Json items = Json::array();
    for (const auto& p : {a, b, c}) items.push_back(Json::array({p.string(), {keyword}, Json::array(), nullptr}));
    auto r = call(app, "write_metadata_batch", Json{{"items", items}});
    ASSERT_TRUE(r && (*r)["ok"] == true) << (r ? r->dump() : r.error());
  };
  write("first");
  write("second");  // the backups stay those of the untouched pictures

  auto restored = call(app, "restore_originals", Json{{"folders", {job.string()}}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ((*restored)["ok"], true) << *restored;
  // `a` and `b`: the run goes into subfolders and takes "JPG" in upper case too.
  EXPECT_EQ((*restored)["updated"], 2) << *restored;
  EXPECT_EQ(file_bytes(a), a0);
  EXPECT_EQ(file_bytes(b), b0);
  EXPECT_FALSE(fs::exists(job / "a.jpg_original"));
  EXPECT_FALSE(fs::exists(job / "sub" / "B.JPG_original"));
  EXPECT_TRUE(fs::exists(other / "c.jpg_original"));  // not among the folders

  write("third");
  auto deleted = call(app, "delete_backups", Json{{"folders", {job.string(), other.string()}}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ((*deleted)["ok"], true) << *deleted;
  // New backups of `a` and `b` from the third write, and the one `c` has had since the first.
  EXPECT_EQ((*deleted)["updated"], 3) << *deleted;
  for (const auto& p : {a, b, c}) EXPECT_FALSE(fs::exists(p.string() + "_original")) << p;
  EXPECT_EQ(read_tags(a, {"-XMP-dc:Subject"})["Subject"], "third");
  EXPECT_EQ(read_tags(b, {"-XMP-dc:Subject"})["Subject"], "third");
  // Never restored, `c` keeps its earlier keywords and gains the third; the restore took them from
  // `a` and `b`.
  EXPECT_EQ(vlist(read_tags(c, {"-XMP-dc:Subject"})["Subject"]), (std::vector<std::string>{"first", "second", "third"}));

  auto none = call(app, "delete_backups", Json{{"folders", {job.string()}}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["updated"], 0);
  // A relative folder fails the whole call with an error text, not with a result whose "ok" is
  // false.
  auto bad = call(app, "restore_originals", Json{{"folders", {"job"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a full file path: job");
}

}  // namespace
}  // namespace quenwick_lib
