#include "vedezad/proxy.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "quenwick_base/ascii.hpp"
#include "vedezad/frame_sequence.hpp"

namespace quenwick_lib::vedezad {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 9> kProxySuffixes = {"_proxy", "-proxy", " proxy", ".proxy", "_prx",
                                                            "_lowres", "_p", "-p", "_001"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One pass of `proxy_key`: each removal tried once, in order. True when something was taken off.
bool strip_once(std::string& key) {
  bool changed = false;
  for (auto suffix : kProxySuffixes) {
    // x_proxy_p loses "_p", but the 7 characters left are fewer than the 6 + 3 that "_proxy"
    // needs, so x_proxy stays.
    if (key.size() >= suffix.size() + 3 && key.ends_with(suffix)) {
      key.resize(key.size() - suffix.size());
      changed = true;
    }
  }
  // "s" and two digits after a digit: the take counter of a spanned clip (C0001S03).
  const std::size_t n = key.size();
  // The length test comes first and keeps key[n - 4] in range. In c0001s03 the "s" is at 5 and the
  // digit before it at 4, which leaves c0001.
  if (n >= 5 && key[n - 3] == 's' && is_digit(key[n - 2]) && is_digit(key[n - 1]) && is_digit(key[n - 4])) {
    key.resize(n - 3);
    changed = true;
  }
  return changed;
}

bool is_proxy_folder(const std::string& lower_name) {
  // Expects a name already in lower case. The first four must match whole, so a folder such as
  // "subclips" isn't taken.
  return lower_name == "low res" || lower_name == "lowres" || lower_name == "sub" || lower_name == "prx" ||
         lower_name.find("proxy") != std::string::npos || lower_name.find("proxies") != std::string::npos;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows links
}

// The first file of `folder` by path that can stand in for `clip`.
std::optional<fs::path> proxy_in(const fs::path& folder, const fs::path& clip, const std::string& key) {
  std::vector<fs::path> candidates;
  for (const auto& p : listing(folder)) {
    const std::string name = p.filename().string();
    // The clip would match its own key, so it is left out by path.
    if (name.empty() || name.front() == '.' || p == clip) continue;
    const std::string ext = ext_of(p);
    if (ext != "mp4" && ext != "mov" && ext != "mxf") continue;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) continue;
    if (proxy_key(p.stem().string()) == key) candidates.push_back(p);
  }
  if (candidates.empty()) return std::nullopt;
  return *std::min_element(candidates.begin(), candidates.end());
}

}  // namespace

std::string proxy_key(std::string_view stem) {
  std::string key = quenwick_base::ascii_lower(stem);
  // Ends because another pass follows only a removal, and each removal shortens the key.
  while (strip_once(key)) {
  }
  return key;
}

std::optional<fs::path> find_proxy(const fs::path& clip) {
  const std::string stem = clip.stem().string();
  if (stem.empty()) return std::nullopt;
  const std::string key = proxy_key(stem);
  const fs::path parent = clip.parent_path();
  if (parent.empty()) return std::nullopt;
  std::vector<fs::path> roots{parent};
  // The parent of the root folder is the root itself; without this check it would be searched
  // twice.
  if (fs::path up = parent.parent_path(); !up.empty() && up != parent) roots.push_back(up);

  std::vector<fs::path> folders;
  for (const auto& root : roots)
    for (const auto& p : listing(root))
      if (is_proxy_folder(quenwick_base::ascii_lower(p.filename().string())) && is_dir(p)) folders.push_back(p);
  std::sort(folders.begin(), folders.end());
  // Added after the sort, so that these two stay last and in this order.
  folders.insert(folders.end(), roots.begin(), roots.end());

  for (const auto& folder : folders)
    if (auto proxy = proxy_in(folder, clip, key)) return proxy;
  return std::nullopt;
}

}  // namespace quenwick_lib::vedezad
