// Tagging a still or a clip's frames against the loopback stand-in of Gemini: the checks and
// their order, the exact request, and how answers are read.
#include "lib/genai/tag_image.hpp"

#include "lib/file_commands.hpp"
#include "lib/files_testing.hpp"
#include "lib/genai/command_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::genai {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using testing::answer_of;
using testing::google_error;
using testing::kGoodKey;
using testing::text_answer;

// Each text part ends with these two lines, whatever is known of the picture, so expected texts
// are put together as prompt, known facts, kHeadline, kLowerCase. They repeat the wording in
// tagging_text by hand: a change there must be made here too.
const std::string kHeadline = "\nAlso return a headline: a short title for the picture, 3 to 8 words, no full stop.";
const std::string kLowerCase =
    "\nWrite keywords in lower case, except proper names (people, places, organisations, brands) and established "
    "capitalised terms.";

// The response schema a request should carry, written as plain JSON apart from the code's own
// response_schema. Tests compare it whole, so a property or required name added on one side alone
// makes them fail.
Json schema(bool with_shots) {
  Json s = Json::parse(R"({"type":"OBJECT","properties":{"keywords":{"type":"ARRAY","items":{"type":"STRING"}},
    "caption":{"type":"STRING"},"headline":{"type":"STRING"}},"required":["keywords","caption","headline"]})");
  // Shots need both entries: the property describes a segment, and the name in the required list
  // obliges the answer to carry the list at all.
  if (with_shots) {
    s["properties"]["shots"] = Json::parse(R"({"type":"ARRAY","items":{"type":"OBJECT","properties":{
      "start":{"type":"NUMBER"},"end":{"type":"NUMBER"},"shot":{"type":"STRING"}},"required":["start","end","shot"]}})");
    s["required"].push_back("shots");
  }
  return s;
}

// Writes small preview files into a temporary folder and builds the command's arguments as JSON,
// so each test goes through the command by name, with camelCase fields such as frameTimes, rather
// than calling tag_image directly.
class TagImageTest : public testing::GeminiCommandTest {
 protected:
  // A preview file of the given bytes (JPEG's start marker first unless told otherwise).
  std::string preview(const std::string& name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  // Starts with the three bytes pictures() looks for. The file's name is part of the content, so
  // pictures differ from one another and a swapped order shows in the request.
  std::string jpeg(const std::string& name) { return preview(name, "\xFF\xD8\xFF\xE0 picture " + name); }
  // Fields in `more` are laid over the defaults, so a case can replace the model as well as add a
  // position or frame times. Anything but an object is ignored.
  Json args(std::vector<std::string> previews, Json more = Json::object()) {
    Json a = {{"previews", previews}, {"model", "gemini-2.5-flash"}, {"prompt", "Name the bakery's work."}};
    if (more.is_object()) a.update(more);
    return a;
  }

  TempDir dir_{"tag"};
};

// Where a call has two things wrong, the error shows which check runs first: paths, then the key,
// then an empty list, and only after those the reading of files.
TEST_F(TagImageTest, ChecksComeInOrderAndNothingIsSentOnFailure) {
  const std::string one = jpeg("a.jpg");
  // One relative path refuses the whole call, even after a good one.
  EXPECT_EQ(error_of("tag_image", args({one, "b.jpg"})), "Not a full file path: b.jpg");
  // Starting at the root isn't enough: a path with a line break in it is refused with the same
  // text.
  EXPECT_EQ(error_of("tag_image", args({"/x\n.jpg"})), "Not a full file path: /x\n.jpg");
  EXPECT_EQ(error_of("tag_image", args({})), "No preview to send.");
  forget_key();
  // With no key saved, a bad path still gives the path's error, while the empty list on the next
  // line gives the key's. Together they pin the order path, key, preview count.
  EXPECT_EQ(error_of("tag_image", args({"c.jpg"})), "Not a full file path: c.jpg");
  EXPECT_EQ(error_of("tag_image", args({})), "No Gemini key is saved. Add one in Gemini key settings.");
  EXPECT_EQ(error_of("tag_image", args({one})), "No Gemini key is saved. Add one in Gemini key settings.");
  // The failures below lie beyond the key check, so a key has to be saved again to reach them.
  save_key(kGoodKey);

  // Only JPEG files leave the computer; a preview that can't be read stops the call.
  const std::string png = preview("b.png", "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(error_of("tag_image", args({one, png})), "Couldn't read preview: " + png + " isn't a JPEG picture.");
  // Two bytes of the marker are not enough, as the check wants all three; the .jpg ending counts
  // for nothing.
  EXPECT_EQ(error_of("tag_image", args({preview("short.jpg", "\xFF\xD8")})),
            "Couldn't read preview: " + (dir_ / "short.jpg").string() + " isn't a JPEG picture.");
  // The first preview reads well and the second is missing: the call fails as a whole instead of
  // going out with one picture.
  EXPECT_EQ(error_of("tag_image", args({one, (dir_ / "gone.jpg").string()})),
            "Couldn't read preview: No such file or directory (os error 2)");
  quenwick_lib::testing::FaultyFiles files;
  files.read_error = EIO;
  app_.set_files(files);
  EXPECT_EQ(error_of("tag_image", args({one})), "Couldn't read preview: Input/output error (os error 5)");
  // A model name that would change the address is refused before any request.
  app_.set_files(quenwick_base::real_files());
  // With the real files back, the preview reads without error and the call gets as far as the
  // model name, which tag_image hands on only once the pictures are read.
  EXPECT_EQ(error_of("tag_image", args({one}, {{"model", "gemini/../x"}})),
            "\"gemini/../x\" isn't a model name Quenwick can ask for: use letters, digits, \".\", \"-\" and \"_\" only.");
  // Covers every call above: not one of them reached the server.
  EXPECT_TRUE(gemini_.seen().empty());
}

// Several pictures without frame times: the request is compared whole, and the answer comes back
// without a shot list.
TEST_F(TagImageTest, ThreePicturesThenTheTextWithWhatIsKnown) {
  const std::vector<std::string> previews{jpeg("1.jpg"), jpeg("2.jpg"), jpeg("3.jpg")};
  gemini_.script({200, text_answer(R"({"keywords":["bread"],"caption":"A baker.","headline":"Bread"})")});
  // The values need tidying on purpose. The model's outer white space must not reach the address,
  // the position is written to five decimals, and each line break in place or speech becomes a
  // space, so "\r\n" leaves two: "Cape Town,  Woodstock".
  auto r = result_of("tag_image", args(previews, {{"model", " gemini-2.5-flash\n"},
                                                  {"lat", -33.9249},
                                                  {"lon", 18.4241},
                                                  {"place", " Cape Town,\r\nWoodstock \n"},
                                                  {"captured", "2024-05-01 06:12"},
                                                  {"speech", "The oven is\nready"}}));
  // No "shots" entry at all, not an empty one, since none were asked for.
  EXPECT_EQ(r, Json::parse(R"({"keywords":["bread"],"caption":"A baker.","headline":"Bread",
    "usage":{"promptTokens":1290,"candidatesTokens":35,"totalTokens":1325}})"));

  auto seen = gemini_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(seen[0].key, kGoodKey);
  // One inline part for each picture in the order given, then the text as the last part. The
  // expected bytes are rebuilt from the file's name, as jpeg() wrote them.
  Json parts = Json::array();
  for (const auto& p : previews)
    parts.push_back({{"inlineData", {{"mimeType", "image/jpeg"}, {"data", base64("\xFF\xD8\xFF\xE0 picture " + std::filesystem::path(p).filename().string())}}}});
  parts.push_back({{"text", "Name the bakery's work."
                            "\nThese 3 images are frames spread through one video clip, in order. Describe the clip as a whole."
                            "\nGPS position where this was shot: -33.92490, 18.42410."
                            "\nPlace (from the GPS position and the photographer's place names): Cape Town,  Woodstock."
                            "\nCamera date and time: 2024-05-01 06:12."
                            "\nWhat is said in the clip, in brief: The oven is ready" +
                                kHeadline + kLowerCase}});
  Json want = {{"contents", Json::array({{{"role", "user"}, {"parts", parts}}})},
               {"generationConfig", {{"temperature", 0.2}, {"responseMimeType", "application/json"}, {"responseSchema", schema(false)}}}};
  EXPECT_EQ(sent()[0], want);
}

// Two frames, two times and a known length meet frame_times_accepted, so the text gains the frame
// list and the shot list request, and the schema gains shots. Times are rounded halves up: 2.5 is
// written 0:03 and 7.5 is written 0:08. The length appears twice, as 0:10 and as plain seconds,
// 10.
TEST_F(TagImageTest, AClipsFramesAndItsShotList) {
  gemini_.script({200, text_answer("{}")});
  auto r = result_of("tag_image", args({jpeg("f1.jpg"), jpeg("f2.jpg")}, {{"frameTimes", {2.5, 7.5}}, {"durationSec", 10}}));
  EXPECT_EQ(r["shots"], Json::array());  // asked for, none came back
  const std::string text = sent_text();
  EXPECT_EQ(text,
            "Name the bakery's work."
            "\nThese 2 images are frames spread through one video clip of 0:10 (m:ss), in order: frame 1 at 0:03, frame 2 "
            "at 0:08. Describe the clip as a whole.\nAlso return a shot list: the clip from start to end as segments in "
            "order, each with start and end in seconds and a short label (up to 12 words: shot size and subject, e.g. "
            "\"wide of the kitchen\", \"close-up of hands kneading dough\"). Group consecutive frames that show the same "
            "framing and subject into one segment; start a new one where the framing, subject or place changes. A brief "
            "insert between two longer views is a cutaway: label it \"cutaway: \u2026\". Only the frames above were seen, "
            "so boundaries are approximate: put each boundary halfway between the last frame of one segment and the first "
            "frame of the next. Segments cover the whole clip without gaps or overlaps, the first from 0, the last ending "
            "at 10 seconds. A clip that holds one framing throughout is one segment." +
                kHeadline + kLowerCase);
  EXPECT_EQ(sent()[0]["generationConfig"]["responseSchema"], schema(true));
}

// Times that can't be used are no error: the call goes on as if they had not been given, with the
// plain wording and the schema without shots.
TEST_F(TagImageTest, FrameTimesThatDontFitAreDropped) {
  std::vector<std::string> six;
  for (int i = 1; i <= 6; ++i) six.push_back(jpeg(std::to_string(i) + ".jpg"));
  struct Case {
    std::vector<std::string> previews;
    Json more;
    std::string frames_line;
  };
  // Each case breaks one condition: five times for six frames, a single frame, a length of zero, a
  // length of null. The single picture gets no line about frames, as that line needs at least two.
  const Case cases[] = {
      {six, {{"frameTimes", {1, 2, 3, 4, 5}}, {"durationSec", 12}},
       "\nThese 6 images are frames spread through one video clip, in order. Describe the clip as a whole."},
      {{six[0]}, {{"frameTimes", {1}}, {"durationSec", 12}}, ""},
      {{six[0], six[1]}, {{"frameTimes", {1, 2}}, {"durationSec", 0}},
       "\nThese 2 images are frames spread through one video clip, in order. Describe the clip as a whole."},
      {{six[0], six[1]}, {{"frameTimes", {1, 2}}, {"durationSec", nullptr}},
       "\nThese 2 images are frames spread through one video clip, in order. Describe the clip as a whole."},
  };
  for (const auto& c : cases) {
    // The answer offers a valid segment all the same, which shows that shots are read only when
    // they were asked for.
    gemini_.script({200, text_answer(R"({"shots":[{"start":0,"end":1,"shot":"wide"}]})")});
    auto r = result_of("tag_image", args(c.previews, c.more));
    EXPECT_FALSE(r.contains("shots")) << c.more;
    // Requests pile up over the loop, so the last one is this case's.
    Json body = sent().back();
    EXPECT_EQ(body["contents"][0]["parts"].back()["text"], "Name the bakery's work." + c.frames_line + kHeadline + kLowerCase);
    EXPECT_EQ(body["generationConfig"]["responseSchema"], schema(false));
  }
}

// Each known fact adds its own line or none. Place and speech are cleaned first and dropped if
// nothing is left; the camera time is used as it comes, so an empty one still writes its line. A
// latitude of 0.0000049 rounds to 0.00000 and still counts as a position.
TEST_F(TagImageTest, WhatIsKnownOfThePictureTable) {
  const std::string one = jpeg("a.jpg");
  struct Case {
    Json more;
    std::string lines;
  };
  const Case cases[] = {
      {{{"lat", 51.5}}, ""},  // a position needs both values
      {{{"lat", 0.0000049}, {"lon", -0.1}}, "\nGPS position where this was shot: 0.00000, -0.10000."},
      {{{"place", " \n\r "}}, ""},
      {{{"captured", ""}}, "\nCamera date and time: ."},
      {{{"speech", "\r\n"}, {"place", nullptr}, {"captured", nullptr}}, ""},
      {{{"speech", "Two\r\nlines "}}, "\nWhat is said in the clip, in brief: Two  lines"},
  };
  for (const auto& c : cases) {
    gemini_.script({200, text_answer("{}")});
    result_of("tag_image", args({one}, c.more));
    EXPECT_EQ(sent().back()["contents"][0]["parts"].back()["text"], "Name the bakery's work." + c.lines + kHeadline + kLowerCase)
        << c.more;
  }
}

// Rounding comes before the choice of form: 3599.5 becomes 3600 and is written 1:00:00, not 60:00.
// 3725.4 becomes 3725, which is 1 hour, 2 minutes and 5 seconds. Hours are not padded, minutes
// only after an hour.
TEST(ClipTime, Table) {
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},         {4.5, "0:05"},         {59.4, "0:59"},       {760, "12:40"},
      {3599.5, "1:00:00"}, {3725.4, "1:02:05"},  {-3, "0:00"},        {36000, "10:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(clip_time(seconds), text) << seconds;
}

// Answers of the wrong shape yield empty fields rather than errors, so long as they parse. Two
// previews go out each time because the shot cases need two frames for their times to be accepted.
TEST_F(TagImageTest, AnswersAreCleaned) {
  const std::string one = jpeg("a.jpg"), two = jpeg("b.jpg");
  struct Case {
    std::string answer;
    Json more;
    Json want;
  };
  // In the long shot case the clip lasts 30 seconds: 12 to 40 is cut to 12 to 30, and -2 to 12
  // becomes 0 to 12. Dropped are 5 to 5, which has no length, the start given as a string, and the
  // label " ...", empty once its full stops go. Sorting by start then puts "close-up" first,
  // though it came second.
  const Case cases[] = {
      {text_answer("```json\n{\"keywords\":[\"Kitchen\",\" kitchen \",\"KITCHEN\",\"\",\"\xC3\x9C" "ber\",\"\xC3\xBC" "ber\"]}\n```"),
       {}, Json::parse(R"({"keywords":["Kitchen","Über","über"],"caption":"","headline":"",
         "usage":{"promptTokens":1290,"candidatesTokens":35,"totalTokens":1325}})")},
      {text_answer(R"({"caption":" The baker\nat work. ","headline":"Bakers at dawn...","keywords":"bread"})", false), {},
       Json::parse(R"({"keywords":["bread"],"caption":"The baker at work.","headline":"Bakers at dawn"})")},
      {text_answer(R"(["a list","not an object"])", false), {}, Json::parse(R"({"keywords":[],"caption":"","headline":""})")},
      {answer_of(Json::parse(R"([{"thought":true,"text":"Let me look at the loaves."},{"text":"{\"headline\":\"Loaves\"}"}])"), false),
       {}, Json::parse(R"({"keywords":[],"caption":"","headline":"Loaves"})")},
      {text_answer(R"({"shots":[{"start":12,"end":40,"shot":"wide of the yard."},{"start":-2,"end":12,"shot":"close-up"},
                     {"start":5,"end":5,"shot":"x"},{"start":"3","end":8,"shot":"y"},{"start":1,"end":2,"shot":" ..."}]})", false),
       {{"frameTimes", {7.5, 22.5}}, {"durationSec", 30}},
       Json::parse(R"({"keywords":[],"caption":"","headline":"",
         "shots":[{"start":0.0,"end":12.0,"text":"close-up"},{"start":12.0,"end":30.0,"text":"wide of the yard"}]})")},
      {text_answer(R"({"shots":"none"})", false), {{"frameTimes", {7.5, 22.5}}, {"durationSec", 30}},
       Json::parse(R"({"keywords":[],"caption":"","headline":"","shots":[]})")},
  };
  for (const auto& c : cases) {
    gemini_.script({200, c.answer});
    EXPECT_EQ(result_of("tag_image", args({one, two}, c.more)), c.want) << c.answer;
  }
}

// Two answers with status 400 and INVALID_ARGUMENT must read differently: one blames the key, the
// other passes on the service's message. A thought and a part whose text is a number both count as
// no text. A fence marked JSON in capitals is not taken off, so that reply can't be parsed.
TEST_F(TagImageTest, AnswersThatCarryNoTags) {
  const std::string one = jpeg("a.jpg");
  const std::string invalid_key =
      google_error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.",
                   R"([{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID"}])");
  struct Case {
    int status;
    std::string body, error;
  };
  const Case cases[] = {
      {400, invalid_key, "Google refused the Gemini key. API key not valid. Please pass a valid API key."},
      {400, google_error(400, "INVALID_ARGUMENT", "Unable to process input image."),
       "Gemini returned 400 Bad Request: Unable to process input image."},
      {500, "upstream failed", "Gemini returned 500 Internal Server Error: upstream failed"},
      {200, R"({"candidates":[]})", "Gemini sent no text back (the image may have been blocked)."},
      {200, answer_of(Json::parse(R"([{"thought":true,"text":"{}"},{"text":7}])")),
       "Gemini sent no text back (the image may have been blocked)."},
      {200, text_answer("```JSON\n{}\n```"), "Unreadable reply from Gemini: "},
  };
  for (const auto& c : cases) {
    gemini_.script({c.status, c.body});
    auto text = error_of("tag_image", args({one}));
    // An expected text ending in ": " stands for a beginning only; the parser's own words must
    // follow it, whatever they are.
    if (c.error.ends_with(": ") && c.status == 200)
      EXPECT_TRUE(text.starts_with(c.error) && text.size() > c.error.size()) << text;
    else
      EXPECT_EQ(text, c.error);
  }
  // Here the response body itself isn't JSON, whereas in the last case above only the text inside
  // a well-formed answer was unreadable.
  gemini_.script({200, "<html>"});
  EXPECT_FALSE(error_of("tag_image", args({one})).empty());  // the JSON reader's own text
}

// Three ways to fail once the key and picture are in use: refused, unreadable and unreachable.
// Neither secret may show in the error texts or in what was written to stderr meanwhile.
TEST_F(TagImageTest, TheKeyAndThePicturesNeverReachATextOrTheLog) {
  const std::string one = preview("a.jpg", "\xFF\xD8\xFF secret picture bytes");
  ::testing::internal::CaptureStderr();
  std::vector<std::string> texts;
  gemini_.script({403, google_error(403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers.")});
  texts.push_back(error_of("tag_image", args({one})));
  gemini_.script({200, "not json"});
  texts.push_back(error_of("tag_image", args({one})));
  // Nothing listens on a closed port, so the connection itself fails. The base is put back
  // straight after the call.
  genai::set_gemini_base_for_tests("http://127.0.0.1:" + std::to_string(testing::closed_port()));
  texts.push_back(error_of("tag_image", args({one})));
  genai::set_gemini_base_for_tests(gemini_.base());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts[0], "Google refused the Gemini key. Method doesn't allow unregistered callers.");
  EXPECT_TRUE(texts[2].starts_with("Couldn't reach Gemini: ")) << texts[2];
  // The picture is searched for in base64, the form it has in the request body.
  const std::string picture = base64("\xFF\xD8\xFF secret picture bytes");
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(kGoodKey), std::string::npos) << t;
    EXPECT_EQ(t.find(picture), std::string::npos) << t;
  }
  EXPECT_EQ(log.find(kGoodKey), std::string::npos) << log;
  EXPECT_EQ(log.find(picture), std::string::npos) << log;
}

}  // namespace
}  // namespace quenwick_lib::genai
