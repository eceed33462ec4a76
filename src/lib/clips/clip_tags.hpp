// The rules by which tag sources other than the probe enter a clip record: one ExifTool answer
// object (with its camera-raw part), and the record of a raw clip's proxy. Apart from the
// position and a capture time that carries a zone, a rule only fills a field that is still
// empty, so what an earlier source found stands. Pure operations on one record.
#pragma once

#include <optional>
#include <utility>

#include "lib/clips/clip_record.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// The tags the scan asks ExifTool for, in order; every answer object may hold any of them.
inline constexpr const char* kClipTags[] = {
    "-Make",          "-Model",          "-GPSLatitude",    "-GPSLongitude",      "-GPSCoordinates",
    "-AppleProappsManufacturer",         "-AppleProappsModelname",                "-Encoder",
    "-Keys:CreationDate",                "-DateTimeOriginal", "-CreateDate",      "-StartTimecode",
    "-TimeCodes",     "-ReelNumber",     "-ReelName",       "-UniqueCameraModel", "-FrameRate",
    "-VideoFrameRate", "-ImageWidth",    "-ImageHeight",    "-SerialNumber"};

// A measured frame rate as a fraction: within 0.005 of 24000/1001, 30000/1001, 48000/1001,
// 60000/1001 or 120000/1001 that fraction; within 0.01 of a whole number n, n/1; else
// round(r × 1000)/1000 (halves away from zero). Nothing unless 0.5 < r < 2000.
std::optional<std::pair<std::uint32_t, std::uint32_t>> snap_rate(double r);

// Merges one object of ExifTool's "-j -n" answer into the record:
//  1. a raw clip (a `raw_format`, or a path ending in r3d, nev, braw or crm, any case) first
//     takes `fill_raw_tags`;
//  2. the make and model, each while empty, from Make and Model, AppleProappsManufacturer and
//     AppleProappsModelname, then Encoder and UniqueCameraModel split by `split_encoder_name`;
//  3. without a zone, a CreationDate that carries one replaces `captured` and sets the zone;
//  4. the position is always ExifTool's: GPSLatitude and GPSLongitude as numbers, else the
//     GPSCoordinates text; a lone latitude or longitude counts as no position;
//  5. a CinemaDNG position on whole arc-minutes is too coarse to use: it becomes `rough_gps`.
void merge_exiftool_tags(ClipInfo& clip, const quenwick_json::Json& tags);

// The camera-raw tags, each only into an empty field: capture time (DateTimeOriginal, and for
// CinemaDNG CreateDate), time code (the first word of StartTimecode or TimeCodes that is one or
// decodes as a DNG time code), reel (ReelNumber, else ReelName), picture size, frame rate
// (FrameRate, else VideoFrameRate, through `snap_rate`) and serial number.
void fill_raw_tags(ClipInfo& clip, const quenwick_json::Json& tags);

// Lends a raw clip what its proxy knows and it doesn't: capture time with its zone, time code,
// duration, rate, frame count, make, model, serial, position and sound. Never the picture size
// or the codec, which belong to the raw file.
void fill_from_proxy(ClipInfo& clip, const ClipInfo& proxy);

}  // namespace quenwick_lib
