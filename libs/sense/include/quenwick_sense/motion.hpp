// How the camera moved during a shot: still, a pan, a tilt, a push in, a pull out or hand-held
// shake, from 1.2 seconds of tiny grey frames that ffmpeg decodes around the shot's middle.
//
// The shift of the picture between two frames is found by block matching over sampled pixels
// in whole numbers, so the same frames always give the same label. Nothing is reported to the
// user: a measurement that fails gives no label and no jitter.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenwick_sense::footage {

// The geometry of an excerpt frame: one byte of grey a pixel, row by row from the top.
inline constexpr std::size_t kMotionWidth = 160;
inline constexpr std::size_t kMotionHeight = 90;
inline constexpr std::size_t kMotionFrameBytes = kMotionWidth * kMotionHeight;

struct Motion {
  // "static shot", "pan", "tilt", "push in", "pull out", "handheld", or empty.
  std::string label;
  // The spread of the frame-to-frame shifts, in pixels of the 160 x 90 frame.
  float jitter = 0;
  bool operator==(const Motion&) const = default;
};

// Where the content of `earlier` at (x, y) is found in `later`: (x + dx, y + dy), each from -12
// to 12.
struct Shift {
  int dx = 0;
  int dy = 0;
  bool operator==(const Shift&) const = default;
};

// The best shift of the whole frame (the "global" search), both frames of kMotionFrameBytes.
Shift frame_shift(std::string_view earlier, std::string_view later);

// The label and jitter of consecutive excerpt frames laid end to end (a trailing partial frame
// is ignored): the shifts of each pair of neighbours, their means and spread, and the first
// rule that holds. Fewer than 4 frames give no label and a jitter of 0.
Motion motion_of(std::string_view frames);

// The motion of the 1.2 seconds of `clip` from `start` (0 or more), decoded by ffmpeg at 10
// frames a second (60 seconds at most); no label and a jitter of 0 when ffmpeg fails, runs out
// of time or gives fewer than 4 frames.
Motion camera_motion(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip, double start);

}  // namespace quenwick_sense::footage
