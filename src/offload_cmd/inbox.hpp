// The offload inbox: text notes that another offload application leaves in "offload-inbox" of
// the support folder after it copied a card. The back end only lists them and files handled
// ones into "done"; the page reads them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::offload_cmd {

struct InboxNote {
  std::string name;
  std::string text;
};
QW_RECORD(InboxNote, name, text)

// The notes of the inbox folder, by name in byte order; unreadable ones are left out.
std::vector<InboxNote> inbox_notes(const std::filesystem::path& inbox);
// True for a note's file name: no "/", "\" or "..", not beginning with ".", ending in ".txt".
bool is_note_name(std::string_view name);
// Files the note into "done" (replacing one of the same name there).
std::expected<void, std::string> inbox_done(const std::filesystem::path& inbox, const std::string& name);

}  // namespace quenwick_lib::offload_cmd
