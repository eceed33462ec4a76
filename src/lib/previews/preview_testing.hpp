// Test support for the preview commands: a folder of files made by the test, ExifTool run
// as a person would run it to set or read a tag, and the tools of the real program.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/exiftool.hpp"
#include "lib/previews/preview.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::previews::testing {

using Folder = quenwick_base::testing::TempDir;

inline void put(const std::filesystem::path& path, std::string_view bytes) { quenwick_base::testing::write_file(path, bytes); }

inline Tools real_tools() { return {quenwick_base::real_files(), [](const std::vector<std::string>& a) { return run_et(a); }}; }

// True when ExifTool ran and reported no error.
inline bool exiftool(const std::vector<std::string>& args) {
  auto r = run_et(args);
  return r && r->ok;
}

// The tag's value as ExifTool prints it alone ("-s3"); "" when the file has none.
inline std::string tag_of(const std::string& path, const std::string& tag) {
  auto r = run_et({"-s3", "-" + tag, path});
  if (!r) return "error: " + r.error();
  std::string v = r->stdout_;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

using quenwick_base::testing::names_in;

}  // namespace quenwick_lib::previews::testing
