/*
 * Checks the concept table, the bars and the Tagger built on them. The fixture writes two small
 * packs to a temporary folder once for the suite, one complete and one whose text model fails on a
 * single word. Each Tagger test opens one of them through the environment variable and builds
 * taggers from it. The tiny vocabulary makes nearly every prior zero, so scores and their order
 * can be worked out by hand.
 */
#include "quenwick_sense/concepts.hpp"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::concepts {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using nlohmann::json;

// The test pack's words: every other word is "<unk>". No prompt of the table holds "quoll" or
// "zebu", so every built-in concept, like the baseline, reads as "<unk>" alone and its prior's
// weights are 0.
const std::vector<std::string> kWords = {"<unk>", "quoll", "zebu", "gnu"};

// `open` asks for "clip-b32" by id, so this must be that pack's row: the model files are written
// under its names.
const vision::PackInfo& clip_row() { return vision::pack_table()[1]; }

class TaggerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir("sense");
    json models = json::array();
    // A pack counts as installed only when all three files are there, so each folder gets a
    // picture model too, though no test here looks at a picture.
    for (const char* name : {"pack", "failing"}) {
      const fs::path folder = *root_ / name;
      models.push_back({{"file", (folder / clip_row().vision_file).string()},
                        {"kind", "picture"},
                        {"output", clip_row().image_output},
                        {"weights", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}});
      // "gnu" has no row in the failing pack's table: the text model fails on it.
      json table = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}};
      // Rows follow kWords, counted from 0, so row 3 is the one for "gnu".
      if (std::string_view(name) == "failing") table.erase(3);
      models.push_back({{"file", (folder / clip_row().text_file).string()},
                        {"kind", "text"},
                        {"output", clip_row().text_output},
                        {"table", table}});
      write_file(folder / clip_row().tokenizer_file, testing::words_tokenizer(kWords, false).dump());
    }
    testing::make_models(models);
    // Has to be set before a Looker is opened, because the pack's sessions run on this runtime.
    vision::set_runtime_path(testing::shipped_runtime());
  }
  static void TearDownTestSuite() { delete root_; }

  // Changes the environment of the whole process, so each test opens its own pack first and relies
  // on none left by another. A failure aborts, as gtest's ASSERT macros can't be used in a
  // function that returns a value.
  static vision::Looker open(std::string_view name) {
    ::setenv("QUENWICK_MODELS", (*root_ / name).c_str(), 1);
    auto looker = vision::Looker::open_with("clip-b32", 1, {});
    if (!looker) {
      ADD_FAILURE() << looker.error();
      std::abort();
    }
    return std::move(*looker);
  }

  static Tagger tagger(const vision::Looker& looker, std::vector<std::string> words) {
    auto made = Tagger::from_looker(looker, words);
    if (!made) {
      ADD_FAILURE() << made.error();
      std::abort();
    }
    return std::move(*made);
  }

  // Shared by the suite's tests: made in SetUpTestSuite, deleted in TearDownTestSuite.
  static TempDir* root_;
};
TempDir* TaggerTest::root_ = nullptr;

TEST(Concepts, TheTable) {
  const std::span<const Concept> table = concept_table();
  ASSERT_EQ(table.size(), 40u);
  std::size_t pictures = 0, prompts = 0;
  std::set<std::string_view> keywords;
  for (const Concept& row : table) {
    keywords.insert(row.keyword);
    if (row.source != "picture") {
      EXPECT_TRUE(row.prompts().empty()) << row.keyword;
      continue;
    }
    // `pictures` counts the picture rows met so far, so it equals the row's index only while no
    // other row has come before.
    EXPECT_EQ(&row, &table[pictures]) << "the picture rows come first";
    ++pictures;
    prompts += row.prompts().size();
  }
  // A set drops duplicates, so 40 here means that no keyword is used twice.
  EXPECT_EQ(keywords.size(), 40u);
  EXPECT_EQ(pictures, 32u);
  EXPECT_EQ(prompts, 117u);
  EXPECT_EQ(table[17].keyword, "interiors");
  // This row has the most prompts, six, so a list that was cut short would show here.
  EXPECT_EQ(table[17].prompts().back(), "an office");
  EXPECT_EQ(table[32].keyword, "black and white");
  EXPECT_EQ(table[39].source, "meta");
}

TEST(Concepts, BarsAndSentences) {
  const std::pair<const char*, double> bars[] = {
      {"desert", 0.75}, {"meeting", 0.75}, {"products", 0.75}, {"documents", 0.75}, {"underwater", 0.75},
      {"performance", 0.75}, {"birds", 0.65}, {"wildlife", 0.65}, {"livestock", 0.65}, {"urban", 0.6},
      {"water", 0.6}, {"aerial", 0.6}, {"forest", 0.6}, {"close-up", 0.6}, {"landscape", 0.6},
      {"people", 0.5}, {"beach", 0.5}, {"Desert", 0.5}, {"desert ", 0.5}, {"", 0.5}, {"red car", 0.5}};
  // Exact comparison of doubles is fine here, as both sides come from the same literals and no
  // arithmetic is done.
  for (const auto& [keyword, bar] : bars) EXPECT_EQ(default_bar(keyword), bar) << keyword;
  EXPECT_EQ(sentences_for(" red car\t"),
            (std::array<std::string, 3>{"a photo of red car", "a picture showing red car", "red car"}));
}

TEST_F(TaggerTest, TheReadyListAndTheUsersWords) {
  const vision::Looker looker = open("pack");
  const std::string sixty(60, 'q'), sixty_one(61, 'q');
  // Three of the nine words survive: "Red car", the one of 60 bytes and "quoll". " Beach " repeats
  // a table keyword, "red car " and "QUOLL" repeat earlier words, two are blank and one is a byte
  // too long.
  const Tagger t = tagger(looker, {" Beach ", "Red car", "red car ", "", " \t ", sixty_one, sixty, "quoll", "QUOLL"});
  const std::vector<Ready>& ready = t.ready();
  // The 32 picture concepts and the three words.
  ASSERT_EQ(ready.size(), 35u);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(ready[i].keyword, concept_table()[i].keyword);
    EXPECT_EQ(ready[i].bar, static_cast<float>(default_bar(ready[i].keyword))) << ready[i].keyword;
  }
  EXPECT_EQ(ready[18].keyword, "beach");
  // The user's " Beach " didn't raise the bar to the 0.75 of added words.
  EXPECT_EQ(ready[18].bar, 0.5f);
  EXPECT_EQ(ready[32].keyword, "Red car");
  EXPECT_EQ(ready[33].keyword, sixty);
  EXPECT_EQ(ready[34].keyword, "quoll");
  for (std::size_t i = 32; i < 35; ++i) EXPECT_EQ(ready[i].bar, 0.75f) << ready[i].keyword;

  // A second tagger reads only the sentences of its new word.
  const std::size_t cached = looker.packs()[0]->cached();
  EXPECT_EQ(tagger(looker, {"quoll", "zebu"}).ready().size(), 34u);
  // The table's prompts and the sentences for "quoll" were cached by the first tagger, so only the
  // three for "zebu" are new.
  EXPECT_EQ(looker.packs()[0]->cached(), cached + 3);
}

TEST_F(TaggerTest, ScoresAndKeywords) {
  const vision::Looker looker = open("pack");
  const Tagger t = tagger(looker, {"kudu", "quoll", "eland"});
  // Every prior but the quoll's has weights of 0: the score of its bias alone.
  const float bias_only = 1 / (1 + std::exp(130 * 0.015f));

  // Along the second axis the quoll's prior weighs 0 too: 35 equal scores, in the ready order.
  const std::vector<Scored> level = t.scores(std::vector<float>{0, 1, 0});
  ASSERT_EQ(level.size(), 35u);
  for (std::size_t i = 0; i < level.size(); ++i) {
    EXPECT_EQ(level[i].keyword, t.ready()[i].keyword);
    EXPECT_FLOAT_EQ(level[i].score, bias_only);
  }
  // The bias is -130 x 0.015 = -1.95, which gives a score of about 0.125, below even the lowest
  // bar of 0.5.
  EXPECT_EQ(t.keywords(std::vector<float>{0, 1, 0}), std::vector<Scored>{});

  // Along the first: the quoll first and the only keyword over its bar; the rest keep their order.
  const std::vector<Scored> quoll = t.scores(std::vector<float>{1, 0, 0});
  EXPECT_EQ(quoll[0].keyword, "quoll");
  EXPECT_GT(quoll[0].score, 0.99f);
  EXPECT_EQ(quoll[1].keyword, "people");
  // "quoll" was at place 33 of the ready list. Moving it to the front shifts everything before it
  // down by one, "kudu" from 32 to 33, while "eland" stays at 34.
  EXPECT_EQ(quoll[33].keyword, "kudu");
  EXPECT_EQ(quoll[34].keyword, "eland");
  EXPECT_EQ(t.keywords(std::vector<float>{1, 0, 0}), std::vector<Scored>{quoll[0]});

  // Prints shorter or longer than the weights are scored over the shorter list.
  EXPECT_EQ(t.scores(std::vector<float>{1}), quoll);
  // The two sevens have no weights to meet, so they can't change a score.
  EXPECT_EQ(t.scores(std::vector<float>{1, 0, 0, 7, 7}), quoll);
  // With no elements the sum is 0 and the bias alone remains, even for "quoll".
  EXPECT_EQ(t.scores(std::vector<float>{})[0].score, bias_only);
}

TEST_F(TaggerTest, AFailingSentenceFailsTheWholeTagger) {
  const vision::Looker looker = open("failing");
  // Shows that this pack opens and reads the table's prompts and "quoll", so the failure below can
  // only come from "gnu".
  EXPECT_TRUE(Tagger::from_looker(looker, std::vector<std::string>{"quoll"}));
  // "quoll" comes first and succeeds, yet the caller gets the error and no partly filled tagger.
  auto failed = Tagger::from_looker(looker, std::vector<std::string>{"quoll", "gnu"});
  ASSERT_FALSE(failed);
  // Only the fixed start is compared, because the rest is the runtime's own text.
  EXPECT_TRUE(failed.error().starts_with("the text model failed: ")) << failed.error();
}

}  // namespace
}  // namespace quenwick_sense::concepts
