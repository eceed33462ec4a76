/*
 * Gets tagging instructions for a shoot from one model call. write_prompt checks the saved key and
 * then the brief, so neither failure costs a request; prompt_request puts the brief into the fixed
 * text, generate sends it, and the text parts of the answer are joined. The joined text loses its
 * surrounding blanks and backticks before its length decides whether it is returned.
 */
#include "lib/genai/write_prompt.hpp"

#include <fmt/format.h>

#include "lib/genai/content.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::genai {

namespace {

// Shorter than this, an answer can't be instructions (a refusal, a fragment).
constexpr std::size_t kShortest = 40;

// A format string for fmt: the single {} takes the brief. A literal brace added to this text must
// be doubled, or formatting throws at run time.
constexpr std::string_view kRequest =
    "You write instructions for an assistant that looks at one photograph (or a few frames from one video clip) and "
    "returns keywords and a one-sentence caption for a professional photographer's archive.\n"
    "\n"
    "A photographer describes the shoot like this:\n"
    "\"\"\"\n"
    "{}\n"
    "\"\"\"\n"
    "\n"
    "Write the instructions the assistant will receive with every image. Requirements:\n"
    "- Start with one sentence saying what the shoot is, using the client, project and place names exactly as the "
    "photographer wrote them, so they can be used in captions when relevant.\n"
    "- List the kinds of things to name as keywords for this job: the subjects, people and roles, activities and "
    "processes, equipment, settings and landscape, weather and light, and shot type (aerial, wide, close-up, portrait). "
    "Give examples that fit this shoot.\n"
    "- Say which of the photographer's terms to use (for example named estates or stages of a process) and that they "
    "should be applied only when the picture or its GPS position makes it clear.\n"
    "- Keep these rules: return 8 to 20 short keywords; describe only what is actually visible; never guess a name, "
    "species, person or place; leave a subject out rather than name it wrongly; use the GPS position only to help tell "
    "places apart; return a one-sentence factual caption.\n"
    "- Plain prose or short bullet lines, 120 to 220 words, no headings, no markdown, no preamble. Output the "
    "instructions only.";

// The first trim brings the backticks to the ends where the loops look, the second drops the line
// breaks they leave behind. A language word after the opening fence stays: "```text\nabc\n```"
// gives "text\nabc". The result is a view into the caller's text.
std::string_view without_backticks(std::string_view text) {
  text = platform::trim_white_space(text);
  while (text.starts_with('`')) text.remove_prefix(1);
  while (text.ends_with('`')) text.remove_suffix(1);
  return platform::trim_white_space(text);
}

}  // namespace

std::string prompt_request(std::string_view brief) {
  // Braces inside the brief are copied as they are, because fmt parses only the format string and
  // not its arguments.
  return fmt::format(fmt::runtime(kRequest), platform::trim_white_space(brief));
}

std::expected<std::string, std::string> write_prompt(const PromptArgs& args) {
  auto key = saved_key();
  if (!key) return std::unexpected(key.error());
  if (platform::trim_white_space(args.brief).empty()) return std::unexpected(std::string("Describe the shoot first."));

  auto answer = generate(*key, args.model, request_body({}, prompt_request(args.brief), {{"temperature", 0.3}}), true);
  if (!answer) return std::unexpected(answer.error());
  // A thinking model's reasoning comes in parts marked as thoughts: never the instructions.
  const std::string joined = joined_text(*answer);
  // A view into joined, which therefore has to be a named local; the return below copies the text
  // out before joined is gone.
  std::string_view text = without_backticks(joined);
  // An answer without candidates or with nothing but thoughts has no text to join and ends here
  // too, so all of these share one message.
  if (text.size() < kShortest)
    return std::unexpected(std::string("Gemini didn't return usable instructions. Try again, or write them by hand."));
  return std::string(text);
}

}  // namespace quenwick_lib::genai
