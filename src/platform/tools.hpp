// The outside tools and resource files the program uses, and two small rules about what
// they write: where ffmpeg and ffprobe are, where the files shipped with the program lie,
// how a tool's message line names a file, and which folders are the page's own work folders.
//
// The resources folder is, in this order: QUENWICK_RESOURCES_DIR when set and not empty; a
// folder named "resources" beside the running program (the build tree, or a program that
// was unpacked as one folder); else "../share/quenwick/resources" from the program's folder
// (an installed program: <prefix>/bin/quenwick and <prefix>/share/quenwick/resources).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick_lib {

namespace platform {

// The resources folder (see above); nothing when the program's own path can't be told.
// The folder need not exist.
std::optional<std::filesystem::path> resources_dir();

struct MessagePath {
  std::string message;
  std::string path;
};

// "Warning: Bad IFD0 directory - /cards/A001/IMG_0001.CR3" → the message and the path: the
// first " - " after which an absolute path begins ("/", "\\", or a drive letter with ":/" or
// ":\"), the message without trailing white space. Nothing when no such " - " is there.
std::optional<MessagePath> split_message_path(std::string_view line);

}  // namespace platform

// The folders searched for ffmpeg and ffprobe after the resources folder, in order.
inline const std::vector<std::filesystem::path>& media_tool_places() {
  static const std::vector<std::filesystem::path> places{"/usr/local/bin", "/usr/bin"};
  return places;
}

// The full path of the tool ("ffmpeg" or "ffprobe"): the one shipped in the resources
// folder's "ffmpeg" folder (given its execute bits when it has none), else the first of
// `media_tool_places` that holds it. Else "{} wasn't found. Reinstall Quenwick, or install
// it: sudo apt install ffmpeg".
std::expected<std::string, std::string> media_tool(std::string_view tool);
// The same with a given resources folder (none: only the system's places).
std::expected<std::string, std::string> media_tool(const std::optional<std::filesystem::path>& resources,
                                                   std::string_view tool);

// The page's own work folders inside a job's picture folder, which scans skip: named
// "Quenwick exports" or "Quenwick previews", or holding the keyword store "quenwick-keywords.json".
bool is_work_dir(const std::filesystem::path& folder, std::string_view name);

}  // namespace quenwick_lib
