// Test support: clips and sounds made by the real ffmpeg, and small scripts that stand in for
// tools (a scripted ffprobe, the RAW clip helper, art-cmd).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::testing {

// Runs /usr/bin/ffmpeg with these arguments after "-loglevel error -y"; true when it succeeded.
inline bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-loglevel", "error", "-y"});
  auto r = platform::run_process({"/usr/bin/ffmpeg", std::move(args)});
  return r && r->succeeded();
}

// Writes an executable shell script with this body after its "#!/bin/sh" line.
inline void script(const std::filesystem::path& path, const std::string& body) {
  quenwick_base::testing::write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace quenwick_lib::testing
