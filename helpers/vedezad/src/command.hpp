// The helper's command line: `quenwick-vedezad info <clip> | frames <clip> <maxPx> <count>
// <outPattern> | audio <clip> <out.wav> [maxSeconds] | version`, one command per process.
//
// `run` answers every command with exactly one line on standard output (or, for a missing
// command or clip, the usage text on standard error) and never writes a second one: the kind
// operations build their reply and only `run` writes it. Its exit status is 0 after a success
// reply, 1 after an error reply and 2 after the usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "braw_sdk.hpp"
#include "r3d_sdk.hpp"
#include "reply.hpp"

namespace quenwick_vedezad {

// The SDKs the commands run on: the ones this build has, or a test's doubles.
struct Sdks {
  R3dSdk& r3d;
  BrawSdk& braw;
};

inline constexpr std::string_view kUsage =
    "usage: quenwick-vedezad info <clip> | frames <clip> <maxPx> <count> <outPattern> | audio <clip> <out.wav> "
    "[maxSeconds] | version";

// Dispatches one command line (args[0] is the program's own path) and writes its answer to `out`
// (replies) or `err` (usage). RED's SDK, when this run started it, is shut down after the reply
// is written.
int run(const std::vector<std::string>& args, const Sdks& sdks, std::FILE* out = stdout, std::FILE* err = stderr);

enum class ClipKind { r3d, braw };

// The kind by the path's extension (after the last "." that follows the last "/" or "\", in lower
// case): "braw", or "r3d" and "nev". None for any other extension or none.
std::optional<ClipKind> clipKind(std::string_view path);

// The longest edge of frames: below 65 becomes 64, 4000 and more becomes 4000.
int clampMaxPx(int max_px);
// The number of frames: below 2 becomes 1, 60 and more becomes 60.
int clampCount(int count);

}  // namespace quenwick_vedezad
