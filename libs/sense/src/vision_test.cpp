#include "quenwick_sense/vision.hpp"

#include <cmath>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::vision {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using picture::Image;
using testing::gradient;

const PackInfo& siglip_row() { return pack_table()[0]; }
const PackInfo& clip_row() { return pack_table()[1]; }

// The words the packs' test tokenizer knows, each one token (no merges needed). The SigLIP-style
// one ends a sentence with "<eos>".
const std::vector<std::string> kWords = {"<unk>", "a",   "photo", "picture", "an",    "image",
                                         "red",   "car", "beach", "<pad>",   "<eos>", "A"};
constexpr std::int64_t kPad = 9, kEos = 10;

// The rows of the text model's table, by word: "a photo", "a picture" and "an image" point along
// the three axes, "red car" to (0.6, 0.8, 0), "beach" along the third axis.
json word_table() {
  json rows = json::array();
  for (const std::string& word : kWords) {
    if (word == "photo") rows.push_back({1, 0, 0});
    else if (word == "picture") rows.push_back({0, 1, 0});
    else if (word == "image" || word == "beach") rows.push_back({0, 0, 5});
    else if (word == "red") rows.push_back({3, 0, 0});
    else if (word == "car") rows.push_back({0, 4, 0});
    else rows.push_back({0, 0, 0});
  }
  return rows;
}

// A pack's three files in `folder`: "model" pairs (the picture kind with identity weights, the
// text kind with the word table), or "probe" pairs, whose prints are their inputs.
void add_pack(json& models, const fs::path& folder, const PackInfo& row, std::string_view kind, bool pads_itself = false) {
  const bool probe = kind == "probe";
  models.push_back({{"file", (folder / row.vision_file).string()},
                    {"kind", probe ? "picture-probe" : "picture"},
                    {"output", row.image_output},
                    {"weights", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}});
  models.push_back({{"file", (folder / row.text_file).string()},
                    {"kind", probe ? "text-probe" : "text"},
                    {"output", row.text_output},
                    {"table", word_table()}});
  const bool siglip = row.id == "siglip2-b16";
  quenwick_base::testing::write_file(folder / row.tokenizer_file,
                      testing::words_tokenizer(kWords, siglip, pads_itself ? std::optional<std::size_t>(80) : std::nullopt).dump());
}

// Model folders for every case, made once for the test program.
class PackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new quenwick_base::testing::TempDir("sense");
    const quenwick_base::testing::TempDir& root = *root_;
    json models = json::array();
    add_pack(models, root / "both", clip_row(), "model");
    add_pack(models, root / "both/siglip2-b16", siglip_row(), "model");
    add_pack(models, root / "clip", clip_row(), "model");
    add_pack(models, root / "probe", clip_row(), "probe");
    add_pack(models, root / "probe/siglip2-b16", siglip_row(), "probe");
    add_pack(models, root / "padding-probe", clip_row(), "probe");
    add_pack(models, root / "padding-probe/siglip2-b16", siglip_row(), "probe", true);
    // A picture model without the output the table names.
    add_pack(models, root / "no-output", clip_row(), "model");
    models[models.size() - 2]["output"] = "embeds";
    // A sentence-only pack whose text model isn't a model at all.
    add_pack(models, root / "broken-extra", clip_row(), "model");
    testing::make_models(models);
    quenwick_base::testing::write_file(root / "broken-extra/siglip2-b16/vision.onnx", "x");
    quenwick_base::testing::write_file(root / "broken-extra/siglip2-b16/text.onnx", "not a model");
    quenwick_base::testing::write_file(root / "broken-extra/siglip2-b16/tokenizer.json", testing::words_tokenizer(kWords, true).dump());
    fs::create_directories(root / "empty");
    quenwick_base::testing::write_file(root / "a-file", "not a folder");
    set_runtime_path(testing::shipped_runtime());
  }
  static void TearDownTestSuite() { delete root_; }
  void SetUp() override { ::unsetenv("QUENWICK_MODELS"); }

  static fs::path folder(std::string_view name) { return *root_ / name; }
  static void use(std::string_view name) { ::setenv("QUENWICK_MODELS", folder(name).c_str(), 1); }

  static Looker open(std::string_view preferred = "clip-b32", std::vector<std::string> extra = {}) {
    auto looker = Looker::open_with(preferred, 1, extra);
    if (!looker) {
      ADD_FAILURE() << looker.error();
      std::abort();
    }
    return std::move(*looker);
  }

  static quenwick_base::testing::TempDir* root_;
};
quenwick_base::testing::TempDir* PackTest::root_ = nullptr;

Print normalised(std::vector<float> v) {
  normalise(v);
  return v;
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want, const char* what, float within = 1e-5f) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], within) << what << " at " << i;
}

// The print a probe text model gives for these ids.
Print probe_print(const std::vector<std::int64_t>& ids) { return normalised(std::vector<float>(ids.begin(), ids.end())); }

TEST_F(PackTest, ModelsFolderAndWhichPacksAreInstalled) {
  EXPECT_EQ(models_dir(), std::nullopt);
  EXPECT_EQ(look_pack_for("clip-b32"), nullptr);
  set_models_dir(folder("clip"));
  EXPECT_EQ(models_dir(), folder("clip"));
  // A variable that names a file, or nothing, is passed over.
  ::setenv("QUENWICK_MODELS", folder("a-file").c_str(), 1);
  EXPECT_EQ(models_dir(), folder("clip"));
  ::setenv("QUENWICK_MODELS", folder("missing").c_str(), 1);
  EXPECT_EQ(models_dir(), folder("clip"));
  EXPECT_EQ(look_pack_for("siglip2-b16"), &clip_row());
  EXPECT_EQ(siglip_row().dir(), std::nullopt);
  EXPECT_EQ(clip_row().dir(), folder("clip"));

  use("both");
  EXPECT_EQ(installed_packs(), (std::vector<const PackInfo*>{&siglip_row(), &clip_row()}));
  EXPECT_EQ(siglip_row().dir(), folder("both/siglip2-b16"));
  EXPECT_EQ(look_pack_for("siglip2-b16"), &siglip_row());
  EXPECT_EQ(look_pack_for("something else"), &clip_row());
  set_models_dir(folder("nowhere"));
}

TEST_F(PackTest, NothingInstalledSaysWhichWay) {
  set_models_dir(folder("nowhere"));
  EXPECT_EQ(Looker::open_with("clip-b32", 1, {}).error(), "The on-device picture model isn't installed");
  use("empty");
  EXPECT_EQ(Looker::open_with("clip-b32", 1, {}).error(), "No picture model is installed");
  EXPECT_EQ(Pack::open(clip_row(), true, 1).error(), "The picture model CLIP ViT-B/32 (OpenAI, MIT) isn't installed");
}

TEST_F(PackTest, BothRowsOpenAndLook) {
  use("both");
  for (const PackInfo* row : {&clip_row(), &siglip_row()}) {
    const Looker looker = open(row->id);
    ASSERT_EQ(looker.packs().size(), 1u);
    const Pack& pack = *looker.packs()[0];
    EXPECT_EQ(&pack.info(), row);
    expect_near(pack.baseline(), normalised({1, 1, 1}), "baseline");
    // One colour: the picture model's identity weights give the normalised colour back.
    Image magenta{5, 3, {}};
    for (int i = 0; i < 15; ++i) magenta.rgb.insert(magenta.rgb.end(), {255, 0, 255});
    std::vector<float> want(3);
    for (int c = 0; c < 3; ++c) want[c] = ((c == 1 ? 0.0f : 1.0f) - row->mean[c]) / row->std[c];
    auto print = looker.look_at(magenta);
    ASSERT_TRUE(print) << print.error();
    // The model averages 50,176 equal floats: their sum's rounding shows in the fifth place.
    expect_near(*print, normalised(want), row->id.data(), 1e-4f);
    EXPECT_EQ(looker.look_at(Image{0, 5, {}}).error(), "an empty picture");
    EXPECT_EQ(looker.look_at(Image{5, 0, {}}).error(), "an empty picture");
    EXPECT_EQ(looker.look_at(Image{5, 5, {1, 2, 3}}).error(), "the picture's pixels don't fill its size");
  }
}

TEST_F(PackTest, SentencesAreCachedByTheirTrimmedText) {
  use("both");
  for (const PackInfo* row : {&clip_row(), &siglip_row()}) {
    const Looker looker = open(row->id);
    const Pack& pack = *looker.packs()[0];
    EXPECT_EQ(pack.cached(), 3u);  // the baseline's sentences
    auto spaced = pack.read("  a photo \t");
    ASSERT_TRUE(spaced) << spaced.error();
    EXPECT_EQ(pack.cached(), 3u);
    expect_near(*spaced, {1, 0, 0}, "a photo");
    // Case is kept in the key, even where the pack lower-cases what it reads.
    auto upper = pack.read("A photo");
    ASSERT_TRUE(upper);
    EXPECT_EQ(pack.cached(), 4u);
    if (row->lowercase) expect_near(*upper, *spaced, "lower-cased");
    else expect_near(*upper, {1, 0, 0}, "\"A\" adds nothing either");
    expect_near(*pack.read("red car"), {0.6f, 0.8f, 0}, "red car");
  }
}

TEST_F(PackTest, IdsArePaddedForSiglipAndCutForClip) {
  std::string long_sentence;
  for (int i = 0; i < 40; ++i) long_sentence += "red car ";
  std::vector<std::int64_t> long_ids;
  for (int i = 0; i < 40; ++i) long_ids.insert(long_ids.end(), {6, 7});

  for (const char* name : {"probe", "padding-probe"}) {
    use(name);
    const Looker clip = open("clip-b32"), siglip = open("siglip2-b16");
    std::vector<std::int64_t> short_ids = {1, 2, kEos};
    short_ids.resize(64, kPad);
    // The same 64 ids whether or not the tokenizer pads on its own (to 80 here).
    expect_near(*siglip.packs()[0]->read("a photo"), probe_print(short_ids), name);
    expect_near(*siglip.packs()[0]->read(long_sentence), probe_print({long_ids.begin(), long_ids.begin() + 64}), name);
    expect_near(*clip.packs()[0]->read("a photo"), probe_print({1, 2}), name);
    expect_near(*clip.packs()[0]->read(long_sentence), probe_print({long_ids.begin(), long_ids.begin() + 77}), name);
  }
}

TEST_F(PackTest, PicturesAreCutOrSquashedToTheModelsSquare) {
  const std::uint32_t s = 224;
  // The tensor, from a resized picture cut at (x0, y0), by hand.
  auto by_hand = [&](const PackInfo& row, const Image& resized, std::uint32_t x0) {
    std::vector<float> tensor(3 * s * s);
    for (std::uint32_t y = 0; y < s; ++y)
      for (std::uint32_t x = 0; x < s; ++x)
        for (int c = 0; c < 3; ++c)
          tensor[c * s * s + y * s + x] = (resized.at(x0 + x, y)[c] / 255.0f - row.mean[c]) / row.std[c];
    return tensor;
  };
  const Image wide = gradient(448, 224), small = gradient(300, 200);
  // 448 x 224: CLIP keeps the size and cuts at x0 = 112; SigLIP squashes it.
  expect_near(picture_tensor(clip_row(), wide), by_hand(clip_row(), wide, 112), "448x224 CLIP");
  expect_near(picture_tensor(siglip_row(), wide), by_hand(siglip_row(), picture::resize(wide, s, s), 0), "448x224 SigLIP");
  // 300 x 200: f = 1.12, resized to 336 x 224 and cut at x0 = 56.
  expect_near(picture_tensor(clip_row(), small), by_hand(clip_row(), picture::resize(small, 336, 224), 56), "300x200");

  // A sliver: 2 x 5000 would be resized to 224 x 560000 before its cut; only the cut is made.
  const Image sliver = gradient(2, 5000);
  const std::vector<float> sliver_tensor = picture_tensor(clip_row(), sliver);
  EXPECT_EQ(sliver_tensor.size(), 3u * s * s);
  EXPECT_EQ(sliver_tensor, by_hand(clip_row(), picture::resize(sliver, 224, 560000, {0, 279888, 224, 224}), 0));

  // What the picture model gets is that tensor.
  use("probe");
  const Looker looker = open("clip-b32");
  expect_near(*looker.look_at(small), normalised(picture_tensor(clip_row(), small)), "through the model");
}

TEST_F(PackTest, PriorsAgainstTheBaseline) {
  use("both");
  const Looker looker = open();
  const Pack& pack = *looker.packs()[0];
  const float b = 1 / std::sqrt(3.0f);
  auto prior = pack.prior(std::vector<std::string>{"", "red car", "  "});
  ASSERT_TRUE(prior) << prior.error();
  expect_near(prior->weights, {(0.6f - b) * 130, (0.8f - b) * 130, -b * 130}, "weights");
  EXPECT_FLOAT_EQ(prior->bias, -130 * 0.015f);
  // Two sentences: their prints summed and normalised.
  prior = pack.prior(std::vector<std::string>{"red car", "beach"});
  const float r = 1 / std::sqrt(2.0f);
  expect_near(prior->weights, {(0.6f * r - b) * 130, (0.8f * r - b) * 130, (r - b) * 130}, "two");
  EXPECT_EQ(pack.prior(std::vector<std::string>{"", " \t "}).error(), "no sentences");

  // The score: the logistic function of the dot product over the shorter list, plus the bias.
  const Prior hand{{1, 2}, -1};
  EXPECT_FLOAT_EQ(hand.score(std::vector<float>{1, 0.5f, 9}), 1 / (1 + std::exp(-1.0f)));
  EXPECT_FLOAT_EQ(hand.score(std::vector<float>{}), 1 / (1 + std::exp(1.0f)));
}

TEST_F(PackTest, ThreadsShareOnePack) {
  use("both");
  const Looker looker = open();
  const Pack& pack = *looker.packs()[0];
  const Image picture = gradient(64, 48);
  const Print seen = *looker.look_at(picture);
  const std::vector<std::string> sentences = {"red car", "beach", " red car", "photo", "a picture "};
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (auto print = pack.read(sentences[(t + i) % sentences.size()]); !print || print->size() != 3) ++wrong;
        if (auto print = looker.look_at(picture); !print || *print != seen) ++wrong;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(pack.cached(), 6u);  // the baseline's three, "red car", "beach", "photo"
}

TEST(MeanPrint, SumsOverTheFirstPrintsWidth) {
  EXPECT_EQ(mean_print({}), std::nullopt);
  const float r = 1 / std::sqrt(2.0f);
  expect_near(*mean_print(std::vector<Print>{{1, 0}, {0, 1, 5}}), {r, r}, "longer");
  expect_near(*mean_print(std::vector<Print>{{1, 0, 0}, {0, 1}}), {r, r, 0}, "shorter");
  expect_near(*mean_print(std::vector<Print>{{0, 0}}), {0, 0}, "zero");
}

TEST_F(PackTest, ExtraPacksReadSentencesOnly) {
  use("both");
  const Looker looker = open("clip-b32", {"siglip2-b16", "no-such-pack"});
  ASSERT_EQ(looker.packs().size(), 2u);
  EXPECT_EQ(&looker.packs()[1]->info(), &siglip_row());
  EXPECT_FALSE(looker.packs()[1]->reads_pictures());
  EXPECT_EQ(looker.packs()[1]->look_at(gradient(4, 4)).error(), "this model only reads sentences");
  expect_near(*looker.packs()[1]->read("red car"), {0.6f, 0.8f, 0}, "red car");
  EXPECT_TRUE(looker.look_at(gradient(4, 4)));

  // An extra pack that fails is reported and left out.
  use("broken-extra");
  ::testing::internal::CaptureStderr();
  const Looker without = open("clip-b32", {"siglip2-b16"});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(without.packs().size(), 1u);
  const std::string text_model = (folder("broken-extra/siglip2-b16") / "text.onnx").string();
  EXPECT_TRUE(said.starts_with("SigLIP 2 (Google, Apache 2.0): Couldn't load " + text_model + ": ")) << said;
}

TEST_F(PackTest, FilesThatDontLoadSayWhich) {
  use("no-output");
  EXPECT_EQ(Looker::open_with("clip-b32", 1, {}).error(),
            "Couldn't load " + (folder("no-output") / "clip-vision.onnx").string() + ": it has no output named \"image_embeds\"");

  quenwick_base::testing::TempDir dir("sense");
  ::setenv("QUENWICK_MODELS", dir.path().c_str(), 1);
  for (const char* file : {"clip-vision.onnx", "clip-text.onnx", "clip-tokenizer.json"})
    fs::copy_file(folder("clip") / file, dir / file);
  quenwick_base::testing::write_file(dir / "clip-vision.onnx", "not a model");
  const std::string not_model = Looker::open_with("clip-b32", 1, {}).error();
  EXPECT_TRUE(not_model.starts_with("Couldn't load " + (dir / "clip-vision.onnx").string() + ": ")) << not_model;

  fs::copy_file(folder("clip") / "clip-vision.onnx", dir / "clip-vision.onnx", fs::copy_options::overwrite_existing);
  quenwick_base::testing::write_file(dir / "clip-tokenizer.json", R"({"pre_tokenizer": {"type": "BertPreTokenizer"}, "model": {}})");
  EXPECT_EQ(Looker::open_with("clip-b32", 1, {}).error(), "Couldn't read the tokenizer: BertPreTokenizer isn't supported");
}

}  // namespace
}  // namespace quenwick_sense::vision
