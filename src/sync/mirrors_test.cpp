/*
 * Checks the listing of member folders and the reading of their state records against real files
 * under a temporary home. The fixture's helpers write state.json files below support/field-shoots,
 * and the tests compare what mirrors() and load_state() make of them. mirrors() takes no argument,
 * so the tests rely on it looking inside that home.
 */
#include "sync/mirrors.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "lib/testing.hpp"
#include "sync/member_state.hpp"

namespace quenwick_lib::sync {
namespace {

namespace fs = std::filesystem;

class Mirrors : public ::testing::Test {
 protected:
  fs::path shoots() const { return home_.root() / "support" / "field-shoots"; }
  fs::path member(const std::string& shoot, const std::string& id, const std::string& state = {}) {
    fs::path dir = shoots() / shoot / id;
    fs::create_directories(dir);
    // An empty `state` leaves the folder without any state.json. The unnamed stream closes at the
    // end of its statement, so the file is complete before anyone reads it.
    if (!state.empty()) std::ofstream(dir / "state.json") << state;
    return dir;
  }
  quenwick_lib::testing::TempHome home_;
};

TEST_F(Mirrors, NoShootsNoEntries) { EXPECT_TRUE(mirrors().empty()); }

TEST_F(Mirrors, EveryMemberFolderWithItsName) {
  member("S1", "m1", R"({"memberId":"m1","name":"Thandi"})");
  member("S1", "m2");
  member("S1", "m3", "{not json");
  // A file beside the member folders and one beside the shoot folders: neither may raise the count
  // above 3.
  std::ofstream(shoots() / "S1" / "pack.qzpack") << "x";
  std::ofstream(shoots() / "stray.txt") << "x";
  auto list = mirrors();
  ASSERT_EQ(list.size(), 3u);
  std::map<std::string, std::string> names;
  for (const auto& m : list) {
    EXPECT_EQ(m.shoot_id, "S1");
    EXPECT_EQ(m.folder, shoots() / "S1" / m.member_id);
    names[m.member_id] = m.member_name;
  }
  // A missing record and one that doesn't parse both leave the name empty, yet the member stays
  // listed under its folder's name.
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"m1", "Thandi"}, {"m2", ""}, {"m3", ""}}));
}

TEST_F(Mirrors, AShootThatCantBeListedIsLeftOut) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any folder, so none can be made unreadable here";
  member("A", "m1");
  member("B", "m2");
  fs::permissions(shoots() / "A", fs::perms::none);
  auto list = mirrors();
  // Restored before the assertions: a failed ASSERT_EQ returns at once and would leave the folder
  // locked.
  fs::permissions(shoots() / "A", fs::perms::owner_all);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].member_id, "m2");
}

TEST_F(Mirrors, MemberRecordsReadWithTheirDefaults) {
  auto alone = load_state(member("S", "a", R"({"memberId":"a"})"));
  EXPECT_EQ(alone.member_id, "a");
  EXPECT_TRUE(alone.devices.empty());
  EXPECT_FALSE(alone.last_sync);

  const char* device = R"({"deviceId":"d","deviceKey":"k","device":"Pixel","platform":"android","app":"1","firstSeen":"t","lastSeen":"t"})";
  auto with_device = load_state(member("S", "b", std::string(R"({"memberId":"b","name":"N","devices":[)") + device + "]}"));
  ASSERT_EQ(with_device.devices.size(), 1u);
  EXPECT_FALSE(with_device.devices[0].blocked);

  // A device without its key makes the whole record unreadable: the empty one.
  auto broken = load_state(member("S", "c", R"({"memberId":"c","name":"N","devices":[{"deviceId":"d"}]})"));
  EXPECT_EQ(broken.member_id, "");
  EXPECT_EQ(broken.name, "");
  EXPECT_TRUE(broken.devices.empty());
  // Without a memberId the name is dropped too, though the record holds one.
  EXPECT_EQ(load_state(member("S", "d", R"({"name":"no id"})")).name, "");
}

}  // namespace
}  // namespace quenwick_lib::sync
