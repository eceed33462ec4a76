// Keywords, a caption and a headline for one still or one clip from Gemini, with the user's
// own key: the still's preview or the clip's frames go out whole, with the job's tagging
// instructions and what is known of the picture (position, place, camera time, what is said);
// for a clip whose frame times are known, a shot list comes back too.
//
// Only files that begin as a JPEG leave the computer, and only after the path and key checks.
// Nothing is kept between calls and nothing is written.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/genai/transport.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {
class App;
}

namespace quenwick_lib::genai {

struct TagArgs {
  std::vector<std::string> previews;  // JPEG files, in order: a still's preview, or a clip's frames
  std::string model;
  std::string prompt;  // the job's tagging instructions, sent first and unchanged
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<std::string> captured;  // camera date and time as the page shows it
  std::optional<std::string> place;     // place names known for the picture, one line
  std::optional<std::string> speech;    // what is said in the clip, in brief
  std::optional<std::vector<double>> frame_times;  // seconds of each frame in `previews`
  std::optional<double> duration_sec;              // the clip's length
};
QW_RECORD(TagArgs, previews, model, prompt, lat, lon, captured, place, speech, frame_times, duration_sec)

// One segment of a clip's shot list as Gemini saw it, in seconds from the clip's start. Not
// the on-device shot analysis's record.
struct Shot {
  double start = 0;
  double end = 0;
  std::string text;
};
QW_RECORD(Shot, start, end, text)

struct TagResult {
  std::vector<std::string> keywords;
  std::string caption;
  std::string headline;
  std::optional<std::vector<Shot>> shots;  // only when frame times were sent; may be empty
  std::optional<Usage> usage;
};
QW_RECORD(TagResult, keywords, caption, headline, shots, usage)
QW_OMITTED(TagResult, shots, usage)

// A time as the tagging text writes it: "0:05", "12:40" below an hour, else "1:02:03"; the
// seconds rounded, halves up, a negative time counted as 0.
std::string clip_time(double seconds);

// Tags the pictures of `args`. Checks first, in this order: every preview path ("Not a full
// file path: {}"), the saved key, then at least one preview ("No preview to send."). The
// previews are read whole on the blocking pool through `app.files()` ("Couldn't read
// preview: {}"); the answer's failures are the transport's texts and "Gemini sent no text
// back (the image may have been blocked)." or "Unreadable reply from Gemini: {}".
std::expected<TagResult, std::string> tag_image(App& app, const TagArgs& args);

}  // namespace quenwick_lib::genai
