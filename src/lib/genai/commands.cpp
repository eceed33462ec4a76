// The Gemini content commands of the command table. Each runs as a task: file and tool work
// on the blocking pool, the exchange with Gemini on the task's own thread.
#include "lib/feature_commands.hpp"

#include "lib/app.hpp"
#include "lib/genai/tag_image.hpp"
#include "lib/genai/transcribe.hpp"
#include "lib/genai/write_prompt.hpp"

namespace quenwick_lib {

namespace {

template <class T>
CommandResult answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return quenwick_json::write(*result);
}

}  // namespace

void register_genai_commands(CommandTable& t) {
  t.add<genai::TagArgs>("tag_image", [](genai::TagArgs a, CallContext& ctx) { return answer(genai::tag_image(ctx.app, a)); });
  t.add<genai::PromptArgs>("write_prompt", [](genai::PromptArgs a, CallContext&) { return answer(genai::write_prompt(a)); });
  t.add<genai::TranscribeArgs>("transcribe_clip",
                               [](genai::TranscribeArgs a, CallContext& ctx) { return answer(genai::transcribe_clip(ctx.app, a)); });
}

}  // namespace quenwick_lib
