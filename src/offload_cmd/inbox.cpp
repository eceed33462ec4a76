#include "offload_cmd/inbox.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "lib/helpers.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/text.hpp"
#include "quenwick_offload/io.hpp"

namespace quenwick_lib::offload_cmd {

namespace fs = std::filesystem;

bool is_note_name(std::string_view name) {
  if (name.empty() || name.starts_with('.')) return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".txt";
}

std::vector<InboxNote> inbox_notes(const fs::path& inbox) {
  std::vector<InboxNote> notes;
  std::error_code ec;
  fs::directory_iterator it(inbox, ec);
  if (ec) return notes;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind;
    if (it->symlink_status(kind).type() != fs::file_type::regular) continue;
    const std::string name = quenwick_offload::io::display(it->path().filename());
    if (!is_note_name(name)) continue;
    auto text = read_text(it->path());
    if (!text || !valid_utf8(*text)) continue;
    notes.push_back(InboxNote{name, std::move(*text)});
  }
  std::sort(notes.begin(), notes.end(), [](const InboxNote& a, const InboxNote& b) { return a.name < b.name; });
  return notes;
}

std::expected<void, std::string> inbox_done(const fs::path& inbox, const std::string& name) {
  if (!is_note_name(name)) return std::unexpected(std::string("Not an offload note."));
  std::error_code ec;
  fs::create_directories(inbox / "done", ec);
  if (ec) return std::unexpected(ec.message());
  if (std::rename((inbox / name).c_str(), (inbox / "done" / name).c_str()) != 0)
    return std::unexpected(fmt::format("Couldn't file the offload note {}: {}", name, std::strerror(errno)));
  return {};
}

}  // namespace quenwick_lib::offload_cmd
