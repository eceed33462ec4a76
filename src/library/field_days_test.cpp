/*
 * Runs the field folder code against real files in a temporary home, partly by direct calls and
 * partly through the registered commands. The fixture builds an app that has just the field day
 * commands, and swaps the cloud download for a recorder, so a test can see which files were
 * requested. Tests lay out folders with touch and dir, write the settings files themselves, then
 * compare the days or the Json that comes back. The choice is stored on disk, so within a test
 * each choose replaces the one before it.
 */
#include "library/field_days.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "library/commands.hpp"
#include "lib/settings_files.hpp"
#include "lib/json_values.hpp"
#include "lib/testing.hpp"
#include "platform/cloud.hpp"
#include "platform/keychain_testing.hpp"

namespace quenwick_lib::field {
namespace {

namespace fs = std::filesystem;
using quenwick_lib::testing::call;

class FieldDays : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SessionBus::ensure();  // the phone store asks a keyring of the test's own
    // The recorder captures this, so TearDown has to clear it before the fixture is gone.
    platform::set_cloud_fetch_for_tests([this](const fs::path& p) { fetched_.push_back(p); });
  }
  void TearDown() override { platform::set_cloud_fetch_for_tests({}); }
  fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "<gpx/>";
    return p;
  }
  fs::path dir(const fs::path& p) {
    fs::create_directories(p);
    return p;
  }
  // ASSERT_TRUE returns from this helper only; a test goes on after a failed save, though it is
  // marked as failed.
  void choose(const fs::path& p) { ASSERT_TRUE(save_app_file("field-folder.txt", p.string() + "\n")); }
  fs::path cloud() const { return home_.root() / "home/Library/Mobile Documents/iCloud~com~brightfen~quenwick~field/Documents"; }
  Json info() {
    auto r = call(app_, "field_info");
    // EXPECT, because the ASSERT macros return without a value and so can't stand in a function
    // that gives a Json.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }

  // Members are built in this order and destroyed in reverse, so the temporary home is there
  // before the app starts and until after it ends.
  quenwick_lib::testing::TempHome home_;
  quenwick_lib::testing::AppWith app_{register_field_day_commands};
  std::vector<fs::path> fetched_;
};

TEST_F(FieldDays, WhichFolderIsTheRoot) {
  EXPECT_FALSE(field_root());
  dir(cloud());
  EXPECT_EQ(field_root(), cloud());  // nothing chosen: the companion app's cloud folder

  fs::path outer = dir(home_.root() / "outer");
  // "outer" has none of the app's folders itself, so only the second look, inside "Documents", can
  // match.
  dir(outer / "Documents" / "Days");
  choose(outer);
  EXPECT_EQ(field_root(), outer / "Documents");

  fs::path empty = dir(home_.root() / "empty");
  choose(empty);
  EXPECT_EQ(field_root(), empty);

  // Never created. field_folder still reports it, since the recorded choice isn't tested for
  // existence, while field_root gives nothing although the cloud folder is there.
  fs::path gone = home_.root() / "gone";
  choose(gone);
  EXPECT_FALSE(field_root());  // not the cloud folder in its place
  EXPECT_EQ(call(app_, "field_folder").value(), Json(gone.string()));

  // Trimming leaves "relative/path", which doesn't begin with "/", so it counts as no choice.
  ASSERT_TRUE(save_app_file("field-folder.txt", "  relative/path \r\nsecond line"));
  EXPECT_EQ(call(app_, "field_folder").value(), Json(nullptr));
  // Blanks on both sides and a CRLF ending are dropped, and the absolute path on the second line
  // is ignored.
  ASSERT_TRUE(save_app_file("field-folder.txt", "  " + empty.string() + " \r\n/other"));
  EXPECT_EQ(call(app_, "field_folder").value(), Json(empty.string()));
}

TEST_F(FieldDays, DayNamesAndPlaceholders) {
  fs::path days = dir(home_.root() / "f" / "Days");
  // Three of these are days. The rest fail on one point each, such as the capital extension, the
  // missing zeros in "2024-5-1" or the extra "x" in front. "..gpx.icloud" has exactly 12
  // characters, so no day is left between its dot and its endings.
  for (const char* name : {"2024-05-01.gpx", "2024-99-99.gpx", "2024-05-01.GPX", "notes.gpx", ".gpx", "2024-5-1.gpx",
                           "2024-05-01.gpx.bak", "x2024-05-01.gpx", ".2024-05-03.gpx.icloud", "..gpx.icloud", ".notes.gpx.icloud"})
    touch(days / name);
  auto found = field_days_in(days, std::nullopt, std::nullopt);
  // A map, because the order in which a directory lists its files isn't fixed.
  std::map<std::string, bool> downloaded;
  for (const auto& d : found) {
    downloaded[d.day] = d.downloaded;
    EXPECT_EQ(d.path, (days / (d.day + ".gpx")).string());
    EXPECT_FALSE(d.person || d.shoot || d.phone);
  }
  EXPECT_EQ(downloaded, (std::map<std::string, bool>{{"2024-05-01", true}, {"2024-99-99", true}, {"2024-05-03", false}}));
  // Only the placeholder is asked for, and by the name of the real file, not by its own.
  EXPECT_EQ(fetched_, std::vector<fs::path>{days / "2024-05-03.gpx"});
}

TEST_F(FieldDays, EveryRouteInOrder) {
  fs::path root = dir(home_.root() / "field");
  choose(root);
  touch(root / "Days" / "2024-05-02.gpx");
  touch(root / "Days" / "2024-05-01.gpx");
  touch(root / "Crew" / "S1" / "Thandi" / "2024-05-02.gpx");
  // The hidden folder and the link below each hold a valid day, so if either were followed a
  // further row would appear in the list.
  touch(root / "Crew" / "S1" / ".hidden" / "2024-05-02.gpx");
  fs::create_directory_symlink(root / "Crew" / "S1" / "Thandi", root / "Crew" / "S1" / "Linked");

  // Phone A has a mirror, phone B is paired without one.
  ASSERT_TRUE(save_app_file("phones.json", R"([
    {"id":"aaaaaaaaaaaaaaaa","name":"","device":"Pixel","platform":"android","host":"127.0.0.1","port":1,"pairedAt":1},
    {"id":"bbbbbbbbbbbbbbbb","name":"B","device":"iPhone","platform":"ios","host":"127.0.0.1","port":1,"pairedAt":1}])"));
  // Phone A's mirror, named by its id. Having this folder is what puts the phone into "phones".
  fs::path mirror = home_.root() / "support" / "field-phones" / "aaaaaaaaaaaaaaaa";
  touch(mirror / "Days" / "2024-05-02.gpx");
  // A shoot member without a name goes by the member id.
  touch(home_.root() / "support" / "field-shoots" / "shoot1" / "m7" / "Days" / "2024-05-03.gpx");

  Json got = info();
  EXPECT_EQ(got["folder"], root.string());
  ASSERT_EQ(got["phones"].size(), 1u);
  EXPECT_EQ(got["phones"][0]["device"], "Pixel");
  std::vector<std::string> rows;
  for (const auto& d : got["days"])
    rows.push_back(d["day"].get<std::string>() + "|" + d.value("person", "-") + "|" + d.value("shoot", "-") + "|" +
                   d.value("phone", "-"));
  // 2024-05-03 leads as the newest. Within 2024-05-02 the rows without a person come first, and of
  // those the one without a phone; Thandi's follows both. A's label is "Pixel" because its name is
  // empty.
  EXPECT_EQ(rows, (std::vector<std::string>{"2024-05-03|m7|shoot1|m7", "2024-05-02|-|-|-", "2024-05-02|-|-|Pixel",
                                            "2024-05-02|Thandi|S1|-", "2024-05-01|-|-|-"}));
  // The comparison is on the written text, so person, shoot and phone have to be left out
  // altogether, not written as null.
  EXPECT_EQ(got["days"][1].dump(), Json({{"day", "2024-05-02"}, {"path", (root / "Days" / "2024-05-02.gpx").string()},
                                         {"downloaded", true}})
                                       .dump());
}

TEST_F(FieldDays, NothingSetUpIsNull) {
  EXPECT_EQ(info(), Json(nullptr));
  // The folder that would hold shoots is no member by itself, so the answer stays null.
  dir(home_.root() / "support" / "field-shoots");  // no members yet
  EXPECT_EQ(info(), Json(nullptr));
  dir(cloud());
  // An existing but empty cloud folder is enough for an answer: the lists are empty arrays and the
  // folder is named.
  EXPECT_EQ(info(), Json({{"folder", cloud().string()}, {"days", Json::array()}, {"phones", Json::array()}}));
}

TEST_F(FieldDays, ChoosingTheFolder) {
  fs::path folder = dir(home_.root() / "field");
  // The blanks around the path are trimmed before it is checked and saved, and one line break is
  // added.
  ASSERT_TRUE(call(app_, "set_field_folder", {{"path", "  " + folder.string() + " "}}));
  EXPECT_EQ(load_app_file("field-folder.txt").value(), folder.string() + "\n");

  auto relative = call(app_, "set_field_folder", {{"path", "field"}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Not a full file path: field");
  fs::path file = touch(home_.root() / "a.gpx");
  auto not_folder = call(app_, "set_field_folder", {{"path", file.string()}});
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error(), file.string() + " isn't a folder.");
  EXPECT_EQ(load_app_file("field-folder.txt").value(), folder.string() + "\n");  // the earlier choice stays

  // A blank path deletes the settings file, so loading it succeeds with no text.
  ASSERT_TRUE(call(app_, "set_field_folder", {{"path", "   "}}));
  EXPECT_FALSE(load_app_file("field-folder.txt").value());
  // An object without "path" reads as an absent path, the same as a blank one, and the file is
  // already gone by now.
  ASSERT_TRUE(call(app_, "set_field_folder", Json::object()));  // nothing to remove is fine
}

}  // namespace
}  // namespace quenwick_lib::field
