// The helper's command line: `quenwick-vision version | classify <image> [min] | faces <image> |
// trash <file>… | develop`, one command per process. Each but `develop` (develop/developer.hpp,
// which answers requests from standard input until it ends) answers with exactly one line: JSON
// on standard output with status 0, or a message on standard error (status 1 with the usage text for a
// command line it doesn't take, 2 for a picture it can't read, 3 for a failed analysis or an
// answer that can't be written as JSON).
//
// The command words are matched exactly (case counts); arguments after the ones a command takes
// are ignored.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "faces.hpp"
#include "labels.hpp"

namespace quenwick_vision {

// The engines the commands run on: the program's own, or a test's.
struct Engines {
  Classifier& classifier;
  FaceDetector& faces;
};

// 99 bytes in UTF-8 (the character after <file> is U+2026).
inline constexpr std::string_view kUsage =
    "usage: quenwick-vision version | classify <image> [min] | faces <image> | trash <file>\u2026 | develop";

// Dispatches one command line (args[0] is the program's own path), writes its one line and a
// line feed to `out` (status 0) or `err` (any other), and answers the exit status.
int run(const std::vector<std::string>& args, const Engines& engines, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace quenwick_vision
