/*
 * Checks who closes a descriptor and when, asking the kernel instead of relying on what the
 * wrapper says of itself.
 */
#include "quenwick_base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quenwick_base {
namespace {

// A closed number makes fcntl fail, but the answer only holds until another open is given the same
// number.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhenItsOwnerIsDone) {
  int raw;
  {
    Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    raw = fd.get();
    Fd moved(std::move(fd));
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  Fd failed(::open("/nonexistent/quenwick", O_RDONLY));
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.get(), -1);
  // Closing an Fd that holds nothing counts as success, so a failed open needs no special case.
  EXPECT_TRUE(failed.close());
}

TEST(Fd, ReleaseHandsOnAndCloseReports) {
  Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int raw = fd.release();
  EXPECT_FALSE(fd);
  EXPECT_TRUE(is_open(raw));
  Fd again(raw);
  EXPECT_TRUE(again.close());
  EXPECT_FALSE(again);
  EXPECT_FALSE(is_open(raw));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd a(fds[0]), b(fds[1]);
  a = std::move(b);  // the read end is closed, the write end is held
  EXPECT_FALSE(is_open(fds[0]));
  EXPECT_EQ(a.get(), fds[1]);
}

}  // namespace
}  // namespace quenwick_base
