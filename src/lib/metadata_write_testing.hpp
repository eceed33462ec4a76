// Test support for the metadata writes: pictures made with ffmpeg and tagged by ExifTool,
// read back as bytes with testing.hpp's file_bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/exiftool_testing.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {

inline void PrintTo(const FileProblem& p, std::ostream* os) { *os << "{" << p.path << ": " << p.message << "}"; }

}  // namespace quenwick_lib

namespace quenwick_lib::testing {

// A JPEG at `path` carrying the given ExifTool assignments ("-DateTimeOriginal=…"), written
// without a backup; false when it couldn't be made.
inline bool write_tagged_jpeg(const std::filesystem::path& path, std::vector<std::string> assignments) {
  if (!write_jpeg(path)) return false;
  if (assignments.empty()) return true;
  assignments.push_back("-overwrite_original");
  assignments.push_back(path.string());
  auto r = run_et(assignments);
  return r && r->ok;
}

}  // namespace quenwick_lib::testing
