/*
 * Pins down the path rule, the encoding and the mirror folder lookup. The first two tests work on
 * strings alone; the last builds real folders under a temporary home. The accepted and rejected
 * lists sit close to each limit, so a changed rule shows up as one named path.
 */
#include "phone/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/testing.hpp"

namespace quenwick_lib::phone {
namespace {

namespace fs = std::filesystem;

TEST(PhonePaths, TheOneRuleForWhatAPhoneNames) {
  // 5 bytes of "Days/", 391 letters and 4 of ".gpx" make exactly 400, the longest path allowed;
  // the rejected list uses 392 letters for 401.
  std::string longest = "Days/" + std::string(391, 'a') + ".gpx";
  ASSERT_EQ(longest.size(), 400u);
  for (const std::string& ok : {std::string("Days/2024-05-01.gpx"), std::string("Photos/IMG 1.jpg"), std::string("index.json"),
                                std::string("hello.json"), std::string("Places/Acme - North- 2025.geojson"),
                                std::string("Crew/S1/Thandi/2024-05-01.gpx"), std::string("Photos/COM10.jpg"),
                                std::string("Photos/console.txt"), std::string("Photos/\u00e9t\u00e9.jpg"), longest})
    EXPECT_TRUE(safe_path(ok)) << ok;
  // The path with a zero byte passes its length, 8, because a string built from the bare literal
  // would stop at that byte and test "Days/a" instead.
  for (const std::string& bad :
       {std::string("Days"), std::string("Days/"), std::string("Days//a.gpx"), std::string("days/a.gpx"), std::string("Days/.a"),
        std::string("Days/.."), std::string("Days/a."), std::string("Days/a "), std::string("Days/a:b"), std::string("Days/CON.gpx"),
        std::string("Days/com3.txt"), std::string("Days/lpt9"), std::string("Music/a.mp3"), std::string("Days\\a.gpx"),
        std::string("Days/a\x01"), std::string("Days/a\u0085"), std::string("Days/a\0b", 8), std::string("/Days/a.gpx"),
        std::string(""), "Days/" + std::string(392, 'a') + ".gpx", std::string("Days/a?.gpx"), std::string("Days/\"a\"")})
    EXPECT_FALSE(safe_path(bad)) << bad;
}

TEST(PhonePaths, Encoding) {
  EXPECT_EQ(encode_path("Photos/IMG 1.jpg"), "Photos/IMG%201.jpg");
  EXPECT_EQ(encode_path("Places/\u00e9~_-.x"), "Places/%C3%A9~_-.x");
  // "%" is itself encoded, so encoding an already encoded path would change it again.
  EXPECT_EQ(encode_path("a?b#c%d"), "a%3Fb%23c%25d");
}

TEST(PhonePaths, MirrorFoldersAndTheirDays) {
  quenwick_lib::testing::TempHome home;
  // Both letter cases count as hexadecimal digits, and the folder name keeps the case it was
  // given.
  auto dir = mirror_dir("0123456789abCDEF");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.root() / "support" / "field-phones" / "0123456789abCDEF");
  EXPECT_FALSE(fs::exists(*dir));
  // In turn: 15 digits, a letter outside a to f, and a slash that would otherwise add a folder
  // level.
  for (const char* bad : {"0123456789abcde", "0123456789abcdeg", "0123456789abcd/f"}) EXPECT_FALSE(mirror_dir(bad)) << bad;

  fs::create_directories(*dir / "Days");
  // Each temporary stream creates an empty file. "notes" is not ten characters long and the ".txt"
  // file has the wrong ending, so two days remain.
  for (const char* name : {"2024-05-01.gpx", "2024-05-03.gpx", "notes.gpx", "2024-05-02.txt"}) std::ofstream(*dir / "Days" / name);
  EXPECT_EQ(mirror_days(*dir), (std::vector<std::string>{"2024-05-03", "2024-05-01"}));
  EXPECT_TRUE(mirror_days(home.root()).empty());
}

}  // namespace
}  // namespace quenwick_lib::phone
