// Test support for the analysis library: the tiny models made by make_models.py and the shipped
// runtime. Temporary folders, small files and a piece of a test run in a child process (for
// what is once per process, like the ONNX Runtime environment) come from the base library's
// test helpers (temp_dir.hpp, in_child.hpp).
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace quenwick_sense::testing {

// Writes the models that `models` lists (see make_models.py) with Debian's Python; a failure
// ends the test program with the generator's output.
void make_models(const nlohmann::json& models);

// The shipped ONNX Runtime library of the build tree.
std::filesystem::path shipped_runtime();

}  // namespace quenwick_sense::testing
