/*
 * Makes test inputs in three ways: pictures and tokenizer definitions are built in memory, models
 * come from a Python script fed a JSON list, and media and shell scripts are made on disk. A
 * tokenizer word that is needed but absent raises an exception, while a failed model or ffmpeg run
 * prints what the tool said and exits the whole test program with status 2, so no test runs on a
 * half-made fixture.
 */
#include "sense_testing.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <sys/stat.h>

#include "quenwick_sense/tools.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::testing {

namespace fs = std::filesystem;

picture::Image filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  picture::Image image{width, height, {}};
  // Widened before multiplying: a product of two 32-bit sizes would wrap for very large pictures.
  image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) image.rgb.insert(image.rgb.end(), {r, g, b});
  return image;
}

picture::Image gradient(std::uint32_t width, std::uint32_t height) {
  picture::Image image{width, height, {}};
  image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  // Rows outermost, so pixel (x, y) starts at byte 3 * (y * width + x). Column 300 gets red 44, as
  // 300 - 256.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      image.rgb.insert(image.rgb.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 77});
  return image;
}

nlohmann::json words_tokenizer(const std::vector<std::string>& words, bool end_token,
                               std::optional<std::size_t> pads_to) {
  using nlohmann::json;
  auto id_of = [&](std::string_view word) {
    const auto at = std::find(words.begin(), words.end(), word);
    if (at == words.end()) throw std::runtime_error("the tokenizer's words lack " + std::string(word));
    return static_cast<std::size_t>(at - words.begin());
  };
  json vocab = json::object();
  // A repeated word keeps its last index here, while id_of gives its first, so the words must be
  // distinct for the two to agree.
  for (std::size_t i = 0; i < words.size(); ++i) vocab[words[i]] = i;
  json definition = {{"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
                     {"model",
                      {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array()}, {"ignore_merges", true},
                       {"unk_token", "<unk>"}}}};
  // Called only for its exception when "<unk>" is absent; the id isn't needed.
  id_of("<unk>");
  if (end_token)
    definition["post_processor"] = {
        {"type", "TemplateProcessing"},
        {"single", {"$A", "<eos>"}},
        {"special_tokens", {{"<eos>", {{"id", "<eos>"}, {"ids", {id_of("<eos>")}}, {"tokens", {"<eos>"}}}}}}};
  if (pads_to) definition["padding"] = {{"strategy", {{"Fixed", *pads_to}}}, {"pad_id", id_of("<pad>")}};
  return definition;
}

void make_models(const nlohmann::json& models) {
  quenwick_base::testing::TempDir work("sense");
  quenwick_base::testing::write_file(work / "models.json", models.dump());
  // popen hands back standard output only, so the generator's errors are merged into it.
  const std::string command = "/usr/bin/python3 " QUENWICK_SENSE_TESTING_DIR "/make_models.py '" +
                              (work / "models.json").string() + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("couldn't start the model generator");
  // Read to the end before pclose: closing early would lose output and could stop a generator that
  // is still writing.
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // This is a wait status, not an exit code: a script that exits with 1 shows as 256.
  if (int status = ::pclose(pipe); status != 0) {
    std::fprintf(stderr, "The model generator failed (%d):\n%s\n", status, output.c_str());
    std::exit(2);
  }
}

fs::path shipped_runtime() { return QUENWICK_SENSE_SHIPPED_RUNTIME; }

void ffmpeg(const std::vector<std::string>& args) {
  tools::Command run{kFfmpeg, {"-hide_banner", "-loglevel", "error", "-y"}};
  run.args.insert(run.args.end(), args.begin(), args.end());
  const auto output = tools::output_within(std::move(run), 600);
  if (!output || output->status != 0) {
    std::fprintf(stderr, "ffmpeg couldn't make a fixture:\n%s\n", output ? output->err.c_str() : "(it didn't run)");
    std::exit(2);
  }
}

void write_script(const fs::path& path, std::string_view body) {
  // "#!" must be the file's first two bytes for the system to run it through the shell.
  quenwick_base::testing::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(path.c_str(), 0755);
}

void write_logging_ffmpeg(const fs::path& path, const fs::path& log) {
  // Quoting "$@" keeps arguments with spaces whole: -i "a b.mov" is logged as "-i|a b.mov|". The
  // exec puts ffmpeg in the shell's place, so the caller gets ffmpeg's own exit status.
  write_script(path, "for a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + log.string() + "'\necho >> '" + log.string() +
                         "'\nexec " + kFfmpeg.string() + " \"$@\"");
}

}  // namespace quenwick_sense::testing
