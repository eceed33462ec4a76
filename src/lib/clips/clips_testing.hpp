// Test support: clips and sounds made by the real ffmpeg, and small scripts that stand in for
// tools (a scripted ffprobe, the RAW clip helper, art-cmd).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// An MXF as a camera that ffmpeg can't read writes it: its picture coding and essence
// container labels are ones ffprobe doesn't know, so it names no codec.
inline void unnamed_codec_mxf(const std::filesystem::path& path) {
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x48:r=25:d=0.2", "-c:v", "mpeg2video", "-f", "mxf",
                      path.string()}));
  std::string bytes = quenwick_base::testing::read_file(path);
  auto patch = [&](std::string_view from, std::string_view to) {
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
      bytes.replace(at, from.size(), to);
  };
  // MPEG-2 picture coding, and MPEG elementary stream frame wrapping.
  patch("\x06\x0e\x2b\x34\x04\x01\x01\x03\x04\x01\x02\x02", "\x06\x0e\x2b\x34\x04\x01\x01\x03\x04\x01\x7f\x7f");
  patch("\x06\x0e\x2b\x34\x04\x01\x01\x02\x0d\x01\x03\x01\x02\x04\x60", "\x06\x0e\x2b\x34\x04\x01\x01\x02\x0d\x01\x03\x01\x7f\x7f\x7f");
  quenwick_base::testing::write_file(path, bytes);
}

}  // namespace quenwick_lib::testing
