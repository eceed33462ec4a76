/*
 * Turns the URLs of opened documents into local paths and keeps the GPX ones: gpx_paths passes
 * each URL through file_url_path and drops those that give no path.
 */
#include "lib/opened_files.hpp"

#include <algorithm>
#include <cctype>

#include "lib/uri.hpp"
#include "lib/utf8.hpp"
#include "quenwick_base/ascii.hpp"

namespace quenwick_lib {

std::optional<std::string> file_url_path(std::string_view url) {
  constexpr std::string_view scheme = "file:";
  if (url.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    const std::string lower = quenwick_base::ascii_lower(host);
    if (!lower.empty() && lower != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return lossy_utf8(percent_decode(rest));
}

std::vector<std::string> gpx_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  for (const auto& url : urls) {
    auto path = file_url_path(url);
    // The length check also keeps size() - 4 below from wrapping round on a path such as "/a".
    if (!path || path->size() < 4) continue;
    if (quenwick_base::ascii_lower(std::string_view(*path).substr(path->size() - 4)) == ".gpx") kept.push_back(std::move(*path));
  }
  return kept;
}

}  // namespace quenwick_lib
