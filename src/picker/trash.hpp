// Moving the frames the user didn't keep, with their backups and sidecars, to the Trash and back.
//
// The program doesn't trash files itself: the vision helper does (`quenwick-vision trash`), in
// runs of at most 200 files, and says where each one went. Putting back moves each file from
// its place in the Trash to where it was, only when nothing has taken that name meanwhile: a
// file that appeared there is never replaced. Nothing is ever copied or deleted.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/commands.hpp"
#include "lib/trashed.hpp"
#include "quenwick_base/result.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// trash_plan, trash_files, untrash_files.
void register_trash_commands(CommandTable& t);

}  // namespace quenwick_lib

namespace quenwick_lib::picker {

// The files a move would take: each given path (once, first occurrence kept), its ExifTool backup
// "{path}_original" when that is a regular file, and its stem's sidecars "{stem}.xmp" and
// "{stem}.XMP" when they are regular files and no other file of that stem stays behind in the
// folder (one that isn't a sidecar, a backup or one of the given paths). Names compare exactly.
std::vector<std::string> with_companions(const std::vector<std::string>& paths);

// Each companion with its size in bytes, links followed; 0 when it can't be examined.
std::vector<std::pair<std::string, std::uint64_t>> trash_plan(const std::vector<std::string>& paths);

// The files moved to the Trash through the helper, one record per path in order. Fails as a whole
// when the helper is missing, or when its first run fails before anything moved.
quenwick_base::Result<std::vector<Trashed>> trash_files(const std::vector<std::string>& paths);

// Each item moved back from its `to` to its `path`, with its outcome; `path` and `to` pass
// through unchanged. A `to` outside a Trash's files folder is never moved.
std::vector<Trashed> untrash_files(std::vector<Trashed> items);

}  // namespace quenwick_lib::picker
