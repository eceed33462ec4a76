// Where the camera makers' libraries are looked for: one folder for RED's decoder library and
// Blackmagic's library alike, found afresh each time it is asked for.
#pragma once

#include <string>
#include <string_view>

namespace quenwick_vedezad {

// The vendors' library file names on this platform.
#if defined(__APPLE__)
inline constexpr std::string_view kR3dLibraryName = "REDR3D.dylib";
inline constexpr std::string_view kBrawLibraryName = "BlackmagicRawAPI.framework";
#else
inline constexpr std::string_view kR3dLibraryName = "REDR3D-x64.so";
inline constexpr std::string_view kBrawLibraryName = "libBlackmagicRawAPI.so";
#endif

// The folder of the running executable, links resolved; "." when it can't be found.
std::string exeFolder();

// The library folder among the candidates around the helper's own folder `folder`, in order:
// the libraries folder of the installed program (on macOS the bundle's Frameworks folder), the
// one beside the helper's folder, the helper's folder itself. The first that holds the R3D decoder
// library, else the first that holds the Blackmagic library, else the first candidate. Candidates
// are joined as texts, not normalised.
std::string libDirIn(const std::string& folder);

// $QUENWICK_VEDEZAD_LIBS as it is when it is set and not empty (unchecked), else libDirIn of the
// executable's folder.
std::string libDir();

}  // namespace quenwick_vedezad
