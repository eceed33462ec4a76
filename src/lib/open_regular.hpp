// Opening a file named by the page for reading, without ever waiting on it. A plain open of
// a FIFO waits for a writer that may never come, and a device or socket may never end, so
// each would hold a worker for ever: only regular files are read. Never follows the path
// twice: the checks are made on the descriptor that was opened.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string>

namespace quenwick_lib {

struct RegularFile {
  int fd = -1;  // blocking again, close-on-exec; the caller closes it
  struct stat st {};
};

// The opened file, or the text for the user: the system's text (a folder gives "Is a
// directory (os error 21)") or "not a regular file" for a FIFO, a device or a socket.
std::expected<RegularFile, std::string> open_regular(const std::string& path);

}  // namespace quenwick_lib
