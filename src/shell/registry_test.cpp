#include "shell/registry.hpp"

#include <gtest/gtest.h>

#include "lib/testing.hpp"
#include "shell/registry_testing.hpp"

namespace quenwick_lib {
namespace {

// The program's table holds every feature's commands side by side: registering them all into one
// table aborts when two features claim one name, so building it is the first check.
TEST(Registry, EveryFeatureJoinsTheProgramsTable) {
  testing::TempHome home;
  auto app = testing::full_app();
  // One command of each feature's register function.
  for (const char* name : {"take_opened_files", "exiftool_version", "write_metadata", "api_key_status", "tag_image", "read_text_file",
                           "open_url", "offload_history", "offload_ack", "read_offload_records", "read_photo",
                           "library_search", "field_info", "write_field_places", "vision_version",
                           "trash_plan"}) {
    EXPECT_NE(app->commands().find(name), nullptr) << name;
  }
}

TEST(Registry, AnAppAloneHasNoCommands) {
  testing::TempHome home;
  App app;
  EXPECT_EQ(app.commands().find("take_opened_files"), nullptr);
}

}  // namespace
}  // namespace quenwick_lib
