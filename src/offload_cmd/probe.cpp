/*
 * Makes a temporary file in a folder, lets the caller write to it, and reports whether that
 * worked. write_probe supplies the names and the bytes, and write_all_to does the writing.
 * with_probe_file owns the descriptor from open to close, so a callback must not close it.
 */
#include "offload_cmd/probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/folders.hpp"

namespace quenwick_lib::offload_cmd {

std::expected<void, std::string> write_all_to(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // A write that takes 0 bytes sets no errno, so it is reported as a full disk instead of
    // looping forever.
    if (w <= 0) return std::unexpected(platform::os_error(w < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(w);
  }
  return {};
}

std::expected<void, std::string> with_probe_file(const std::filesystem::path& folder,
                                                 const std::function<std::string(int n)>& name, const ProbeUse& use) {
  for (int n = 0; n < 1000; ++n) {
    const std::filesystem::path probe = folder / name(n);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(platform::os_error(errno));
    }
    std::expected<void, std::string> used = std::unexpected(std::string("the test file wasn't written"));
    try {
      used = use(fd, probe);
    } catch (const std::exception& e) {
      used = std::unexpected(std::string(e.what()));
    }
    // close can be the first to report a delayed write error, so it turns success into failure,
    // but an error from use is kept.
    if (::close(fd) != 0 && used) used = std::unexpected(platform::os_error(errno));
    ::unlink(probe.c_str());
    return used;
  }
  return std::unexpected(std::string("too many probe files are in the way"));
}

std::expected<void, std::string> write_probe(const std::filesystem::path& folder, std::string_view stem,
                                             std::string_view bytes) {
  auto name = [&](int n) {
    return n == 0 ? fmt::format("{}-{}", stem, ::getpid()) : fmt::format("{}-{}-{}", stem, ::getpid(), n);
  };
  return with_probe_file(folder, name, [&](int fd, const std::filesystem::path&) { return write_all_to(fd, bytes); });
}

}  // namespace quenwick_lib::offload_cmd
