// The speed store's field-wise merge and its forgiving reads.
#include "offload_cmd/speeds.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "offload_cmd/store.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// The arguments follow the record's order: read, write, read-back. The name is fixed, so the tests
// differ only in times and speeds.
DeviceSpeed speed(std::string at, std::optional<double> read, std::optional<double> write, std::optional<double> back) {
  return DeviceSpeed{"Master", read, write, back, std::move(at)};
}

TEST(Speeds, NewestSpeedsWinAbsentOnesKeepTheStoredAndTheTimeAlwaysMoves) {
  TempDir dir;
  speeds_put(dir.path(), {{"uuid:m", speed("2026-05-01T09:00:00Z", std::nullopt, 300.5, 410.0)},
                          {"card:A001", speed("2026-05-01T09:00:00Z", 90.1, std::nullopt, std::nullopt)}});
  // Two records for one key in a single call: the second merges into the result of the first, so
  // 420 read back and 310 written both survive, with the later time.
  speeds_put(dir.path(), {{"uuid:m", speed("2026-05-02T09:00:00Z", std::nullopt, std::nullopt, 420.0)},
                          {"uuid:m", speed("2026-05-02T09:00:01Z", std::nullopt, 310.0, std::nullopt)}});
  auto map = speeds_get(dir.path());
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["uuid:m"], speed("2026-05-02T09:00:01Z", std::nullopt, 310.0, 420.0));
  EXPECT_EQ(map["card:A001"].read_mb_s, 90.1);
  // Checks the file's text as well: indented, with camel-case names, and null for a speed never
  // measured.
  EXPECT_NE(read_file(dir / "speeds.json").find("\n  \"card:A001\": {\n    \"name\": \"Master\",\n    \"readMbS\": 90.1,\n"
                                                "    \"writeMbS\": null,"),
            std::string::npos);
}

TEST(Speeds, AnEmptyListTouchesNothingAndADamagedStoreStartsAgain) {
  TempDir dir;
  speeds_put(dir.path(), {});
  // An empty list returns before any write, so not even an empty store is made.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // One record without its time makes the whole map unreadable, not just that entry.
  write_file(dir / "speeds.json", R"({"uuid:old":{"name":"Old","writeMbS":1}})");  // no "at"
  EXPECT_TRUE(speeds_get(dir.path()).empty());
  speeds_put(dir.path(), {{"uuid:new", speed("2026-05-01T09:00:00Z", std::nullopt, 1.0, std::nullopt)}});
  auto map = speeds_get(dir.path());
  // The save started from an empty map, so "uuid:old" is gone.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains("uuid:new"));
}

TEST(Speeds, TheCommandAnswersTheStore) {
  testing::TempHome home;
  testing::AppWith app{register_offload_commands};
  // No store yet: the command answers an empty object, not an error.
  EXPECT_EQ(quenwick_json::compact(*testing::call(app, "offload_speeds")), "{}");
  speeds_put(*offload_store(), {{"uuid:m", speed("2026-05-01T09:00:00Z", std::nullopt, 2.5, std::nullopt)}});
  // The second call shows the new entry, so the command reads the store anew each time.
  EXPECT_EQ(quenwick_json::compact(*testing::call(app, "offload_speeds")),
            R"({"uuid:m":{"name":"Master","readMbS":null,"writeMbS":2.5,"readBackMbS":null,"at":"2026-05-01T09:00:00Z"}})");
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
