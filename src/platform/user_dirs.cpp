#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/folders.hpp"

namespace quenwick_lib::platform {

namespace fs = std::filesystem;

namespace {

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
  std::ifstream in(*base / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::string wanted = "XDG_" + std::string(key) + "_DIR=";
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with(wanted)) continue;
    if (auto value = parse_value(l.substr(wanted.size()))) found = value;  // the last line wins, as in a shell
  }
  return found;
}

}  // namespace quenwick_lib::platform
