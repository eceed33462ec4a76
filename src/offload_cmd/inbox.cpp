/*
 * Lists the text notes in the inbox folder and moves handled ones into its "done" subfolder. One
 * name check serves both ways: it filters the entries while listing, and it refuses a caller's
 * name before a path is built from it. A filed note leaves the listing because "done" is never
 * searched.
 */
#include "offload_cmd/inbox.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "lib/utf8.hpp"
#include "offload_cmd/text.hpp"
#include "platform/folders.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"

namespace quenwick_lib::offload_cmd {

namespace {

// Notes are a few lines; anything larger isn't one, and is never held whole.
constexpr std::uint64_t kNoteLimit = 1 << 20;

// The length is tested first: a shorter name would make `size() - 4` wrap round and substr throw.
bool ends_with_txt(std::string_view name) { return name.size() >= 4 && quenwick_base::ascii_lower(name.substr(name.size() - 4)) == ".txt"; }

}  // namespace

std::filesystem::path inbox_folder(const std::filesystem::path& support) { return support / "offload-inbox"; }

bool is_note_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  // C paths end at a null byte, so the system would act on a shorter name than the one checked
  // here.
  if (name.find('\0') != std::string_view::npos) return false;
  return ends_with_txt(name);
}

std::vector<InboxNote> inbox_notes(const std::optional<std::filesystem::path>& support) {
  std::vector<InboxNote> notes;
  if (!support) return notes;
  const auto folder = inbox_folder(*support);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return notes;
  while (dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (!is_note_name(name)) continue;
    // Up to 1,048,576 bytes, no links, regular files only: a folder named "x.txt" passes the name
    // check but fails here and is left out.
    quenwick_base::ReadOptions options;
    options.limit = kNoteLimit;
    options.follow_links = false;
    options.regular_only = true;
    auto text = quenwick_base::read_file(folder / name, options);
    if (!text || !valid_utf8(*text)) continue;
    notes.push_back(InboxNote{lossy_utf8(name), std::move(*text)});
  }
  // Byte order puts capitals first: "Card 7.TXT" comes before "a.txt".
  std::sort(notes.begin(), notes.end(), [](const InboxNote& a, const InboxNote& b) { return a.name < b.name; });
  return notes;
}

std::expected<void, std::string> inbox_done(const std::optional<std::filesystem::path>& support,
                                            const std::string& name) {
  if (!is_note_name(name)) return std::unexpected(std::string("Not an offload note."));
  if (!support) return std::unexpected(std::string("No home folder."));
  const auto folder = inbox_folder(*support);
  const auto done = folder / "done";
  std::error_code ec;
  // A "done" folder that already exists is no error.
  std::filesystem::create_directories(done, ec);
  if (ec) return std::unexpected(platform::os_error(ec.value()));
  // A rename within the inbox replaces a note of the same name in "done" in one step.
  if (::rename((folder / name).c_str(), (done / name).c_str()) != 0)
    return std::unexpected(fmt::format("Couldn't file the offload note {}: {}", name, platform::os_error(errno)));
  return {};
}

}  // namespace quenwick_lib::offload_cmd
