#include "offload_cmd/find_cards.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "offload_cmd/text.hpp"
#include "offload_cmd/volumes.hpp"
#include "quenwick_offload/card.hpp"
#include "quenwick_offload/io.hpp"

namespace quenwick_lib::offload_cmd::find_cards {

namespace fs = std::filesystem;
namespace card = quenwick_offload::card;
namespace io = quenwick_offload::io;

namespace {

constexpr std::array<std::string_view, 16> kMediaExtensions{"braw", "jpeg", "mp4", "mov", "mxf", "r3d", "crm", "wav",
                                                            "bwf",  "arw",  "cr3", "cr2", "nef", "raf", "dng", "jpg"};

FoundCard found_card(const fs::path& folder) {
  return FoundCard{io::display(folder), io::display(folder.filename())};
}

bool holds_media(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = ascii_lower(io::display(it->path().filename()));
    if (name.starts_with('.')) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    const auto dot = name.rfind('.');
    const std::string_view ext = dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
    if (std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) != kMediaExtensions.end()) return true;
  }
  return false;
}

bool never_entered(const std::string& name) {
  return name.starts_with('.') || card::is_os_junk(name) || name == "ascmhl" || name == "Quenwick Offload";
}

}  // namespace

void walk(const fs::path& folder, int depth, std::vector<FoundCard>& found) {
  if (found.size() >= kMost) return;
  if (looks_like_card(folder) || holds_media(folder)) {
    found.push_back(found_card(folder));
    return;
  }
  if (depth <= 0) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    if (never_entered(io::display(it->path().filename()))) continue;
    folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  for (const auto& f : folders) walk(f, depth - 1, found);
}

}  // namespace quenwick_lib::offload_cmd::find_cards
