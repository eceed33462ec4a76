// The ExifTool runner: every read and write of picture metadata goes through `run_et`, each
// request in a warm ExifTool kept running between requests (exiftool_pool.hpp) when the pool
// takes it, else in a fresh ExifTool process given its arguments in an arguments file. Both
// give the same answer for the same arguments.
//
// What ExifTool runs is exactly the list it was given: an argument that the arguments-file
// format would drop or alter is written in ExifTool's C-string form, and one that can't be
// carried unchanged is refused before anything runs. The arguments file (it may hold
// names, captions and exact GPS positions) lives in a private folder of its own, readable
// only by the user, and is gone when `run_et` returns; a warm ExifTool gets the same lines
// through a pipe, and they never touch the disk. ExifTool runs in that folder (a warm one in a
// private folder removed once it started), never in the program's working folder, so no
// configuration file planted on a card or in a job folder is ever loaded. Every run has a time
// limit that grows with the files it is given, and no run is handed a pipe, socket or device
// that ExifTool would wait on for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// One file that a metadata write or check can't handle or didn't handle.
struct FileProblem {
  std::string path;     // the file as the caller named it
  std::string message;  // for the user
  bool operator==(const FileProblem&) const = default;
};
QW_RECORD(FileProblem, path, message)

// The record of one ExifTool run, and the reply of the commands that write metadata.
struct RunResult {
  bool ok = false;            // exit status 0 and nothing refused (see `refused`)
  std::uint32_t updated = 0;  // files ExifTool reported as written (`count_updated`)
  // "stdout" and "stderr" in JSON; the plain names are macros of the C library.
  std::string stdout_;  // ExifTool's standard output, as UTF-8
  std::string stderr_;  // its standard error with the minor warnings folded into one line
  std::vector<FileProblem> failed;  // empty from `run_et`; filled by the batch runner
  int signal = 0;  // the signal that ended ExifTool, or 0; not part of the JSON form
};
QW_RECORD(RunResult, ok, updated, stdout_, stderr_, failed)

// How ExifTool is started: the program, and what goes before our arguments (the script's
// path when Perl runs a copy shipped with the program).
struct ExifToolCommand {
  std::filesystem::path program;
  std::vector<std::string> lead;
};

// Where ExifTool is looked for besides a shipped copy.
struct ExifToolPlaces {
  std::vector<std::filesystem::path> perls;      // Perls that can run a shipped copy, in order
  std::vector<std::filesystem::path> installed;  // ExifTools run directly, in order
};
const ExifToolPlaces& exiftool_places();

inline constexpr std::string_view kExifToolMissing =
    "ExifTool wasn't found. Reinstall Quenwick, or install ExifTool: sudo apt install libimage-exiftool-perl";

// The shipped copy ("exiftool/exiftool" in the resources folder) run by the first Perl of
// `places` that exists, else the first installed ExifTool that exists, else kExifToolMissing.
// "Exists" means the path can be looked up; nothing is checked for being executable.
std::expected<ExifToolCommand, std::string> find_exiftool(const std::optional<std::filesystem::path>& resources,
                                                          const ExifToolPlaces& places);
// The same for this program's resources folder and the usual places.
std::expected<ExifToolCommand, std::string> find_exiftool();

// Runs ExifTool with the arguments and waits for its answer, at most `et_time_limit` of the paths among them. An
// error text means ExifTool did not run to its end (an argument or a path was refused, the
// arguments file couldn't be written, ExifTool wasn't found or couldn't be started, or it was
// stopped at its time limit); a RunResult means it ran to its end, whatever its exit status.
// Every argument that begins with "/" is taken for a path that ExifTool opens (a file to read
// or write, a folder, a track, a file to copy tags from) and must pass `et_file_refusal`.
// Blocks: call it on the blocking pool or a thread of one's own. Holds no lock while ExifTool
// works; any number may run at once (those the warm pool has no process for in fresh ones).
std::expected<RunResult, std::string> run_et(const std::vector<std::string>& args);
// The same with a given ExifTool, and a time limit in place of `et_time_limit`'s.
std::expected<RunResult, std::string> run_et_with(const ExifToolCommand& tool, const std::vector<std::string>& args,
                                                  std::optional<std::chrono::milliseconds> limit = std::nullopt);

// How long a run given `files` files and `folders` folders may take: two minutes, half a
// minute more for each file and half an hour for each folder (walked with "-r", it may hold
// thousands). Far above what ExifTool needs on a slow card, far below for ever.
std::chrono::milliseconds et_time_limit(std::size_t files, std::size_t folders);

// The text that refuses a path ExifTool must not open: one that names a pipe, a socket or a
// device (links followed), on which ExifTool would wait for ever, or a link to nothing, through
// which ExifTool would create the file it names when it writes a sidecar there. Nothing for a
// file, a folder, or a path where nothing is (ExifTool then says so itself).
std::optional<std::string> et_file_refusal(std::string_view path);

// The line that carries `arg` in an arguments file so that ExifTool reads back exactly
// `arg`: the argument itself when ExifTool takes that line as it stands, else the line in
// ExifTool's "#[CSTR]" form. `first` is the file's first argument (a byte-order mark there
// would be dropped). Fails for an argument that neither form carries unchanged: one that
// needs the C-string form and holds "$" or "@", which ExifTool would escape.
std::expected<std::string, std::string> args_file_line(std::string_view arg, bool first);

// The error text `run_et` would refuse these arguments with before running anything (a line
// break, an empty argument, one the arguments file can't carry), leaving out the checks of the
// paths among them; nothing when it takes them.
std::optional<std::string> et_args_refusal(const std::vector<std::string>& args);

// The standard errors of several runs as one: their lines in order, with the runs' folded
// minor-warning lines made into one at the end, counts added up, the first example kept.
std::string join_folded(const std::vector<std::string>& texts);

// True when `run_et` can hand ExifTool `arg` unchanged as a later argument: not empty, no line
// break, and a line `args_file_line` can write. A batch leaves out a file that fails this
// instead of letting it refuse the whole run.
bool et_can_carry(std::string_view arg);

// True when the text holds "doesn't exist or isn't writable" or "is not defined": ExifTool's
// words for tags it was asked to write and refused.
bool refused(std::string_view text);

// The files that ExifTool's summary lines report as updated, created, restored or with
// their original deleted ("    2 image files updated"), added up.
std::uint32_t count_updated(std::string_view text);

// A path for an option that reads its value as a file-name format ("-o", "-tagsfromfile"):
// every "%" doubled, so that it is taken literally.
std::string et_path(std::string_view path);

// Whether ExifTool would read a file-name value as a pattern rather than as it stands: it holds
// a token of its name formats ("%d", "%-2f", "%.3e", "%t", …), or one of the copy numbers that
// "-o" and "-W" expand ("%c", "%-c"). ExifTool has no escape for "%", so a text that holds a
// token can only be handed over by another road.
bool et_name_token(std::string_view text);
bool et_copy_token(std::string_view text);

// The lines of ExifTool's output: cut at line feeds, a carriage return just before a line
// feed dropped with it, no line after a final line feed, empty lines in between kept.
std::vector<std::string_view> et_lines(std::string_view text);

// Standard error with its "[minor]" warning lines left out and, when there were any, one
// line added at the end: "{n} minor ExifTool warnings, which it handles itself (for
// example: {first message})."
std::string fold_minor_warnings(std::string_view text);

}  // namespace quenwick_lib
