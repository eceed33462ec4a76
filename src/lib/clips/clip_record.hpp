// The records of the clip scan. `ClipInfo` is everything the program knows about one clip, raw
// clip, frame folder or sound recording; the scan builds one per clip and the page keeps it in
// its list of files. `ScanProgress` is the payload of the "scan-progress" event that the photo
// scan ("photos") and the clip scan ("clips", "clip GPS") send while they work; the page shows
// it as a count with a progress bar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// One point of a drone's flight path: the camera-clock time "YYYY:MM:DD HH:MM:SS", latitude,
// longitude. Written as the JSON array [time, lat, lon].
using TrackPoint = std::tuple<std::string, double, double>;

// One clip. Every builder starts from the empty record (texts empty, optionals absent, numbers
// 0, flags false, lists empty) and fills what its source knows. Its JSON form always has all
// 31 keys below, in this order, absent optionals as null; `codec` is never sent.
struct ClipInfo {
  std::string path;       // a file, or a folder holding a frame sequence
  std::string file_name;  // last component of `path`, non-UTF-8 bytes replaced
  std::string make;
  std::string model;
  std::string serial;
  std::optional<std::string> captured;   // camera-local "YYYY:MM:DD HH:MM:SS"
  std::optional<std::string> tz_offset;  // "+HH:MM" / "-HH:MM"
  std::optional<double> lat;             // never one without the other
  std::optional<double> lon;
  double duration_sec = 0.0;
  std::uint32_t fps_num = 0;
  std::uint32_t fps_den = 0;
  std::uint64_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> timecode;  // "HH:MM:SS:FF", ";" before the frames for drop frame
  bool has_audio = false;
  std::uint32_t audio_channels = 0;
  std::uint32_t audio_rate = 0;
  std::vector<TrackPoint> srt_track;     // from the DJI telemetry file beside the clip
  std::optional<std::string> raw_format;  // "RED R3D", …, "CinemaDNG"; none for ordinary clips
  std::optional<std::string> proxy;       // the proxy whose data stood in for a raw clip
  std::optional<std::string> reel;
  bool audio_only = false;  // a sound recording without pictures
  std::optional<std::string> scene;
  std::optional<std::string> take;
  std::optional<std::string> sound_note;
  bool circled = false;
  std::vector<std::string> tracks;  // names of the sound tracks
  std::optional<double> record_fps;  // the rate the camera recorded at, where the RAW clip helper says
  std::optional<std::pair<double, double>> rough_gps;  // a camera position too coarse to use

  std::string codec;  // ffprobe's name of the video stream's codec; never sent to the page
};
QW_RECORD(ClipInfo, path, file_name, make, model, serial, captured, tz_offset, lat, lon, duration_sec, fps_num,
          fps_den, frames, width, height, timecode, has_audio, audio_channels, audio_rate, srt_track, raw_format,
          proxy, reel, audio_only, scene, take, sound_note, circled, tracks, record_fps, rough_gps)

struct ScanProgress {
  std::string stage;  // "photos", "clips" or "clip GPS"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
QW_RECORD(ScanProgress, stage, done, total)

}  // namespace quenwick_lib
