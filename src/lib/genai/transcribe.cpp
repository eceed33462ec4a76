/*
 * Turns the speech in a clip into a transcript and a one-sentence summary. ffmpeg writes the sound
 * to a private folder as small mono AAC, the bytes go inline to Gemini with the instructions and a
 * response schema, and the two fields of the reply come back trimmed. The path and key are checked
 * before ffmpeg is started, and a clip with hardly any sound ends early, without a request.
 */
#include "lib/genai/transcribe.hpp"

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/clips/sound_source.hpp"
#include "lib/file_commands.hpp"
#include "lib/genai/content.hpp"
#include "lib/json_values.hpp"
#include "lib/paths.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::genai {

namespace {

namespace fs = std::filesystem;

// The longest stretch of a clip sent: 45 minutes, about 11 MB of sound.
constexpr double kLongestSeconds = 2700;
// Less sound than this (about half a second) holds no speech worth a request.
constexpr std::size_t kLeastSound = 2000;
// Far above what 45 minutes at 32 kbit/s can fill.
constexpr std::uint64_t kSoundLimit = 64 << 20;

constexpr std::string_view kInstructions =
    "Transcribe all speech in this audio, word for word, in the language it is spoken. Start a new line at each change "
    "of speaker, beginning with \"Speaker 1:\", \"Speaker 2:\" and so on. Leave out music and background sound. If "
    "nobody speaks, return an empty transcript. Also give a one-sentence summary of what is said (empty if nothing is "
    "said). Never guess at words you can't hear; write [inaudible].";

// The clip's sound as ADTS AAC bytes, made in a private folder that is gone on return.
std::expected<std::string, std::string> clip_sound(quenwick_base::Files& files, const fs::path& clip) {
  auto ffmpeg = media_tool("ffmpeg");
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  auto dir = PrivateDir::make("audio");
  // `dir` has to outlive the reading of the sound, as ffmpeg's output lies inside it.
  if (!dir) return std::unexpected("Couldn't make a folder for the clip's sound: " + dir.error());
  const fs::path out = dir->path() / (temp_name("audio") + ".aac");

  SoundSource source = sound_source(clip_tools(), clip, kLongestSeconds);
  // At 32 kbit/s a second takes 4000 bytes, so 2700 seconds come to about 10.8 MB. The "2700"
  // after -t repeats kLongestSeconds and must change with it. With -v error, stderr holds only
  // errors, fit for the message below.
  auto run = platform::run_process({*ffmpeg,
                                    {"-v", "error", "-y", "-i", source.source.string(), "-vn", "-ac", "1", "-ar", "16000",
                                     "-c:a", "aac", "-b:a", "32k", "-t", "2700", "-f", "adts", out.string()}});
  // Removed before any result is looked at, so no early return leaves it behind.
  if (source.temporary) remove_temporary(*source.temporary);
  if (!run) return std::unexpected("Couldn't start ffmpeg: " + run.error().text);
  auto sound = read_file(files, out.string(), kSoundLimit);
  // ffmpeg's failure is reported ahead of a failed read: its own words say more than a missing
  // output file would.
  if (!run->succeeded())
    return std::unexpected(fmt::format("No sound could be read from this clip. {}",
                                       platform::trim_white_space(lossy_utf8(run->err))));
  if (!sound) return std::unexpected(sound.error().text);
  return std::move(*sound);
}

std::string instructions(const std::optional<std::string>& context) {
  std::string text(kInstructions);
  if (context && !platform::trim_white_space(*context).empty()) {
    // Breaks become spaces to keep the context on its one line after the instructions; context of
    // white space alone adds nothing.
    std::string about = *context;
    for (char& c : about)
      if (c == '\r' || c == '\n') c = ' ';
    text += "\nAbout this shoot: " + about;
  }
  return text;
}

// Both fields are required, so silence comes back as empty strings, as the instructions ask, not
// as missing fields.
Json response_config() {
  return {{"temperature", 0},
          {"responseMimeType", "application/json"},
          {"responseSchema",
           {{"type", "OBJECT"},
            {"properties", {{"transcript", {{"type", "STRING"}}}, {"summary", {{"type", "STRING"}}}}},
            {"required", {"transcript", "summary"}}}}};
}

}  // namespace

std::expected<Transcript, std::string> transcribe_clip(App& app, const TranscribeArgs& args) {
  if (auto ok = abs_path(args.clip); !ok) return std::unexpected(ok.error());
  auto key = saved_key();
  if (!key) return std::unexpected(key.error());

  auto sound = app.runtime().blocking([&] { return clip_sound(app.files(), args.clip); });
  if (!sound) return std::unexpected(sound.error());
  // Too little sound is a success with an empty transcript and no usage, not an error.
  if (sound->size() < kLeastSound) return Transcript{};

  std::vector<InlineData> media{{"audio/aac", std::move(*sound)}};
  std::string body = request_body(media, instructions(args.context), response_config());
  // The body is built by now, so the raw sound needn't stay in memory during the request.
  media.clear();
  auto answer = generate(*key, args.model, std::move(body), false);
  if (!answer) return std::unexpected(answer.error());

  auto reply = reply_of(*answer, "Gemini sent no text back.");
  if (!reply) return std::unexpected(reply.error());
  // Line breaks stay: the transcript has one line per speaker turn.
  return Transcript{std::string(platform::trim_white_space(vstr(member(*reply, "transcript")))),
                    std::string(platform::trim_white_space(vstr(member(*reply, "summary")))), usage_of(*answer)};
}

}  // namespace quenwick_lib::genai
