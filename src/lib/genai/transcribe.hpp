// What is said in a clip or sound file, written out word for word by Gemini with the user's
// own key: the clip's sound cut down by ffmpeg to one small AAC stream (one channel, 16 kHz,
// 32 kbit/s, at most the first 45 minutes), sent inline with fixed instructions and the
// shoot's description. The transcript keeps its line breaks, one per speaker turn.
//
// The sound is made in a private folder of this call and removed on every path; nothing else
// is written.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "lib/genai/transport.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {
class App;
}

namespace quenwick_lib::genai {

struct TranscribeArgs {
  std::string clip;
  std::string model;
  std::optional<std::string> context;  // the shoot's description
};
QW_RECORD(TranscribeArgs, clip, model, context)

struct Transcript {
  std::string transcript;  // one line per speaker turn; may be empty
  std::string summary;     // one sentence; may be empty
  std::optional<Usage> usage;
};
QW_RECORD(Transcript, transcript, summary, usage)
QW_OMITTED(Transcript, usage)

// The transcript of `args.clip`. Checked first: the path ("Not a full file path: {}"), then the
// saved key; then the sound is made on the blocking pool (ffmpeg's `media_tool` text, "Couldn't
// start ffmpeg: {}", "No sound could be read from this clip. {ffmpeg's message}"). Sound under
// half a second (2000 bytes) gives an empty transcript without asking Gemini.
std::expected<Transcript, std::string> transcribe_clip(App& app, const TranscribeArgs& args);

}  // namespace quenwick_lib::genai
