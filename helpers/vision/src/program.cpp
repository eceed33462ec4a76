/*
 * Maps a command word to its function through a table and writes the answer it gets back. Commands
 * write nothing themselves: they return an Answer, and run alone picks the stream from its status
 * and returns that status. The develop mode is handled before the table because it streams its own
 * output.
 */
#include "program.hpp"

#include <optional>

#include "developer.hpp"
#include "trash.hpp"

namespace quenwick_vision {

namespace {

struct Command {
  std::string_view word;
  std::size_t needed;  // arguments after the word that must be there
  Answer (*answer)(const std::vector<std::string>& rest, const Engines& engines);
};

// run compares the argument count with needed before calling, so the functions may read rest[0]
// unchecked; an optional argument such as the minimum needs its own size check.
const Command kCommands[] = {
    {"version", 0,
     [](const std::vector<std::string>&, const Engines&) {
       return printJSON(Json{{"name", "quenwick-vision"}, {"version", "3"}});
     }},
    {"classify", 1,
     [](const std::vector<std::string>& rest, const Engines& engines) {
       const auto min = parseMin(rest.size() > 1 ? std::optional<std::string_view>(rest[1]) : std::nullopt);
       return classify(engines.classifier, rest[0], min);
     }},
    {"faces", 1, [](const std::vector<std::string>& rest, const Engines& engines) { return faces(engines.faces, rest[0]); }},
    {"trash", 1, [](const std::vector<std::string>& rest, const Engines&) { return trash(rest); }},
};

}  // namespace

int run(const std::vector<std::string>& args, const Engines& engines, std::FILE* out, std::FILE* err) {
  // The development mode answers line by line until its input ends, not with one line.
  if (args.size() >= 2 && args[1] == "develop") return develop::run_develop(stdin, out);
  // Stands unless a command runs: no word, an unknown word or too few arguments all end here.
  Answer answer = fail(1, kUsage);
  if (args.size() >= 2) {
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    for (const auto& command : kCommands) {
      if (command.word != args[1]) continue;
      if (rest.size() >= command.needed) answer = command.answer(rest, engines);
      break;
    }
  }
  std::FILE* to = answer.status == 0 ? out : err;
  std::fwrite(answer.line.data(), 1, answer.line.size(), to);
  std::fputc('\n', to);
  std::fflush(to);
  return answer.status;
}

}  // namespace quenwick_vision
