// The offload inbox: text notes that another offload application leaves in "offload-inbox" in
// the support folder after it has copied a card. The back end only lists them and files handled
// ones into "done"; it never parses them and never writes a note.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::offload_cmd {

struct InboxNote {
  std::string name;  // the file name, invalid UTF-8 replaced
  std::string text;  // the whole content
};
QW_RECORD(InboxNote, name, text)

// The inbox folder of a support folder.
std::filesystem::path inbox_folder(const std::filesystem::path& support);

// A note's name: not empty, no "/" or "\", not beginning with ".", ending with ".txt" in any case.
bool is_note_name(std::string_view name);

// The regular files (never links) directly in the inbox with a note's name whose content is
// UTF-8 text of at most 1 MiB, sorted by name. Never fails: no inbox gives no notes.
std::vector<InboxNote> inbox_notes(const std::optional<std::filesystem::path>& support);

// Moves the note into "done", replacing a note of that name there. Errors: "Not an offload
// note.", "No home folder.", the system's text when "done" can't be made, "Couldn't file the
// offload note {}: {}".
std::expected<void, std::string> inbox_done(const std::optional<std::filesystem::path>& support,
                                            const std::string& name);

}  // namespace quenwick_lib::offload_cmd
