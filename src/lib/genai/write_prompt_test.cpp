// Tagging instructions written from a shoot's description, against the loopback stand-in of
// Gemini: the checks, the exact request, and which answers are usable.
#include "lib/genai/write_prompt.hpp"

#include "lib/genai/command_testing.hpp"

namespace quenwick_lib::genai {
namespace {

using testing::answer_of;
using testing::google_error;
using testing::text_answer;

// Builds the command's JSON arguments. The model named here comes back in the request path that
// TheRequestText checks.
class WritePromptTest : public testing::GeminiCommandTest {
 protected:
  Json args(const std::string& brief) { return {{"brief", brief}, {"model", "gemini-2.5-flash"}}; }
};

// Far longer than the 40 bytes required, so the case that rejects it as a thought can't be doing
// so for its length.
const std::string kInstructions =
    "Shoot: a farm in spring for Acme. Keywords: lambs, ewes, shearing, tractors, hedges, morning light, wide, "
    "close-up.";

TEST_F(WritePromptTest, TheKeyComesBeforeTheBrief) {
  forget_key();
  EXPECT_EQ(error_of("write_prompt", args(" \n ")), "No Gemini key is saved. Add one in Gemini key settings.");
  save_key(testing::kGoodKey);
  EXPECT_EQ(error_of("write_prompt", args(" \n\t ")), "Describe the shoot first.");
  EXPECT_TRUE(gemini_.seen().empty());
}

TEST_F(WritePromptTest, TheRequestText) {
  gemini_.script({200, text_answer(kInstructions)});
  // The brief has blanks in front and a line break at its end, which the golden text lacks; the
  // line break in its middle must survive.
  EXPECT_EQ(result_of("write_prompt", args("  Lambing at Hill Farm for Acme.\nTwo days, Wales.\n")), kInstructions);
  // Spelled out in full instead of calling prompt_request, so that any change of the wording fails
  // here. A wanted change has to be made in both places.
  const std::string golden =
      "You write instructions for an assistant that looks at one photograph (or a few frames from one video clip) and "
      "returns keywords and a one-sentence caption for a professional photographer's archive.\n"
      "\n"
      "A photographer describes the shoot like this:\n"
      "\"\"\"\n"
      "Lambing at Hill Farm for Acme.\nTwo days, Wales.\n"
      "\"\"\"\n"
      "\n"
      "Write the instructions the assistant will receive with every image. Requirements:\n"
      "- Start with one sentence saying what the shoot is, using the client, project and place names exactly as the "
      "photographer wrote them, so they can be used in captions when relevant.\n"
      "- List the kinds of things to name as keywords for this job: the subjects, people and roles, activities and "
      "processes, equipment, settings and landscape, weather and light, and shot type (aerial, wide, close-up, "
      "portrait). Give examples that fit this shoot.\n"
      "- Say which of the photographer's terms to use (for example named estates or stages of a process) and that they "
      "should be applied only when the picture or its GPS position makes it clear.\n"
      "- Keep these rules: return 8 to 20 short keywords; describe only what is actually visible; never guess a name, "
      "species, person or place; leave a subject out rather than name it wrongly; use the GPS position only to help "
      "tell places apart; return a one-sentence factual caption.\n"
      "- Plain prose or short bullet lines, 120 to 220 words, no headings, no markdown, no preamble. Output the "
      "instructions only.";
  // Compared as a whole body, so an extra field fails the test just as a changed one does.
  Json want = {{"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", golden}}})}}})},
               {"generationConfig", {{"temperature", 0.3}}}};
  EXPECT_EQ(sent().at(0), want);
  // The model appears in the path only; the body above doesn't name it.
  EXPECT_EQ(gemini_.seen().at(0).path, "/v1beta/models/gemini-2.5-flash:generateContent");
}

TEST_F(WritePromptTest, WhichAnswersAreUsable) {
  // Exactly the shortest length accepted. Cut by one and put between backticks it is 41 bytes as
  // sent but 39 once cleaned, so that case would wrongly pass if the length were measured before
  // the clean-up.
  const std::string forty(40, 'x');
  const std::string usable = "Gemini didn't return usable instructions. Try again, or write them by hand.";
  struct Case {
    int status;
    std::string answer;
    std::string want;  // the instructions, or the error text
    bool ok;
  };
  // The fenced case keeps the word "text", since only backticks and blanks come off. In the
  // two-part case the parts are joined with nothing between them: the space before "Keywords"
  // belongs to the second part. The last two cases show that a failed request keeps its own error
  // text instead of the one about unusable instructions.
  const Case cases[] = {
      {200, text_answer("```text\n" + kInstructions + "\nLine two.\n```"), "text\n" + kInstructions + "\nLine two.", true},
      {200, answer_of(Json::parse(R"([{"text":"Shoot: farm."},{"text":" Keywords: lambs, ewes, gates, mud, dogs."}])")),
       "Shoot: farm. Keywords: lambs, ewes, gates, mud, dogs.", true},
      // A thinking model's reasoning is never taken for the instructions.
      {200, answer_of(Json::array({{{"thought", true}, {"text", "The user wants instructions for lambing..."}}, {{"text", kInstructions}}})),
       kInstructions, true},
      {200, text_answer(" " + forty + "\n"), forty, true},
      {200, text_answer("`" + forty.substr(1) + "`"), usable, false},  // 39 bytes once the backticks are off
      {200, answer_of(Json::array({{{"thought", true}, {"text", kInstructions}}})), usable, false},
      {200, R"({"candidates":[]})", usable, false},
      {200, R"({"promptFeedback":{"blockReason":"OTHER"}})", usable, false},
      {403, google_error(403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers."),
       "Google refused the Gemini key. Method doesn't allow unregistered callers.", false},
      {404, "", "Gemini returned 404 Not Found: ", false},
  };
  // One scripted answer serves one call. A success where an error is due is reported as "(no
  // error)", because the error of a result that holds a value must not be read.
  for (const auto& c : cases) {
    gemini_.script({c.status, c.answer});
    auto r = call("write_prompt", args("Lambing"));
    if (c.ok)
      EXPECT_EQ(r.value_or(Json()), c.want) << c.answer;
    else
      EXPECT_EQ(r ? std::string("(no error)") : r.error(), c.want) << c.answer;
  }
}

}  // namespace
}  // namespace quenwick_lib::genai
