/*
 * Pins the format of os_error, text then number, for known and unknown codes, and its use from
 * several threads at once.
 */
#include "quenwick_base/os_error.hpp"

#include <cerrno>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quenwick_base {
namespace {

TEST(OsError, TextThenNumber) {
  EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error(99999), "Unknown error 99999 (os error 99999)");
}

TEST(OsError, ThreadsNeverSeeEachOthersTexts) {
  std::vector<std::thread> threads;
  for (int code : {ENOENT, EACCES, ENOSPC, EIO}) {
    threads.emplace_back([code] {
      const std::string want = os_error(code);
      // A failed ASSERT leaves only this lambda, so the joins below still run.
      for (int i = 0; i < 2000; ++i) ASSERT_EQ(os_error(code), want);
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace quenwick_base
