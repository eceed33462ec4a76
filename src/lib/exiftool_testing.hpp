// Test support for the ExifTool code: small real JPEGs made with ffmpeg, and reading tags
// back through ExifTool itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/exiftool.hpp"
#include "lib/exiftool_pool.hpp"
#include "platform/process.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::testing {

// Within its life every ExifTool run is a fresh process, as when the warm pool is full or doesn't
// take a request.
class FreshExifTools {
 public:
  FreshExifTools() { EtPool::shared().set_enabled(false); }
  ~FreshExifTools() { EtPool::shared().set_enabled(true); }
  FreshExifTools(const FreshExifTools&) = delete;
  FreshExifTools& operator=(const FreshExifTools&) = delete;
};

// A 16×16 JPEG of one colour at `path`; false when ffmpeg couldn't make it.
inline bool write_jpeg(const std::filesystem::path& path, const std::string& colour = "red") {
  auto r = platform::run_process({"/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                      "color=c=" + colour + ":s=16x16", "-frames:v", "1", path.string()}});
  return r && r->succeeded() && std::filesystem::exists(path);
}

// The tags of one file as ExifTool's JSON object (null when ExifTool gave none).
inline quenwick_json::Json read_tags(const std::filesystem::path& path, const std::vector<std::string>& tags) {
  std::vector<std::string> args{"-j"};
  args.insert(args.end(), tags.begin(), tags.end());
  args.push_back(path.string());
  auto r = run_et(args);
  if (!r) return nullptr;
  auto doc = quenwick_json::parse(r->stdout_);
  if (!doc || !doc->is_array() || doc->empty()) return nullptr;
  return (*doc)[0];
}

}  // namespace quenwick_lib::testing
