/*
 * Gives the offload records their folder, file names, lock and file access. Damaged files are
 * renamed rather than deleted, so their content stays for the user. The lock isn't taken in here:
 * a caller that reads, changes and writes back must hold it throughout, as speeds_put does.
 */
#include "offload_cmd/store.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "offload_cmd/records.hpp"
#include "platform/folders.hpp"
#include "quenwick_offload/real_io.hpp"
#include "lib/settings_files.hpp"
#include "lib/utf8.hpp"

namespace quenwick_lib::offload_cmd {

std::expected<fs::path, std::string> offload_store() {
  auto dir = platform::config_dir();
  if (!dir) return std::unexpected(std::string("The configuration folder isn't known: HOME is not set."));
  return *dir / "offloads";
}

quenwick_lib::Status write_text(const fs::path& target, std::string_view text) {
  return write_atomic(target, text);
}

// A missing file and an unreadable one both give nothing; the caller can't tell them apart.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = real_io().read_small(path);
  if (!bytes) return std::nullopt;
  return std::string(io::as_text(*bytes));
}

namespace {

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

std::expected<void, std::string> move_aside_damaged(const fs::path& path) {
  const std::string base = path.filename().string() + ".damaged-" + utc_stamp();
  // Tries the plain name, then "-1" to "-99", as two files set aside within one second share a
  // stamp. Only a taken name leads to another try; other errors end it at once.
  for (int n = 0; n < 100; ++n) {
    fs::path aside = path.parent_path() / (n == 0 ? base : fmt::format("{}-{}", base, n));
    auto moved = real_io().rename_noreplace(path, aside);
    if (moved) {
      std::fprintf(stderr, "quenwick: %s couldn't be read; it was kept as %s and a new one is started\n",
                   path.c_str(), aside.c_str());
      return {};
    }
    if (moved.error().kind != io::ErrorKind::already_exists)
      return std::unexpected(fmt::format("Couldn't save {}: it can't be read and couldn't be kept aside ({})",
                                         io::display(path), moved.error().text));
  }
  return std::unexpected(fmt::format("Couldn't save {}: it can't be read and couldn't be kept aside", io::display(path)));
}

// The id becomes part of a file name, so separators, control characters and the dot names are
// refused; otherwise "../x" would lead out of the folder.
std::optional<fs::path> record_path(const fs::path& folder, std::string_view id, std::string_view suffix) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  for (unsigned char c : id)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return std::nullopt;
  return folder / (std::string(id) + std::string(suffix));
}

std::mutex& store_lock() {
  static std::mutex lock;
  return lock;
}

std::string host_name_from(std::optional<std::string_view> raw) {
  if (!raw) return "Computer";
  std::string_view bytes = *raw;
  auto nul = bytes.find('\0');
  // No terminator means the name may have been cut off, so it isn't used.
  if (nul == std::string_view::npos) return "Computer";
  bytes = bytes.substr(0, nul);
  if (bytes.empty()) return "Computer";
  std::string name = lossy_utf8(bytes);
  while (name.ends_with(".local")) name.resize(name.size() - 6);
  return name;
}

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf) != 0) return host_name_from(std::nullopt);
  // Passes the whole buffer, not a C string, so that a missing terminator can be noticed.
  return host_name_from(std::string_view(buf, sizeof buf));
}

io::RealIo& real_io() {
  static io::RealIo io;
  return io;
}

}  // namespace quenwick_lib::offload_cmd
