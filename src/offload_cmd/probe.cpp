#include "offload_cmd/probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/folders.hpp"

namespace quenwick_lib::offload_cmd {

ProbeFile::ProbeFile(quenwick_offload::io::Io& io, std::filesystem::path path) : io_(io), path_(std::move(path)) {
  (void)io_.remove_file(path_);
}

ProbeFile::~ProbeFile() { (void)io_.remove_file(path_); }

std::expected<void, std::string> write_probe(const std::filesystem::path& folder, std::string_view stem,
                                             std::string_view bytes) {
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? fmt::format("{}-{}", stem, ::getpid()) : fmt::format("{}-{}-{}", stem, ::getpid(), n);
    const std::filesystem::path probe = folder / name;
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(platform::os_error(errno));
    }
    std::string error;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = platform::os_error(w < 0 ? errno : ENOSPC);
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0 && error.empty()) error = platform::os_error(errno);
    ::unlink(probe.c_str());
    if (!error.empty()) return std::unexpected(error);
    return {};
  }
  return std::unexpected(std::string("too many probe files are in the way"));
}

}  // namespace quenwick_lib::offload_cmd
