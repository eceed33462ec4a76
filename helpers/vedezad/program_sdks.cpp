// The SDKs this build of the program was given: an adapter over a camera maker's SDK where the
// build named its folder, the absent SDK otherwise.
#include "sdks.hpp"

#if QUENWICK_WITH_R3D_SDK || QUENWICK_WITH_BRAW_SDK
#include "vendor/vendor_sdks.hpp"
#endif

namespace quenwick_vedezad {

Sdks programSdks() {
#if QUENWICK_WITH_R3D_SDK
  R3dSdk& r3d = vendorR3d();
#else
  R3dSdk& r3d = absentR3d();
#endif
#if QUENWICK_WITH_BRAW_SDK
  BrawSdk& braw = vendorBraw();
#else
  BrawSdk& braw = absentBraw();
#endif
  return {r3d, braw};
}

}  // namespace quenwick_vedezad
