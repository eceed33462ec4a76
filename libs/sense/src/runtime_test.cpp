// The runtime is made once per process, so every case that starts it runs in a child of the
// test process, which itself never starts it.
#include "quenwick_sense/runtime.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "sense_testing.hpp"
#include "in_child.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::vision {
namespace {

using quenwick_base::testing::in_child;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// Both variables are cleared before each test, so a library named in the developer's own
// environment can't change the results.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QUENWICK_ONNXRUNTIME");
    ::unsetenv("ZOLV_ONNXRUNTIME");
  }
  TempDir dir{"sense"};
};

// The files are created from the lowest rank to the highest, so each new one has to take over from
// the one before. Their content doesn't matter: runtime_library only checks that a regular file is
// there and loads nothing.
TEST_F(RuntimeTest, CandidatesInOrderAndNeverTheModelsFolder) {
  const auto first = dir / "first.so", second = dir / "second.so", shipped = dir / "shipped.so";
  EXPECT_EQ(in_child([&] {
              std::string seen;
              auto note = [&] {
                auto found = runtime_library();
                seen += (found ? found->filename().string() : "none") + " ";
              };
              note();
              // A library in the models folder is never a candidate, by either name.
              write_file(dir / "models/libonnxruntime.so.1", "x");
              write_file(dir / "models/onnxruntime/libonnxruntime.dylib", "x");
              ::setenv("QUENWICK_MODELS", (dir / "models").c_str(), 1);
              note();
              ::setenv("QUENWICK_ONNXRUNTIME", first.c_str(), 1);
              ::setenv("ZOLV_ONNXRUNTIME", second.c_str(), 1);
              set_runtime_path(shipped);
              // All three candidates are named by now, but none of the files exists yet, so the
              // answer is still "none".
              note();
              write_file(shipped, "x");
              note();
              write_file(second, "x");
              note();
              write_file(first, "x");
              note();
              // A folder where a file is named doesn't count.
              ::setenv("QUENWICK_ONNXRUNTIME", dir.path().c_str(), 1);
              // The first variable now names a folder, so the search moves on to second.so,
              // although first.so still exists.
              note();
              return seen;
            }),
            "none none none shipped.so second.so first.so second.so ");
}

TEST_F(RuntimeTest, NoLibraryStaysTheOutcomeForTheProcess) {
  EXPECT_EQ(in_child([&] {
              set_runtime_path(dir / "missing.so");
              std::string first = runtime().error();
              // Found later, but the outcome of the first call stays.
              set_runtime_path(testing::shipped_runtime());
              // runtime() keeps its first outcome in a static, so the path set above, which does
              // name a library, isn't even looked at.
              auto second = runtime();
              return first + "|" + (second ? "started" : second.error());
            }),
            "ONNX Runtime isn't installed (download the on-device picture model in Settings)|"
            "ONNX Runtime isn't installed (download the on-device picture model in Settings)");
}

TEST_F(RuntimeTest, ATextFilePosingAsTheLibraryIsNotLoaded) {
  const auto fake = dir / "libonnxruntime.so.1";
  // The file is a regular one, so runtime_library accepts it and the failure comes from dlopen. At
  // 85 bytes it is longer than the 64-byte header of a 64-bit ELF file; glibc reports a shorter
  // file as too short, not as having an invalid header.
  write_file(fake, "This is not a library, only a text file that took the library's name.\nA second line.\n");
  const std::string seen = in_child([&] {
    ::setenv("QUENWICK_ONNXRUNTIME", fake.c_str(), 1);
    std::string first = runtime().error();
    ::setenv("QUENWICK_ONNXRUNTIME", testing::shipped_runtime().c_str(), 1);
    // The variable now names the real library, yet the stored failure must come back word for
    // word.
    return first + "|" + (runtime() ? "started" : runtime().error());
  });
  const std::string prefix = "ONNX Runtime couldn't be loaded from " + fake.string() + ": ";
  ASSERT_TRUE(seen.starts_with(prefix)) << seen;
  // The loader's own text follows; the failure stays for the process.
  const std::string first = seen.substr(0, seen.find('|'));
  EXPECT_NE(first.find("invalid ELF header"), std::string::npos) << first;
  EXPECT_EQ(seen.substr(seen.find('|') + 1), first);
}

TEST_F(RuntimeTest, TheShippedLibraryStartsAndLoadsModels) {
  const auto picture = dir / "picture.onnx", not_onnx = dir / "notes.onnx";
  testing::make_models(nlohmann::json::array(
      {{{"file", picture.string()}, {"kind", "picture"}, {"output", "image_embeds"}, {"weights", {{1, 0}, {0, 1}, {1, 1}}}}}));
  write_file(not_onnx, "not a model");
  EXPECT_EQ(in_child([&] {
              set_runtime_path(testing::shipped_runtime());
              auto rt = runtime();
              if (!rt) return rt.error();
              // The version comes from the loaded library, so the expected text has to change
              // whenever the shipped library does.
              std::string seen = runtime_version(**rt) + "|";
              // Zero threads must work too: session() raises the count to 1.
              auto model = session(picture, 0);
              if (!model) return model.error();
              seen += (*model)->input_names().front() + ">" + (*model)->output_names().front() + "|";
              // A picture of one colour: the mean per channel is the colour, times the weights.
              std::vector<float> pixels(3 * 4 * 4);
              // Channels lie one after another: 16 values of 1, then 16 of 2, then 16 of 3. With
              // the means 1, 2, 3 and the weight rows (1, 0), (0, 1), (1, 1) the outputs are 1 + 3
              // = 4 and 2 + 3 = 5.
              for (int c = 0; c < 3; ++c) std::fill_n(pixels.begin() + c * 16, 16, static_cast<float>(c + 1));
              const Input input{"pixel_values", {1, 3, 4, 4}, std::span<const float>(pixels)};
              const std::string_view output = "image_embeds";
              auto run = (*model)->run({&input, 1}, {&output, 1});
              if (!run) return run.error().text;
              for (float v : run->front()) seen += std::to_string(static_cast<int>(v)) + " ";
              auto bad = session(not_onnx, 1);
              // "Couldn't load " is 14 characters long, so the search starts at the path and the
              // cut drops the runtime's own text after it, which the test doesn't pin down.
              seen += "|" + (bad ? "loaded" : bad.error().substr(0, bad.error().find(':', 14)));
              return seen;
            }),
            "1.31.1|pixel_values>image_embeds|4 5 |Couldn't load " + not_onnx.string());
}

// The expected "1 0" are the numeric values of RunFailure::Step: the first run fails in the model,
// the second before it.
TEST_F(RuntimeTest, ARunThatFailsSaysWhere) {
  const auto picture = dir / "picture.onnx";
  testing::make_models(nlohmann::json::array(
      {{{"file", picture.string()}, {"kind", "picture"}, {"output", "image_embeds"}, {"weights", {{1}, {0}, {1}}}}}));
  EXPECT_EQ(in_child([&] {
              set_runtime_path(testing::shipped_runtime());
              auto model = session(picture, 1);
              if (!model) return model.error();
              // Twelve floats fill a 3 x 4 tensor exactly but fall short of the 48 that 1 x 3 x 4
              // x 4 needs.
              std::vector<float> pixels(12);
              const std::string_view output = "image_embeds";
              // Two dimensions where the model reads four.
              const Input flat{"pixel_values", {3, 4}, std::span<const float>(pixels)};
              // The tensor itself is valid, so only the model can refuse it, at Step::run.
              auto run = (*model)->run({&flat, 1}, {&output, 1});
              std::string seen = run ? "ran" : std::to_string(static_cast<int>(run.error().step));
              // A shape that doesn't fit the elements given.
              const Input wrong{"pixel_values", {1, 3, 4, 4}, std::span<const float>(pixels)};
              // Here the tensor can't be made from the elements, so the failure is Step::input and
              // the model never runs.
              run = (*model)->run({&wrong, 1}, {&output, 1});
              seen += run ? " ran" : " " + std::to_string(static_cast<int>(run.error().step));
              return seen;
            }),
            "1 0");
}

}  // namespace
}  // namespace quenwick_sense::vision
