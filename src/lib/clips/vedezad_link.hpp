// The program's side of the RAW clip helper (quenwick-vedezad, which reads RED R3D, Nikon N-RAW
// and Blackmagic RAW through the camera makers' SDKs): finding it among the resources, running
// one of its commands and reading its one-line JSON answer, and laying an `info` answer onto a
// clip record.
//
// What must stay true: the helper is only ever the program shipped in the resources folder
// (never one found on PATH), and a mode is only changed there; a run that hangs inside a
// vendor's SDK is stopped after `kRawToolLimit` and counts as failed, so no scan or extraction
// waits for ever. A failed run is one error text, never a crash or a half-filled record.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/clips/clip_record.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// The longest one run of a camera maker's decoder (the helper, ARRI's art-cmd) may take: far
// beyond what a frame or a clip's sound needs, short of holding a whole scan for ever.
inline constexpr std::chrono::minutes kRawToolLimit{10};

// The raw formats the helper reads: "RED R3D", "Nikon N-RAW" and "Blackmagic RAW".
bool helper_reads(const std::optional<std::string>& raw_format);

// "resources/vedezad/quenwick-vedezad" when it is a regular file; given the modes 0755 when it
// has no execute bit at all (a failure is ignored; a link is never changed). Nothing without a
// resources folder or the file.
std::optional<std::filesystem::path> vedezad_tool();
std::optional<std::filesystem::path> vedezad_tool(const std::optional<std::filesystem::path>& resources);

// Runs the helper with `args` and reads the last line of its standard output that begins with
// "{" (after white space): that JSON object when its "ok" is true, whatever the exit status.
// Errors: "Couldn't start the raw decoder: {}"; "The raw decoder gave no answer. {}" with its
// trimmed standard error; the answer's "error" text (empty when it has none); and "The raw
// decoder didn't finish within 10 minutes, so it was stopped." for a run past `limit`.
std::expected<quenwick_json::Json, std::string> vedezad_run(const std::filesystem::path& helper,
                                                            const std::vector<std::string>& args,
                                                            std::chrono::milliseconds limit = kRawToolLimit);

// Lays the helper's `info` answer onto the record the scan has so far, field by field; values
// of the wrong type or that don't read are passed over:
//  - size (both non-zero), frame count (non-zero), rate ("fpsNum"/"fpsDen", else "fps" through
//    `snap_rate`) replace the record's; the duration follows from frames and rate when both
//    are known, replacing any earlier one;
//  - a time code of the form HH:MM:SS:FF replaces the record's; make, model, serial and reel
//    fill only what is empty; sound is set, never cleared;
//  - the recording rate of the metadata, where it differs from the clip's rate by more than
//    0.5, is `record_fps` (three decimals): an over- or under-cranked clip;
//  - the local date and time, else the date recorded with the clip number's month, day, hour and
//    minute (and the time code's seconds where it agrees), replace `captured`; with the UTC date
//    and time they give `tz_offset` in quarter hours, within 14 hours.
void fill_from_decoder(ClipInfo& clip, const quenwick_json::Json& info);

}  // namespace quenwick_lib
