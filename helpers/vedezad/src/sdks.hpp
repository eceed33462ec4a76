// The SDKs a build of the helper has: the camera makers' own where the build was given them, the
// absent ones otherwise.
#pragma once

#include <string_view>

#include "command.hpp"

namespace quenwick_vedezad {

// What the absent RED SDK answers: its start fails with this status, and this is its version.
inline constexpr int kAbsentR3dStatus = 1;
inline constexpr std::string_view kAbsentR3dVersion = "this build has no R3D SDK";

// An SDK that isn't there: RED's never starts, Blackmagic's never has a library. The same objects
// for the whole process.
R3dSdk& absentR3d();
BrawSdk& absentBraw();

// The SDKs of this build.
Sdks programSdks();

}  // namespace quenwick_vedezad
