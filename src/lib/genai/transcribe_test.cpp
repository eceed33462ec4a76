// Transcribing clips that ffmpeg makes in the test, against the loopback stand-in of Gemini:
// the sound that is sent, when nothing is sent, how answers are read, and that nothing is
// left in the temporary folder.
#include "lib/genai/transcribe.hpp"

#include <cstdlib>

#include "lib/genai/command_testing.hpp"
#include "lib/clips/clips_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::genai {
namespace {

using quenwick_base::testing::TempDir;
using testing::answer_of;
using testing::text_answer;

// Compared with the sent text character by character, so a change of wording in the code under
// test has to be made here as well.
const std::string kInstructions =
    "Transcribe all speech in this audio, word for word, in the language it is spoken. Start a new line at each change "
    "of speaker, beginning with \"Speaker 1:\", \"Speaker 2:\" and so on. Leave out music and background sound. If "
    "nobody speaks, return an empty transcript. Also give a one-sentence summary of what is said (empty if nothing is "
    "said). Never guess at words you can't hear; write [inaudible].";

// The first bytes that a standard Base64 text stands for.
std::string first_bytes(const std::string& b64) {
  // Gives a character's 6-bit value. Whatever isn't matched, "/" as well as "=", counts as 63, so
  // this fits only a group without padding.
  auto value = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
  };
  // Four 6-bit values make 24 bits, which are three bytes: "//FQ" is 63, 63, 5, 16, or 0xFFF150,
  // giving FF F1 50. The text must have at least four characters.
  unsigned v = value(b64[0]) << 18 | value(b64[1]) << 12 | value(b64[2]) << 6 | value(b64[3]);
  return {static_cast<char>(v >> 16), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// Keeps the clips in the test's own folder and points TMPDIR at a separate subfolder, so that the
// emptiness check in TearDown sees only what a call left and not the clips themselves.
class TranscribeTest : public testing::GeminiCommandTest {
 protected:
  void SetUp() override {
    GeminiCommandTest::SetUp();
    // The folder has to exist even if a test never writes to it, because is_empty in TearDown
    // throws for a missing path.
    std::filesystem::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);  // what a call leaves behind would show here
  }
  void TearDown() override {
    // Runs after every test of the fixture, so the failing calls are held to the same clean-up as
    // the successful ones.
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
    ::unsetenv("TMPDIR");
  }

  // The output path goes last, after the options that describe the input. If ffmpeg fails, the
  // test is marked failed but goes on, and the path is still returned.
  std::string clip(const std::string& name, std::vector<std::string> ffmpeg_args) {
    const std::string path = (dir_ / name).string();
    ffmpeg_args.push_back(path);
    EXPECT_TRUE(quenwick_lib::testing::ffmpeg(ffmpeg_args)) << name;
    return path;
  }
  std::string tone(double seconds) {
    return clip("tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)});
  }
  Json args(const std::string& path, Json context = nullptr) {
    return {{"clip", path}, {"model", " gemini-2.5-flash "}, {"context", context}};
  }

  // Must stay above tmp_, which is built from it; members are initialised in the order they are
  // declared.
  TempDir dir_{"transcribe"};
  const std::filesystem::path tmp_ = dir_ / "tmp";
};

TEST_F(TranscribeTest, ChecksComeFirst) {
  EXPECT_EQ(error_of("transcribe_clip", args("clip.mov")), "Not a full file path: clip.mov");
  // The same bad path gives the same message with and without a key, which shows that the path is
  // checked first.
  forget_key();
  EXPECT_EQ(error_of("transcribe_clip", args("clip.mov")), "Not a full file path: clip.mov");
  // A full path to a missing file gets as far as the key check and no further, so the missing file
  // isn't what is reported.
  EXPECT_EQ(error_of("transcribe_clip", args((dir_ / "gone.mov").string())),
            "No Gemini key is saved. Add one in Gemini key settings.");
  EXPECT_TRUE(gemini_.seen().empty());
}

TEST_F(TranscribeTest, TheClipsSoundGoesOutAsSmallAac) {
  const std::string path = tone(3);
  // The blanks at the ends of both texts must go, while the line break between the two speakers
  // must stay.
  gemini_.script({200, text_answer(R"({"transcript":"  Speaker 1: Ready?\nSpeaker 2: Go. ","summary":"Two people start. "})")});
  EXPECT_EQ(result_of("transcribe_clip", args(path, "Lambing at Hill Farm.\r\nDay two.\n")),
            Json::parse(R"({"transcript":"Speaker 1: Ready?\nSpeaker 2: Go.","summary":"Two people start.",
              "usage":{"promptTokens":1290,"candidatesTokens":35,"totalTokens":1325}})"));

  ASSERT_EQ(gemini_.seen().size(), 1u);
  EXPECT_EQ(gemini_.seen()[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
  Json body = sent()[0];
  Json sound = body["contents"][0]["parts"][0]["inlineData"];
  EXPECT_EQ(sound["mimeType"], "audio/aac");
  const std::string head = first_bytes(sound["data"].get<std::string>());
  // The cast matters where char is signed: 0xFF would otherwise compare as -1. In the second byte
  // only the upper four bits belong to the sync word, so the rest are masked off.
  EXPECT_EQ(static_cast<unsigned char>(head[0]), 0xFF);  // ADTS: a sync word of twelve 1 bits
  EXPECT_EQ(static_cast<unsigned char>(head[1]) & 0xF0, 0xF0);
  // Three seconds at 32 kbit/s is nominally 12000 bytes, or 16000 Base64 characters, so 4000 is a
  // loose lower bound.
  EXPECT_GT(sound["data"].get<std::string>().size(), 4000u);
  // The encoded sound can differ between ffmpeg builds, so a fixed mark replaces it before the
  // whole body is compared.
  body["contents"][0]["parts"][0]["inlineData"]["data"] = "…";
  // Comparing the whole body also catches added fields. In the context each "\r" and "\n" becomes
  // one blank: "\r\n" leaves two, and the last "\n" leaves one that isn't trimmed.
  EXPECT_EQ(body, (Json{{"contents", Json::array({{{"role", "user"},
                                                   {"parts", Json::array({{{"inlineData", {{"mimeType", "audio/aac"}, {"data", "…"}}}},
                                                                          {{"text", kInstructions + "\nAbout this shoot: Lambing at Hill Farm.  Day two. "}}})}}})},
                        {"generationConfig", Json::parse(R"({"temperature":0,"responseMimeType":"application/json",
                          "responseSchema":{"type":"OBJECT","properties":{"transcript":{"type":"STRING"},
                          "summary":{"type":"STRING"}},"required":["transcript","summary"]}})")}}));
}

TEST_F(TranscribeTest, NoSoundToSend) {
  // Under half a second of sound: an empty transcript, and nothing asked of Gemini.
  EXPECT_EQ(result_of("transcribe_clip", args(tone(0.05))), Json::parse(R"({"transcript":"","summary":""})"));
  EXPECT_TRUE(gemini_.seen().empty());

  // A clip with a picture but no sound stream, so ffmpeg has nothing to extract.
  const std::string silent = clip("silent.mp4", {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=1", "-c:v", "mpeg4"});
  const std::string text = error_of("transcribe_clip", args(silent));
  // The fixed part is 39 characters long, so a size over 40 proves that some of ffmpeg's own
  // message follows it.
  EXPECT_TRUE(text.starts_with("No sound could be read from this clip. ") && text.size() > 40) << text;
  const std::string gone = error_of("transcribe_clip", args((dir_ / "gone.mov").string()));
  EXPECT_TRUE(gone.starts_with("No sound could be read from this clip. ") && gone.ends_with("No such file or directory")) << gone;
  EXPECT_TRUE(gemini_.seen().empty());
}

TEST_F(TranscribeTest, AnswersTable) {
  const std::string path = tone(1);
  struct Case {
    std::string answer;
    std::string want;  // the result, or the error's start
    bool ok;
  };
  // In order: a "```json" fence is dropped, a number becomes its text and null becomes empty;
  // thought parts are skipped and a missing field is empty; JSON that isn't an object gives two
  // empty texts; an upper-case fence is not dropped, so the reply can't be read; thoughts alone
  // count as no text.
  const Case cases[] = {
      {text_answer("```json\n{\"transcript\":42,\"summary\":null}\n```", false), R"({"transcript":"42","summary":""})", true},
      {answer_of(Json::parse(R"([{"thought":true,"text":"Listening."},{"text":"{\"summary\":\"Hello.\"}"}])"), false),
       R"({"transcript":"","summary":"Hello."})", true},
      {text_answer(R"(["not","an","object"])", false), R"({"transcript":"","summary":""})", true},
      {text_answer("```JSON\n{\"transcript\":\"x\"}\n```"), "Unreadable reply from Gemini: ", false},
      {R"({"candidates":[{"content":{"parts":[{"thought":true,"text":"{}"}]}}]})", "Gemini sent no text back.", false},
  };
  for (const auto& c : cases) {
    gemini_.script({200, c.answer});
    auto r = call("transcribe_clip", args(path, "   "));
    if (c.ok) {
      EXPECT_EQ(r.value_or(Json()), Json::parse(c.want)) << c.answer;
    } else {
      ASSERT_FALSE(r) << c.answer;
      EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
    }
    // A blank context adds no line.
    EXPECT_EQ(sent().back()["contents"][0]["parts"][1]["text"], kInstructions);
  }
  // An error answer without a message keeps the message empty.
  gemini_.script({500, "backend failed"});
  // The raw body "backend failed" isn't shown, which is what check_answer does when
  // body_when_no_message is false.
  EXPECT_EQ(error_of("transcribe_clip", args(path)), "Gemini returned 500 Internal Server Error: ");
}

}  // namespace
}  // namespace quenwick_lib::genai
