// The Trash in the freedesktop.org layout that desktop file managers share, so that the file manager
// lists what we trash and its Restore puts it back: a file goes into the trash of its own file
// system and never crosses to another (nothing is copied, so nothing half-copied is ever left).
//
// - On the file system of the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash), there.
// - Elsewhere, in the mount's top folder: $topdir/.Trash/$uid when $topdir/.Trash is a real
//   folder (not a link) with its sticky bit, else $topdir/.Trash-$uid, made when missing. Either
//   must be a folder of ours, not a link.
// - The item's .trashinfo (its original path, percent-encoded, and the deletion time) is created
//   exclusively before the move, so two trashings never take one name; a name taken in the trash
//   becomes "name 2.ext", "name 3.ext" and so on.
// - The move never replaces anything in the trash's files folder.
// Safe from any number of threads and processes at once. Needs nothing of the program above
// libs/base: the vision helper links it too.
#pragma once

#include <filesystem>
#include <optional>

#include "quenwick_base/result.hpp"

namespace quenwick_lib::platform {

// $XDG_DATA_HOME/Trash when XDG_DATA_HOME is an absolute path, else $HOME/.local/share/Trash;
// nothing without either. Nothing is created.
std::optional<std::filesystem::path> home_trash();

// Moves the file, folder or link at `path` (a relative path is taken from the working folder;
// a link is moved itself, never what it points to) into the Trash and answers where it went:
// the item's path in that trash's "files" folder. The error is a whole text for the user: the
// system's description ("No such file or directory (os error 2)"), or "Couldn't make the Trash
// folder {folder}: {system text}" when no trash can be had on that file system.
quenwick_base::Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path);

// True when `item` names an entry directly in the "files" folder of a trash that
// `move_to_trash` uses: the home trash, a $topdir/.Trash/$uid or a $topdir/.Trash-$uid of this
// user. Judged on the text alone (absolute, no "." or ".." parts); nothing is read.
bool is_in_trash(const std::filesystem::path& item);

// Removes the .trashinfo that belongs to `item` (an entry of a trash's files folder, see
// `is_in_trash`), once the item has left the trash, so that the file manager lists no ghost of
// it. Failures are ignored.
void forget_trash_info(const std::filesystem::path& item);

}  // namespace quenwick_lib::platform
