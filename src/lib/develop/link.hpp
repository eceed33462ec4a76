// The application's side of the development helper: one `quenwick-vision develop` process for
// the whole program, kept in the process-wide slot (lib/develop_slot.hpp), sent one request line
// at a time and read one reply line back; started again when it has died, killed when it hangs;
// and the development folder in the cache folder where renders and thumbnails are written.
//
// What must hold: requests never overlap on the pipes (the slot's lock is held for the whole
// exchange, so a reply is always the answer to the request just written); a helper that died,
// hung or failed inside an exchange is killed and reaped and the slot emptied, so the next
// request starts afresh; writing to a helper that has gone is a failed write, never a signal
// that ends the program. The folder's sweep deletes only render names of other runs inside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "quenwick_base/result.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::develop {

using Json = quenwick_json::Json;

// Sends the request (an object with "op" and its keys) and answers the helper's reply as it
// came, whatever its "ok"; or the link's failure: "This copy of Quenwick can't develop raws (its
// helper is missing).", "Couldn't start the developer: …", "The developer took too long to
// answer." (25 s, 90 s for an export), "The developer stopped unexpectedly." (the request
// written twice, the second time to a fresh helper), "The developer's answer couldn't be read:
// …". Blocks for the whole exchange: call it on the blocking pool.
quenwick_base::Result<Json> develop_send(const Json& request);

// The request as it goes down the pipe: compact JSON, members in ascending order of their keys
// at every level, and a line feed.
quenwick_base::Result<std::string> wire_line(const Json& request);

// "develop" in the program's cache folder, made when missing; on the first success in the
// process the render files of other runs are swept from it (`sweep`).
quenwick_base::Result<std::filesystem::path> develop_dir();

// Deletes every file (or link) of `dir` whose name begins with "r", ends with ".jpg", holds a
// "-" and doesn't begin with "r{pid}-"; nothing else, and nothing below it. Errors ignored.
void sweep(const std::filesystem::path& dir, long pid);

// Each entry of `dir` with its name as text (invalid UTF-8 replaced); nothing when the folder
// can't be listed.
void for_each_name(const std::filesystem::path& dir, const std::function<void(const std::filesystem::directory_entry&, const std::string&)>& fn);

// The next number of the process's one sequence for render and thumbnail files.
std::uint64_t next_develop_number();

// How long a request waits for its reply: shorter in tests, never in the program.
struct DevelopWaits {
  std::chrono::milliseconds normal{25'000};
  std::chrono::milliseconds export_{90'000};
};
void set_develop_waits_for_testing(DevelopWaits waits);

}  // namespace quenwick_lib::develop
