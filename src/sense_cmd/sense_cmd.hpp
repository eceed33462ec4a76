// The on-device analysis as the rest of the program uses it: the models folder, handed with the
// shipped ONNX Runtime library to the model packs, and the keywords and faces of pictures.
//
// This build can't open the picture model for keywords and faces yet: `classify` and
// `find_faces` answer so, and the vision commands see the model only once it is installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/commands.hpp"
#include "lib/vision/picture_model.hpp"

namespace quenwick_lib::sense_cmd {

// "models" in the configuration folder, or none when that folder can't be told. Hands it to the
// model packs as their models folder and, when resources/onnxruntime/libonnxruntime.so.1 is a
// file, that file as the runtime library (even when the folder can't be told).
std::optional<std::filesystem::path> models_dir();

// The keywords of each job's pictures.
quenwick_base::Result<std::vector<ModelKeywords>> classify(const std::vector<ModelJob>& jobs,
                                                           const std::vector<std::string>& words);
// The faces of one picture.
quenwick_base::Result<std::vector<ModelFace>> find_faces(const std::string& image);

}  // namespace quenwick_lib::sense_cmd

namespace quenwick_lib {

// Puts the on-device analysis where the vision commands find it (lib/vision/picture_model.hpp).
void register_sense_commands(CommandTable& t);

}  // namespace quenwick_lib
