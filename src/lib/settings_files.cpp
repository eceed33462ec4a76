/*
 * Turns a settings file name into a path in the configuration folder, and reads or saves the whole
 * file there. Loading and saving both go through app_file first, so a bad name or an unknown
 * configuration folder ends the call before the settings file is touched. The overloads without a
 * Files argument hand in real_files() and share the rest of the code.
 */
#include "lib/settings_files.hpp"

#include <sys/stat.h>

#include "platform/folders.hpp"
#include "quenwick_base/os_error.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;
using quenwick_base::os_error;

namespace {

// Far above any settings file the program writes; a larger one is not ours.
constexpr std::uint64_t kSettingsLimit = 256ULL << 20;

// The allowed characters leave out '/' and the bytes of multi-byte UTF-8 characters, so a name
// stays one component of the folder. Refusing a leading '.' also rules out "..".
bool good_settings_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Status write_atomic(quenwick_base::Files& files, const fs::path& path, std::string_view bytes) {
  auto written = files.write_atomic(path, bytes, {});
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

Status write_atomic(const fs::path& path, std::string_view bytes) {
  return write_atomic(quenwick_base::real_files(), path, bytes);
}

std::expected<fs::path, std::string> app_file(std::string_view name) {
  if (!good_settings_name(name)) return std::unexpected(std::string("Bad settings file name"));
  auto dir = platform::config_dir();
  if (!dir) return std::unexpected(std::string("The configuration folder isn't known: HOME is not set."));
  std::error_code ec;
  // An existing folder is no error for create_directories, so later calls pass here as the first
  // one does.
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return *dir / std::string(name);
}

std::expected<std::optional<std::string>, std::string> load_app_file(quenwick_base::Files& files, std::string_view name) {
  auto path = app_file(name);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  // stat follows links, so a link to nothing counts as an absent file and gives the empty
  // optional, not an error.
  if (::stat(path->c_str(), &st) != 0) return std::optional<std::string>{};
  auto text = files.read_file(*path, {.limit = kSettingsLimit});
  if (!text) return std::unexpected(std::move(text.error().text));
  if (!quenwick_base::is_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<std::string>, std::string> load_app_file(std::string_view name) {
  return load_app_file(quenwick_base::real_files(), name);
}

Status save_app_file(quenwick_base::Files& files, std::string_view name, std::string_view contents) {
  auto path = app_file(name);
  if (!path) return std::unexpected(path.error());
  return write_atomic(files, *path, contents);
}

Status save_app_file(std::string_view name, std::string_view contents) {
  return save_app_file(quenwick_base::real_files(), name, contents);
}

}  // namespace quenwick_lib
