#include "lib/vision/vision.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"
#include "quenwick_sense/pack.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;

// The commands with the helper a test writes into a resources folder of its own.
class VisionCommands : public ::testing::Test {
 protected:
  // home_ and app_ are already built when this body runs, so the temporary folder has a path to
  // point the variable at. The last argument of setenv, 1, replaces a value inherited from the
  // environment.
  VisionCommands() {
    setenv("QUENWICK_RESOURCES_DIR", (home_.root() / "resources").c_str(), 1);
    register_vision_commands(app_.commands());
  }
  // Without this, the next test in the process would inherit a resources folder of this test's
  // home, or a model it never registered. The body runs before the members are destroyed, so both
  // are cleared while home_ still stands.
  ~VisionCommands() override {
    unsetenv("QUENWICK_RESOURCES_DIR");
    set_picture_model(nullptr);
  }
  // The helper: a shell script whose body answers by its arguments.
  fs::path helper(const std::string& body, fs::perms perms = fs::perms::owner_all) {
    const fs::path p = home_.root() / "resources/vision/quenwick-vision";
    // The scripts in these tests read the picture's path from $2 and, for labels, the smallest
    // confidence as text from $3.
    write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, perms);
    return p;
  }
  CommandResult call(const std::string& name, Json args = Json::object()) { return testing::call(app_, name, std::move(args)); }
  static Json job(const std::string& path, std::vector<std::string> images) { return Json{{"path", path}, {"images", images}}; }

  // Declared before app_, so it is destroyed after it: the App never outlives its home folder.
  testing::TempHome home_;
  App app_;
};

// A picture model standing in for the on-device one, with its models folder.
class ListedModel final : public PictureModel {
 public:
  explicit ListedModel(fs::path dir) : dir_(std::move(dir)) {}
  std::optional<fs::path> models_dir() override { return dir_; }
  quenwick_base::Result<std::vector<ModelKeywords>> classify(const std::vector<ModelJob>& jobs,
                                                             const std::vector<std::string>& words) override {
    // Recorded before the failure check, so a test can see the words even of a call that fails.
    seen_words = words;
    if (!failure.empty()) return std::unexpected(failure);
    std::vector<ModelKeywords> out;
    // Both scores have more than three decimals, to make the command's rounding visible: 0.87654
    // becomes 0.877 and 0.0125 becomes 0.013.
    for (const auto& j : jobs) out.push_back({j.path, {{"beach", 0.87654f}, {"sea", 0.0125f}}, std::nullopt});
    return out;
  }
  quenwick_base::Result<std::vector<ModelFace>> find_faces(const std::string& image) override {
    // Fails by the picture's name and not by `failure`, so one call can hold a good and a bad
    // picture.
    if (image.ends_with("bad.jpg")) return std::unexpected("the picture can't be read");
    // The print comes first, then x, y, w and h, then the clear flag. The flag is false here
    // because helper faces come out as true, so the two engines can be told apart.
    return std::vector<ModelFace>{{{0.5, -0.5}, 0.1, 0.2, 0.3, 0.4, false}};
  }
  std::string failure;
  std::vector<std::string> seen_words;

 private:
  fs::path dir_;
};

// Every file of the model at its listed size, without its bytes.
void install_pack(const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& f : quenwick_sense::pack::files()) {
    // resize_file needs an existing file, so an empty one is made first. Growing it gives the
    // right size without writing content, which is enough because the installed check reads sizes
    // only.
    std::ofstream(dir / f.name).close();
    fs::resize_file(dir / f.name, f.size);
  }
}

TEST(MergeLabels, EachLabelOnceAtItsBestSortedByConfidenceThenBytes) {
  // " dog " is trimmed and joins "dog", whose best is 0.5 from the second list, while "Dog" stays
  // a label of its own. The blank label goes despite its 0.99, "sky" at 0.29 is below the minimum,
  // and "tree" at exactly 0.3 stays. The three labels at 0.5 then follow in byte order: dog, dogs,
  // grass.
  const std::vector<std::vector<VisionLabel>> lists = {
      {{"dogs", 0.5}, {"grass", 0.5}, {" dog ", 0.4}, {"Dog", 0.9}, {"   ", 0.99}, {"sky", 0.29}},
      {{"dog", 0.5}, {"tree", 0.3}, {"grass", 0.45}},
  };
  const std::vector<VisionLabel> merged = merge_labels(lists, 0.3);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& l : merged) got.emplace_back(l.label, l.confidence);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{
                     {"Dog", 0.9}, {"dog", 0.5}, {"dogs", 0.5}, {"grass", 0.5}, {"tree", 0.3}}));
  EXPECT_TRUE(merge_labels({}, 0.3).empty());
}

TEST(MinText, TheShortestDecimalThatReadsBackWithoutAnExponent) {
  // 0.00001 is the case that common number formatting would turn into an exponent; 1 and 0 must
  // come out without a decimal point.
  const std::pair<double, const char*> cases[] = {{0.3, "0.3"}, {1, "1"}, {0.25, "0.25"}, {0.00001, "0.00001"}, {0, "0"}};
  for (const auto& [min, text] : cases) EXPECT_EQ(min_text(min), text);
}

TEST_F(VisionCommands, EachJobTakesItsPicturesBestLabelsOrTheLastErrorInJobOrder) {
  helper(R"(case "$2" in
  *good-a*) echo '{"labels":[{"label":"dog","confidence":0.5},{"label":" grass","confidence":0.4,"extra":1}]}' ;;
  *good-b*) echo '{"labels":[{"label":"dog","confidence":0.7},{"label":"grass","confidence":0.2}]}' ;;
  *min*) echo "{\"labels\":[{\"label\":\"min $3\",\"confidence\":1}]}" ;;
  *unreadable*) echo "cannot read image: $2" >&2; exit 2 ;;
  *silent*) exit 1 ;;
  *garbled*) echo 'labels?' ;;
  *shapeless*) echo '{"labels":[{"label":"dog"}]}' ;;
esac)");
  const std::string p = "/job/";
  // For a.CR3, dog takes the better of 0.5 and 0.7, and grass keeps 0.4 because the 0.2 of good-b
  // is below 0.25. The unreadable picture between them leaves no error, since other pictures of
  // the job succeeded.
  auto r = call("vision_classify",
                Json{{"min", 0.25},
                     {"jobs", Json::array({job("a.CR3", {p + "good-a.jpg", p + "unreadable.jpg", p + "good-b.jpg"}),
                                           job("/job/b.CR3", {p + "unreadable-1.jpg", p + "unreadable-2.jpg"}),
                                           job("/job/c.MOV", {}), job("/job/d.jpg", {p + "min.jpg"}),
                                           job("/job/e.jpg", {p + "silent.jpg"}), job("/job/f.jpg", {p + "garbled.jpg"}),
                                           job("/job/g.jpg", {p + "shapeless.jpg"})})}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 7u);
  EXPECT_EQ((*r)[0], Json::parse(R"({"path":"a.CR3","labels":[{"label":"dog","confidence":0.7},{"label":"grass","confidence":0.4}]})"))
      << "a relative job path is taken as it is";
  // Both pictures failed, so the job carries the text of the second one, taken from the helper's
  // error output.
  EXPECT_EQ((*r)[1], Json::parse(R"({"path":"/job/b.CR3","labels":[],"error":"cannot read image: /job/unreadable-2.jpg"})"));
  // A job without pictures has had no failure, so it gets no error key.
  EXPECT_EQ((*r)[2], Json::parse(R"({"path":"/job/c.MOV","labels":[]})"));
  // The script echoes $3 into its label, which shows the minimum reaching the helper as "0.25".
  EXPECT_EQ((*r)[3]["labels"][0]["label"], "min 0.25");
  EXPECT_EQ((*r)[4]["error"], "The on-device keyword helper failed.");
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_EQ((*r)[5]["error"].get<std::string>().rfind("The on-device keyword helper's answer couldn't be read: ", 0), 0u)
      << (*r)[5];
  // This answer is valid JSON of the wrong shape, so the reader's text comes without the prefix
  // above.
  EXPECT_EQ((*r)[6]["error"], "missing field `confidence`");

  auto none = call("vision_classify", Json{{"min", 0.3}, {"jobs", Json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
}

TEST_F(VisionCommands, ArgumentsAndAMissingHelperFailTheWholeCall) {
  // No helper is written in this test, yet the path is what gets reported: paths are checked
  // before the helper is looked for.
  auto r = call("vision_classify", Json{{"min", 0.3}, {"jobs", Json::array({job("/a.jpg", {"/p/1.jpg", "p/2.jpg"})})}});
  EXPECT_EQ(r.error(), "Not a full file path: p/2.jpg");
  EXPECT_EQ(call("vision_faces", Json{{"images", {"/p/1.jpg", "2.jpg"}}}).error(), "Not a full file path: 2.jpg");
  EXPECT_FALSE(call("vision_classify", Json{{"min", "0.3"}, {"jobs", Json::array()}}));
  // Even with nothing to do, a missing helper is an error and not an empty list. vision_version
  // below answers null instead.
  EXPECT_EQ(call("vision_classify", Json{{"min", 0.3}, {"jobs", Json::array()}}).error(),
            "This copy of Quenwick has no on-device keyword helper.");
  EXPECT_EQ(call("vision_faces", Json{{"images", Json::array()}}).error(), "This copy of Quenwick has no on-device helper.");
  EXPECT_EQ(*call("vision_version"), Json(nullptr));
}

TEST_F(VisionCommands, TheVersionIsTheHelpersTextAndAHelperWithoutExecuteBitsGetsThem) {
  const fs::path p = helper(R"(echo '{"name":"quenwick-vision","version":"3"}')", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(*call("vision_version"), Json("3"));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // An unreadable answer gives null, a readable one without a version gives empty text, and a
  // number is turned into text. The last case also shows that the exit status isn't looked at.
  const std::pair<const char*, Json> answers[] = {
      {"echo 'not json'", Json(nullptr)},
      {"echo '{\"name\":\"quenwick-vision\"}'", Json("")},
      {"echo '{\"version\":3}'; exit 3", Json("3")},
  };
  for (const auto& [body, version] : answers) {
    helper(body);
    EXPECT_EQ(*call("vision_version"), version) << body;
  }
}

TEST_F(VisionCommands, HelperFacesInPictureOrderAndTheirFailures) {
  // The second face of *two* has its keys in another order and no print; it must come out with an
  // empty print list.
  helper(R"(case "$2" in
  *two*) echo '{"faces":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"print":[0.6,0.8]},{"h":0.1,"w":0.1,"x":0.5,"y":0.5}]}' ;;
  *none*) echo '{"faces":[]}' ;;
  *quiet*) exit 2 ;;
  *unreadable*) echo "  cannot read image: $2" >&2; exit 2 ;;
  *boxless*) echo '{"faces":[{"x":0.1}]}' ;;
  *) echo 'faces' ;;
esac)");
  auto r = call("vision_faces", Json{{"images", {"/p/two.jpg", "/p/none.jpg", "/p/quiet.jpg", "/p/unreadable.jpg", "/p/boxless.jpg", "/p/odd.jpg"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0], Json::parse(R"({"image":"/p/two.jpg","kind":"vision","faces":[
      {"x":0.1,"y":0.2,"w":0.3,"h":0.4,"print":[0.6,0.8],"clear":true},
      {"x":0.5,"y":0.5,"w":0.1,"h":0.1,"print":[],"clear":true}]})"));
  EXPECT_EQ((*r)[1], Json::parse(R"({"image":"/p/none.jpg","kind":"vision","faces":[]})"));
  // With nothing on the error output the text stays empty; unlike vision_classify, no general
  // message is put in.
  EXPECT_EQ((*r)[2], Json::parse(R"({"image":"/p/quiet.jpg","kind":"vision","faces":[],"error":""})"));
  // The script's leading blanks and final line break are trimmed away.
  EXPECT_EQ((*r)[3]["error"], "cannot read image: /p/unreadable.jpg");
  EXPECT_EQ((*r)[4]["error"], "The helper's answer couldn't be read.");
  EXPECT_EQ((*r)[5]["error"], "The helper's answer couldn't be read.");
}

TEST_F(VisionCommands, AnInstalledModelServesAloneAndItsFailuresAreTheCommands) {
  const fs::path models = home_.root() / "models";
  auto model = std::make_shared<ListedModel>(models);
  set_picture_model(model);
  helper(R"(echo '{"version":"3"}')");
  // The model is registered, but its folder doesn't exist yet, so registering alone doesn't switch
  // engines.
  EXPECT_EQ(*call("vision_version"), Json("3")) << "not yet installed: the helper answers";

  // Nothing is registered again here: the next call finds the files and changes over by itself.
  install_pack(models);
  EXPECT_EQ(*call("vision_version"), Json("picture model"));
  auto r = call("vision_classify", Json{{"min", 0.99}, {"words", {"surf"}}, {"jobs", Json::array({job("/a.jpg", {"/p/a.jpg"})})}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"([{"path":"/a.jpg","labels":[{"label":"beach","confidence":0.877},{"label":"sea","confidence":0.013}]}])"))
      << "scores rounded to 3 decimals, and min isn't used";
  EXPECT_EQ(model->seen_words, std::vector<std::string>{"surf"});

  // The job list is empty and a working helper is at hand, yet the model is still asked and its
  // error becomes the whole command's.
  model->failure = "The picture model couldn't be opened";
  EXPECT_EQ(call("vision_classify", Json{{"min", 0.3}, {"jobs", Json::array()}}).error(), "The picture model couldn't be opened");

  // A picture that can't be read fails only its own entry; the other keeps its face.
  auto faces = call("vision_faces", Json{{"images", {"/p/a.jpg", "/p/bad.jpg"}}});
  ASSERT_TRUE(faces) << faces.error();
  EXPECT_EQ(*faces, Json::parse(R"([
      {"image":"/p/a.jpg","kind":"sface","faces":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"print":[0.5,-0.5],"clear":false}]},
      {"image":"/p/bad.jpg","kind":"sface","faces":[],"error":"the picture can't be read"}])"));

  // One file at another size makes the model count as not installed, and the helper answers again.
  fs::resize_file(models / "clip-text.onnx", 64'504'506);
  EXPECT_EQ(*call("vision_version"), Json("3"));
}

}  // namespace
}  // namespace quenwick_lib
