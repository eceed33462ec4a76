/*
 * Walks support_dir() down its fallbacks by removing one variable at a time, so the order of the
 * steps matters and the process's environment stays changed afterwards.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quenwick_lib::platform {
namespace {

TEST(SupportDir, TheVariableAsItIsElseTheDataHome) {
  setenv("HOME", "/home/ann", 1);
  setenv("XDG_DATA_HOME", "/data/ann", 1);
  setenv("QUENWICK_SUPPORT_DIR", "/media/ann/Fast SSD/Quenwick support/", 1);
  EXPECT_EQ(support_dir(), std::filesystem::path("/media/ann/Fast SSD/Quenwick support/"));
  // An empty value counts as unset, so the data home takes over.
  setenv("QUENWICK_SUPPORT_DIR", "", 1);
  EXPECT_EQ(support_dir(), std::filesystem::path("/data/ann/Quenwick"));
  unsetenv("QUENWICK_SUPPORT_DIR");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(support_dir(), std::filesystem::path("/home/ann/.local/share/Quenwick"));
  unsetenv("HOME");
  EXPECT_EQ(support_dir(), std::nullopt);
}

}  // namespace
}  // namespace quenwick_lib::platform
