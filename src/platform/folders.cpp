/*
 * Builds each folder path from environment variables, read afresh on every call, so a changed
 * variable takes effect at once. An XDG variable wins over the fallback under the home folder, and
 * without either the result is nothing.
 */
#include "platform/folders.hpp"

#include <cstdlib>

namespace quenwick_lib::platform {

namespace {

// Unset, empty and relative values all count as absent, so a relative XDG variable falls back to
// the home folder.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
  if (auto p = absolute_env(var)) return p;
  if (auto home = home_dir()) return *home / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> config_dir() {
  auto base = xdg("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / kIdentifier;
}

std::optional<std::filesystem::path> cache_dir() {
  auto base = xdg("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / kIdentifier;
}

std::optional<std::filesystem::path> data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> data_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / kIdentifier;
}

std::optional<std::filesystem::path> support_dir() {
  // Unlike the XDG variables, this one is taken as it is, even when relative.
  if (const char* v = std::getenv("QUENWICK_SUPPORT_DIR"); v && *v) return std::filesystem::path(v);
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / "Quenwick";
}

}  // namespace quenwick_lib::platform
