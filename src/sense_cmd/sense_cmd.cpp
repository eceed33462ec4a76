#include "sense_cmd/sense_cmd.hpp"

#include <sys/stat.h>

#include "platform/folders.hpp"
#include "platform/tools.hpp"
#include "quenwick_sense/runtime.hpp"
#include "quenwick_sense/vision.hpp"

namespace quenwick_lib::sense_cmd {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotYet = "This build can't open the on-device picture model yet.";

class OnDevice final : public PictureModel {
 public:
  std::optional<fs::path> models_dir() override { return sense_cmd::models_dir(); }
  quenwick_base::Result<std::vector<ModelKeywords>> classify(const std::vector<ModelJob>& jobs,
                                                             const std::vector<std::string>& words) override {
    return sense_cmd::classify(jobs, words);
  }
  quenwick_base::Result<std::vector<ModelFace>> find_faces(const std::string& image) override {
    return sense_cmd::find_faces(image);
  }
};

}  // namespace

std::optional<fs::path> models_dir() {
  if (auto resources = platform::resources_dir()) {
    const fs::path runtime = *resources / "onnxruntime" / "libonnxruntime.so.1";
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && S_ISREG(st.st_mode)) quenwick_sense::vision::set_runtime_path(runtime);
  }
  auto config = platform::config_dir();
  if (!config) return std::nullopt;
  const fs::path models = *config / "models";
  quenwick_sense::vision::set_models_dir(models);
  return models;
}

quenwick_base::Result<std::vector<ModelKeywords>> classify(const std::vector<ModelJob>&, const std::vector<std::string>&) {
  return std::unexpected(kNotYet);
}

quenwick_base::Result<std::vector<ModelFace>> find_faces(const std::string&) { return std::unexpected(kNotYet); }

}  // namespace quenwick_lib::sense_cmd

namespace quenwick_lib {

void register_sense_commands(CommandTable&) { set_picture_model(std::make_shared<sense_cmd::OnDevice>()); }

}  // namespace quenwick_lib
