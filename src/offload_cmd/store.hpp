// The offload records folder ("offloads" in the configuration folder) and the one way offload
// control saves and loads its JSON files there. Saves are atomic and durable (the program's one
// atomic writer); a reader sees the old file or the new one, never a part. Loads forgive: a
// missing or damaged file reads as nothing. A damaged file that a save would replace is first
// moved aside, so one bad byte never costs the earlier records. Ids from the page become file
// names only through `record_path`.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/paths.hpp"
#include "quenwick_json/json.hpp"
#include "quenwick_offload/real_io.hpp"

namespace quenwick_lib::offload_cmd {

namespace fs = std::filesystem;

// The configuration folder joined with "offloads"; nothing is created.
std::expected<fs::path, std::string> offload_store();

// Saves the record as pretty JSON through the program's atomic writer. Errors: "Bad path",
// "Couldn't create {}: {}", "Couldn't save {}: {}".
quenwick_lib::Status write_text(const fs::path& target, std::string_view text);
template <class T>
quenwick_lib::Status write_json(const fs::path& target, const T& record) {
  return write_text(target, quenwick_json::pretty(quenwick_json::write(record)));
}

// The whole file, or nothing when it is missing or unreadable.
std::optional<std::string> read_text(const fs::path& path);

// The record in the file; nothing when the file is missing, unreadable or can't be parsed.
template <class T>
std::optional<T> read_json(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto r = quenwick_json::from_text<T>(*text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// How a file that a save is about to replace stands.
enum class Found { missing, readable, moved_aside };

// For the read-change-save of a file that holds many records (the history, the queue): the
// record when the file reads, nothing when it is missing; a file that is there but doesn't read
// is renamed to "<name>.damaged-<UTC time>" (never over another file) with a line on standard
// error. When it can't be moved aside the error says so and the caller must not save.
template <class T>
std::expected<std::optional<T>, std::string> read_json_for_save(const fs::path& path);
std::expected<void, std::string> move_aside_damaged(const fs::path& path);

// "<folder>/<id><suffix>", or nothing for an id that can't be a record's name: empty, "." or
// "..", or holding "/", "\", NUL or another control character.
std::optional<fs::path> record_path(const fs::path& folder, std::string_view id, std::string_view suffix);

// The records store lock: held by every read-change-save of "index.json" and "speeds.json".
std::mutex& store_lock();

// This computer's name without its trailing ".local" endings; "Computer" when the system
// can't tell.
std::string host_name();
// The rule behind `host_name`, from the bytes the system gave (nothing: the call failed).
std::string host_name_from(std::optional<std::string_view> raw);

// The engine's file access over the real file systems, shared by offload control.
quenwick_offload::io::RealIo& real_io();

// ---- template definitions ----

template <class T>
std::expected<std::optional<T>, std::string> read_json_for_save(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<T>{};
  if (auto text = read_text(path)) {
    if (auto r = quenwick_json::from_text<T>(*text)) return std::optional<T>(std::move(*r));
  }
  if (auto moved = move_aside_damaged(path); !moved) return std::unexpected(moved.error());
  return std::optional<T>{};
}

}  // namespace quenwick_lib::offload_cmd
