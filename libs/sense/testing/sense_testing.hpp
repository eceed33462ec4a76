// Test support for the analysis library: the tiny models made by make_models.py and the shipped
// runtime. Temporary folders, small files and a piece of a test run in a child process (for
// what is once per process, like the ONNX Runtime environment) come from the base library's
// test helpers (temp_dir.hpp, in_child.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenwick_sense/picture.hpp"

namespace quenwick_sense::testing {

// A picture of one colour.
picture::Image filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// A picture whose red channel counts the columns and green the rows (both modulo 256), blue
// 77, so that cuts and crops show where they came from.
picture::Image gradient(std::uint32_t width, std::uint32_t height);

// A tokenizer definition whose vocabulary is `words`, each one token with its index as id, the
// text split at white space and every other word "<unk>". With `end_token` every sentence ends
// with "<eos>"; with `pads_to` the tokenizer pads with "<pad>" to that many ids itself. Both
// tokens must then be among the words, and "<unk>" always.
nlohmann::json words_tokenizer(const std::vector<std::string>& words, bool end_token,
                               std::optional<std::size_t> pads_to = std::nullopt);

// Writes the models that `models` lists (see make_models.py) with Debian's Python; a failure
// ends the test program with the generator's output.
void make_models(const nlohmann::json& models);

// The shipped ONNX Runtime library of the build tree.
std::filesystem::path shipped_runtime();

// Debian's ffmpeg and ffprobe.
inline const std::filesystem::path kFfmpeg = "/usr/bin/ffmpeg";
inline const std::filesystem::path kFfprobe = "/usr/bin/ffprobe";

// Runs ffmpeg with "-hide_banner -loglevel error -y" and these arguments to make a fixture; a
// failure ends the test program with ffmpeg's output.
void ffmpeg(const std::vector<std::string>& args);

// An executable shell script of these lines at `path`.
void write_script(const std::filesystem::path& path, std::string_view body);

// A script at `path` that appends its arguments to `log`, each followed by "|", one run a
// line, and then runs the real ffmpeg with them.
void write_logging_ffmpeg(const std::filesystem::path& path, const std::filesystem::path& log);

}  // namespace quenwick_sense::testing
