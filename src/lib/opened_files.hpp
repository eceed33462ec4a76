// Documents opened with the program: which of the system's URLs become kept GPX paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick_lib {

// A file URL as a local path: "file:" with no host or the host "localhost", percent-decoded,
// invalid UTF-8 replaced. Nothing for any other URL.
std::optional<std::string> file_url_path(std::string_view url);

// The paths of the URLs that are local ".gpx" files (any case), in their order.
std::vector<std::string> gpx_paths(const std::vector<std::string>& urls);

}  // namespace quenwick_lib
