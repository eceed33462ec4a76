// The program's built-in configuration: what the window shell and the loopback host read
// when they start. Only constants live here; the shell decides nothing from the outside.
#pragma once

#include <string_view>

#include "quenwick_product/product.hpp"

namespace quenwick_lib::shell {

// Name, version and identifier come from the build (quenwick_product/product.hpp).
inline constexpr std::string_view kProductName = quenwick_product::kName;
inline constexpr std::string_view kVersion = quenwick_product::kVersion;
inline constexpr std::string_view kIdentifier = quenwick_product::kIdentifier;
inline constexpr std::string_view kDescription =
    "Geotag and keyword Phase One / Leica raw files before Capture One import";
// The version of the window shell's own bridge protocol, answered by "app_info".
inline constexpr std::string_view kShellVersion = "1";

// The page's own scheme and the one address it is served under.
inline constexpr std::string_view kPageScheme = "quenwick";
inline constexpr std::string_view kPageOrigin = "quenwick://app";
inline constexpr std::string_view kPageEntry = "index.html";
// Local files: asset://localhost/<percent-encoded absolute path>. The loopback host serves
// the same files under /asset/localhost/<percent-encoded absolute path>.
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetPrefix = "asset://localhost/";
inline constexpr std::string_view kServeAssetPrefix = "/asset/localhost/";

// The name under which the page posts bridge messages (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandler = "quenwick";

struct WindowSize {
  int width, height, min_width, min_height;
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kMainTitle = "Quenwick";
inline constexpr WindowSize kMainSize{1320, 860, 1040, 680};

inline constexpr std::string_view kReportPrefix = "report-";

}  // namespace quenwick_lib::shell
