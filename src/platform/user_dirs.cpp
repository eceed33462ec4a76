#include "platform/user_dirs.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/folders.hpp"
#include "quenwick_base/files.hpp"

namespace quenwick_lib::platform {

namespace fs = std::filesystem;

namespace {

// The folders file is a few lines; a larger one is not the user's.
constexpr std::uint64_t kUserDirsLimit = 1ull << 20;

std::optional<fs::path> config_home() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && v[0] == '/') return fs::path(v);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

// The value of a line `XDG_PICTURES_DIR="$HOME/Pictures"`: shell-like double quotes with
// backslash escapes, and "$HOME" allowed at its start only.
std::optional<fs::path> parse_value(std::string_view v) {
  if (v.size() < 2 || v.front() != '"') return std::nullopt;
  std::string text;
  bool closed = false;
  for (std::size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 1 < v.size()) {
      text.push_back(v[++i]);
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      text.push_back(c);
    }
  }
  if (!closed) return std::nullopt;
  if (text.starts_with("$HOME")) {
    std::string_view rest = std::string_view(text).substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    auto home = home_dir();
    if (!home) return std::nullopt;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? *home : *home / std::string(rest);
  }
  if (!text.starts_with('/')) return std::nullopt;
  return fs::path(text);
}

}  // namespace

std::optional<fs::path> user_dir(std::string_view key) {
  auto base = config_home();
  if (!base) return std::nullopt;
  auto text = quenwick_base::read_file(*base / "user-dirs.dirs", {.limit = kUserDirsLimit});
  if (!text) return std::nullopt;
  std::string wanted = "XDG_" + std::string(key) + "_DIR=";
  std::optional<fs::path> found;
  std::string_view rest(*text);
  while (!rest.empty()) {
    std::string_view l = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), l.size() + 1));
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with(wanted)) continue;
    if (auto value = parse_value(l.substr(wanted.size()))) found = value;  // the last line wins, as in a shell
  }
  return found;
}

}  // namespace quenwick_lib::platform
