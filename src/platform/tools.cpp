/*
 * Locates the program's resource files and media tools from the environment, the running
 * executable's own path and the file system, asking afresh on each call. The shorter media_tool
 * passes the result of resources_dir to the longer one, which tries a shipped copy before the
 * system folders. Splitting message lines and recognising work folders are separate rules that
 * take no part in that lookup.
 */
#include "platform/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;

namespace platform {

namespace {

std::optional<fs::path> program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// The separator after the colon is required: "C:/a" passes, while "C:a" is relative to the drive's
// current folder and doesn't.
bool starts_like_absolute_path(std::string_view s) {
  if (s.starts_with('/') || s.starts_with("\\\\")) return true;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return s.size() >= 3 && letter(s[0]) && s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}

}  // namespace

std::optional<fs::path> resources_dir() {
  if (const char* v = std::getenv("QUENWICK_RESOURCES_DIR"); v && *v) return fs::path(v);
  auto dir = program_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(*dir / "resources", ec)) return *dir / "resources";
  // The ".." is folded as text, without touching the disk: /opt/q/bin gives
  // /opt/q/share/quenwick/resources even when that folder is missing.
  return (*dir / ".." / "share" / "quenwick" / "resources").lexically_normal();
}

std::optional<MessagePath> split_message_path(std::string_view line) {
  // The search resumes one character on because separators can share a space: in " - - /x" the
  // second starts at 2, inside the first.
  for (std::size_t at = line.find(" - "); at != std::string_view::npos; at = line.find(" - ", at + 1)) {
    std::string_view rest = line.substr(at + 3);
    if (!starts_like_absolute_path(rest)) continue;
    return MessagePath{std::string(trim_white_space_end(line.substr(0, at))), std::string(rest)};
  }
  return std::nullopt;
}

}  // namespace platform

std::expected<std::string, std::string> media_tool(const std::optional<fs::path>& resources, std::string_view tool) {
  if (resources) {
    fs::path shipped = *resources / "ffmpeg" / std::string(tool);
    struct stat st {};
    if (::stat(shipped.c_str(), &st) == 0) {
      // A tool unpacked without its execute bits can't be started; give them back.
      if ((st.st_mode & 0111) == 0) ::chmod(shipped.c_str(), 0755);
      return shipped.string();
    }
  }
  for (const auto& place : media_tool_places()) {
    fs::path candidate = place / std::string(tool);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return candidate.string();
  }
  return std::unexpected(fmt::format("{} wasn't found. Reinstall Quenwick, or install it: sudo apt install ffmpeg", tool));
}

std::expected<std::string, std::string> media_tool(std::string_view tool) {
  return media_tool(platform::resources_dir(), tool);
}

bool is_work_dir(const fs::path& folder, std::string_view name) {
  if (name == "Quenwick exports" || name == "Quenwick previews") return true;
  struct stat st {};
  // stat follows links, so a link to an existing store counts and a dangling one doesn't.
  return ::stat((folder / "quenwick-keywords.json").c_str(), &st) == 0;
}

}  // namespace quenwick_lib
