// The adapters over the camera makers' own SDKs, each compiled only when the build names the SDK's
// folder (QUENWICK_R3D_SDK_DIR, QUENWICK_BRAW_SDK_DIR). They translate calls and nothing more:
// every rule of the commands lives above the seams.
#pragma once

#include "braw_sdk.hpp"
#include "r3d_sdk.hpp"

namespace quenwick_vedezad {

// RED's R3D SDK: its static loader linked in, its decoder library loaded from the library folder.
R3dSdk& vendorR3d();
// Blackmagic's RAW SDK through its dispatch code, which loads the library from a folder.
BrawSdk& vendorBraw();

}  // namespace quenwick_vedezad
