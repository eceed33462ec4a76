#include "lib/genai/tag_image.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/file_commands.hpp"
#include "lib/genai/content.hpp"
#include "lib/json_values.hpp"
#include "lib/paths.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/ascii.hpp"

namespace quenwick_lib::genai {

namespace {

// The shot list asked of a clip whose frame times are known; {} is the clip's length in
// whole seconds.
constexpr std::string_view kShotListRequest =
    "Also return a shot list: the clip from start to end as segments in order, each with start and end in seconds and "
    "a short label (up to 12 words: shot size and subject, e.g. \"wide of the kitchen\", \"close-up of hands kneading "
    "dough\"). Group consecutive frames that show the same framing and subject into one segment; start a new one where "
    "the framing, subject or place changes. A brief insert between two longer views is a cutaway: label it \"cutaway: "
    "\xE2\x80\xA6\". Only the frames above were seen, so boundaries are approximate: put each boundary halfway between "
    "the last frame of one segment and the first frame of the next. Segments cover the whole clip without gaps or "
    "overlaps, the first from 0, the last ending at {:.0f} seconds. A clip that holds one framing throughout is one "
    "segment.";

// Frame times count only for two or more frames, one time each, of a clip of known length.
bool frame_times_accepted(const TagArgs& a) {
  return a.frame_times && a.duration_sec && a.frame_times->size() == a.previews.size() && a.previews.size() >= 2 &&
         *a.duration_sec > 0;
}

// The job's instructions followed by what is known of this picture, each addition on a line
// of its own.
std::string tagging_text(const TagArgs& a, bool with_frames) {
  std::string text = a.prompt;
  const std::size_t count = a.previews.size();
  if (with_frames) {
    std::string frames;
    for (std::size_t i = 0; i < count; ++i)
      frames += fmt::format("{}frame {} at {}", i ? ", " : "", i + 1, clip_time((*a.frame_times)[i]));
    text += fmt::format(
        "\nThese {} images are frames spread through one video clip of {} (m:ss), in order: {}. Describe the clip as a "
        "whole.\n",
        count, clip_time(*a.duration_sec), frames);
    text += fmt::format(fmt::runtime(kShotListRequest), *a.duration_sec);
  } else if (count >= 2) {
    text += fmt::format("\nThese {} images are frames spread through one video clip, in order. Describe the clip as a whole.",
                        count);
  }
  if (a.lat && a.lon) text += fmt::format("\nGPS position where this was shot: {:.5f}, {:.5f}.", *a.lat, *a.lon);
  if (a.place)
    if (std::string place = clean_text(*a.place); !place.empty())
      text += fmt::format("\nPlace (from the GPS position and the photographer's place names): {}.", place);
  if (a.captured) text += fmt::format("\nCamera date and time: {}.", *a.captured);
  if (a.speech)
    if (std::string speech = clean_text(*a.speech); !speech.empty())
      text += "\nWhat is said in the clip, in brief: " + speech;
  text += "\nAlso return a headline: a short title for the picture, 3 to 8 words, no full stop.";
  text += "\nWrite keywords in lower case, except proper names (people, places, organisations, brands) and established "
          "capitalised terms.";
  return text;
}

Json typed(const char* type) { return Json{{"type", type}}; }

Json response_schema(bool with_shots) {
  Json properties = {{"keywords", {{"type", "ARRAY"}, {"items", typed("STRING")}}},
                     {"caption", typed("STRING")},
                     {"headline", typed("STRING")}};
  Json required = {"keywords", "caption", "headline"};
  if (with_shots) {
    properties["shots"] = {
        {"type", "ARRAY"},
        {"items",
         {{"type", "OBJECT"},
          {"properties", {{"start", typed("NUMBER")}, {"end", typed("NUMBER")}, {"shot", typed("STRING")}}},
          {"required", {"start", "end", "shot"}}}}};
    required.push_back("shots");
  }
  return {{"type", "OBJECT"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// Each preview read whole and made an inline picture, in order; the first that can't be read
// ends the reading. Only JPEG files go out: nothing else of the computer's leaves it under
// the user's key.
std::expected<std::vector<InlineData>, std::string> pictures(quenwick_base::Files& files,
                                                             const std::vector<std::string>& previews) {
  std::vector<InlineData> out;
  for (const auto& path : previews) {
    auto bytes = read_file(files, path, kBase64Limit);
    if (!bytes && bytes.error().too_big)
      return std::unexpected(fmt::format("Couldn't read preview: {} is larger than {} MB.", path, kBase64Limit >> 20));
    if (!bytes) return std::unexpected("Couldn't read preview: " + bytes.error().text);
    if (!bytes->starts_with("\xFF\xD8\xFF"))
      return std::unexpected(fmt::format("Couldn't read preview: {} isn't a JPEG picture.", path));
    out.push_back({"image/jpeg", std::move(*bytes)});
  }
  return out;
}

// A headline or a shot label: one line, trimmed, without full stops at its end.
std::string title_text(const Json& value) {
  std::string text = clean_text(vstr(value));
  while (text.ends_with('.')) text.pop_back();
  return text;
}

// Keywords in the service's order, each once: the first spelling wins among those that
// differ only in the case of ASCII letters ("Über" and "über" are two).
std::vector<std::string> keywords_of(const Json& value) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& raw : vlist(value)) {
    std::string word = clean_text(raw);
    if (!word.empty() && seen.insert(quenwick_base::ascii_lower(word)).second) kept.push_back(std::move(word));
  }
  return kept;
}

// The segments that make sense within the clip's length, by start time.
std::vector<Shot> shots_of(const Json& value, double duration) {
  std::vector<Shot> shots;
  if (!value.is_array()) return shots;
  for (const auto& item : value) {
    std::string text = title_text(member(item, "shot"));
    const Json& start = member(item, "start");
    const Json& end = member(item, "end");
    if (text.empty() || !start.is_number() || !end.is_number()) continue;
    Shot shot{std::clamp(start.get<double>(), 0.0, duration), std::clamp(end.get<double>(), 0.0, duration), std::move(text)};
    if (shot.end > shot.start) shots.push_back(std::move(shot));
  }
  std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.start < b.start; });
  return shots;
}

}  // namespace

std::string clip_time(double seconds) {
  const auto total = static_cast<long long>(std::floor(std::max(seconds, 0.0) + 0.5));
  if (total < 3600) return fmt::format("{}:{:02}", total / 60, total % 60);
  return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

std::expected<TagResult, std::string> tag_image(App& app, const TagArgs& args) {
  if (auto ok = abs_paths(args.previews); !ok) return std::unexpected(ok.error());
  auto key = saved_key();
  if (!key) return std::unexpected(key.error());
  const bool with_frames = frame_times_accepted(args);
  if (args.previews.empty()) return std::unexpected(std::string("No preview to send."));

  auto media = app.runtime().blocking([&] { return pictures(app.files(), args.previews); });
  if (!media) return std::unexpected(media.error());
  const Json config = {{"temperature", 0.2}, {"responseMimeType", "application/json"}, {"responseSchema", response_schema(with_frames)}};
  std::string body = request_body(*media, tagging_text(args, with_frames), config);
  media->clear();
  auto answer = generate(*key, args.model, std::move(body), true);
  if (!answer) return std::unexpected(answer.error());
  auto reply = reply_of(*answer, "Gemini sent no text back (the image may have been blocked).");
  if (!reply) return std::unexpected(reply.error());

  TagResult result;
  result.keywords = keywords_of(member(*reply, "keywords"));
  result.caption = clean_text(vstr(member(*reply, "caption")));
  result.headline = title_text(member(*reply, "headline"));
  if (with_frames) result.shots = shots_of(member(*reply, "shots"), *args.duration_sec);
  result.usage = usage_of(*answer);
  return result;
}

}  // namespace quenwick_lib::genai
