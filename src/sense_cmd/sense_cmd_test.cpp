#include "sense_cmd/sense_cmd.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"
#include "quenwick_sense/pack.hpp"
#include "quenwick_sense/runtime.hpp"
#include "quenwick_sense/vision.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::sense_cmd {
namespace {

namespace fs = std::filesystem;

class SenseCmd : public ::testing::Test {
 protected:
  SenseCmd() {
    setenv("QUENWICK_RESOURCES_DIR", (home_.root() / "resources").c_str(), 1);
    unsetenv("QUENWICK_ONNXRUNTIME");
    unsetenv("ZOLV_ONNXRUNTIME");
    unsetenv("QUENWICK_MODELS");
  }
  ~SenseCmd() override {
    unsetenv("QUENWICK_RESOURCES_DIR");
    unsetenv("QUENWICK_MODELS");
    set_picture_model(nullptr);
  }
  testing::TempHome home_;
};

TEST_F(SenseCmd, TheModelsFolderIsTheConfigurationsAndTheShippedRuntimeIsHandedOn) {
  const fs::path config = home_.root() / "config/com.brightfen.quenwick";
  EXPECT_EQ(models_dir(), config / "models") << "without the shipped runtime, still the folder";

  const fs::path runtime = home_.root() / "resources/onnxruntime/libonnxruntime.so.1";
  quenwick_base::testing::write_file(runtime, "a library");
  fs::create_directories(config / "models");
  EXPECT_EQ(models_dir(), config / "models");
  EXPECT_EQ(quenwick_sense::vision::runtime_library(), runtime);
  EXPECT_EQ(quenwick_sense::vision::models_dir(), config / "models");

  // The packs may open from a folder of the developer's; the download and its checks stay here.
  fs::create_directories(home_.root() / "mine");
  setenv("QUENWICK_MODELS", (home_.root() / "mine").c_str(), 1);
  EXPECT_EQ(models_dir(), config / "models");
  EXPECT_EQ(quenwick_sense::vision::models_dir(), home_.root() / "mine");
}

TEST_F(SenseCmd, OnceInstalledTheModelAnswersForTheVisionCommandsWithoutFallingBack) {
  EXPECT_EQ(classify({{"/a.jpg", {"/p/a.jpg"}}}, {}).error(), "This build can't open the on-device picture model yet.");
  EXPECT_EQ(find_faces("/p/a.jpg").error(), "This build can't open the on-device picture model yet.");

  App app;
  register_vision_commands(app.commands());
  register_sense_commands(app.commands());
  const fs::path models = home_.root() / "config/com.brightfen.quenwick/models";
  fs::create_directories(models);
  for (const auto& f : quenwick_sense::pack::files()) {
    std::ofstream(models / f.name).close();
    fs::resize_file(models / f.name, f.size);
  }
  EXPECT_EQ(*testing::call(app, "vision_version"), Json("picture model")) << "the files at their sizes are enough";
  auto r = testing::call(app, "vision_classify", Json{{"min", 0.3}, {"jobs", Json::array()}});
  EXPECT_EQ(r.error(), "This build can't open the on-device picture model yet.");
  auto faces = testing::call(app, "vision_faces", Json{{"images", {"/p/a.jpg"}}});
  ASSERT_TRUE(faces) << faces.error();
  EXPECT_EQ((*faces)[0]["error"], "This build can't open the on-device picture model yet.");
  EXPECT_EQ((*faces)[0]["kind"], "sface");
}

}  // namespace
}  // namespace quenwick_lib::sense_cmd
