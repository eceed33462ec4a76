// Finding ARRI's art-cmd, the user-installed tool that alone reads ARRIRAW. Looks at files and
// folders only: runs nothing and keeps nothing.
//
// What must stay true: only places the caller names are looked at. The program names the
// system's own program folders and never a home or applications folder, so a file that merely
// calls itself art-cmd somewhere under the user's folders is never taken for ARRI's tool and run.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quenwick_lib::arri {

// Where the program looks for art-cmd: the folders its installer and the system's packages use.
inline const std::vector<std::filesystem::path>& art_cmd_places() {
  static const std::vector<std::filesystem::path> places{"/usr/local/bin", "/usr/bin"};
  return places;
}

// A folder or file that may hold art-cmd: its name, split at every byte that is no ASCII letter
// or digit, has a piece "ARRI" or "Arri"; or its lower-cased name holds "art-cmd" or "art_cmd".
bool is_candidate(std::string_view name);

// A file named exactly "art-cmd" at `path` or below it: the path itself when it is such a file;
// else, within `depth` folder levels, in each folder first its files and then its sub-folders,
// both in path order. Folders that can't be listed are passed over; links are followed.
std::optional<std::filesystem::path> search(const std::filesystem::path& path, unsigned depth);

// The first regular file "art-cmd" in `places`, in order; else the first art-cmd that `search`
// finds (depth 4) under the candidates among the entries of `roots`, root by root, each root's
// entries in listing order. Nothing when none is found.
std::optional<std::filesystem::path> find_art_cmd(const std::vector<std::filesystem::path>& places,
                                                  const std::vector<std::filesystem::path>& roots);

}  // namespace quenwick_lib::arri
