#include "lib_dir.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>

namespace quenwick_vedezad {

namespace {

// The helper ships in the resources folder ("resources/vedezad"): on macOS three folders below
// the bundle's contents, whose Frameworks folder is the first candidate; installed on Linux in
// share/quenwick/resources/vedezad under the prefix, whose lib/quenwick is.
#if defined(__APPLE__)
constexpr std::array<std::string_view, 3> kCandidates = {"/../../../Frameworks", "/../Frameworks", ""};
#else
constexpr std::array<std::string_view, 3> kCandidates = {"/../../../../lib/quenwick", "/../lib", ""};
#endif

bool holds(const std::string& folder, std::string_view name) {
  return ::access((folder + "/" + std::string(name)).c_str(), F_OK) == 0;
}

}  // namespace

std::string exeFolder() {
  char link[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0) return ".";
  link[n] = '\0';
  char resolved[PATH_MAX];
  if (::realpath(link, resolved) == nullptr) return ".";
  std::string path(resolved);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string libDirIn(const std::string& folder) {
  std::array<std::string, kCandidates.size()> candidates;
  for (std::size_t i = 0; i < kCandidates.size(); ++i) candidates[i] = folder + std::string(kCandidates[i]);
  for (const auto& name : {kR3dLibraryName, kBrawLibraryName}) {
    for (const auto& candidate : candidates) {
      if (holds(candidate, name)) return candidate;
    }
  }
  return candidates[0];
}

std::string libDir() {
  if (const char* libs = std::getenv("QUENWICK_VEDEZAD_LIBS"); libs != nullptr && *libs != '\0') return libs;
  return libDirIn(exeFolder());
}

}  // namespace quenwick_vedezad
