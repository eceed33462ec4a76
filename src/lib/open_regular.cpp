#include "lib/open_regular.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.hpp"

namespace quenwick_lib {

std::expected<RegularFile, std::string> open_regular(const std::string& path) {
  // O_NONBLOCK makes the open of a FIFO return at once; O_NOCTTY keeps a terminal named
  // like a text file from becoming ours.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(platform::os_error(errno));
  RegularFile file{fd, {}};
  auto fail = [fd](std::string text) {
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  if (::fstat(fd, &file.st) != 0) return fail(platform::os_error(errno));
  if (S_ISDIR(file.st.st_mode)) return fail(platform::os_error(EISDIR));
  if (!S_ISREG(file.st.st_mode)) return fail("not a regular file");
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(platform::os_error(errno));
  return file;
}

}  // namespace quenwick_lib
