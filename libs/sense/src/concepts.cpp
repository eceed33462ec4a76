/*
 * Gives a picture's print its keywords by scoring it against one prior per keyword. `Tagger::make`
 * builds the priors from sentences through a `vision::Pack`, first for the built-in table and then
 * for the user's words, and stores each with the bar it must reach. `ranked` scores a print
 * against that list and sorts it; `scores` returns the whole ranking and `keywords` what reaches
 * its bar. Prints must come from the pack that made the priors, or the dot products mean nothing.
 */
#include "quenwick_sense/concepts.hpp"

#include <algorithm>
#include <unordered_set>

#include "unicode_text.hpp"

namespace quenwick_sense::concepts {
namespace {

using quenwick_base::Result;

// Longer words are skipped without an error. A letter that takes two bytes in UTF-8 counts twice.
constexpr std::size_t kLongestWord = 60;  // bytes, lower-cased
// The bar of every word the user adds, as strict as the highest row of kBars.
constexpr float kWordBar = 0.75f;

// Rows of source "picture" are the ones `Tagger::make` turns into priors, so they need prompts;
// the others have none. Row order becomes the order of the ready list and so decides ties between
// equal scores. Keywords must be spelled exactly as in kBars, or they get the default bar.
constexpr Concept kConcepts[] = {
    {"people", "in", "picture", {"a photo of people", "a photo of a person", "a man or a woman", "people standing or walking"}},
    {"portrait", "in", "picture", {"a portrait photo of a person", "a close-up of a person's face", "a headshot of a man or a woman"}},
    {"group", "in", "picture", {"a group photo of people posing together", "a crowd of people", "a large group of people"}},
    {"children", "in", "picture", {"a photo of children", "kids playing", "a young child", "a baby"}},
    {"wildlife", "in", "picture", {"a photo of a wild animal", "wildlife photography of animals in nature", "a wild animal in the bush", "an elephant, a lion, a zebra or a giraffe in the wild"}},
    {"birds", "in", "picture", {"a photo of a bird", "birds flying in the sky", "a bird perched on a branch", "water birds on a lake"}},
    {"pets", "in", "picture", {"a pet dog", "a pet cat", "a dog or a cat at home"}},
    {"livestock", "in", "picture", {"cows grazing in a field", "sheep or goats on a farm", "horses in a paddock", "cattle"}},
    {"vehicles", "in", "picture", {"a car on the road", "a truck or a bus", "a motorcycle", "a train", "a safari vehicle"}},
    {"boats", "in", "picture", {"a boat on the water", "a ship at sea", "a sailboat", "a canoe or a kayak"}},
    {"aircraft", "in", "picture", {"an airplane", "a helicopter", "an aircraft on a runway", "a plane flying in the sky", "a hot air balloon"}},
    {"food", "in", "picture", {"a photo of food", "a plate of food", "a meal on a table", "a dish served at a restaurant"}},
    {"plants", "in", "picture", {"a close-up of flowers", "a plant", "a tree in bloom"}},
    {"documents", "in", "picture", {"a document or a page of text", "a screenshot of a computer screen", "a diagram or a chart", "a receipt, a form or a letter"}},
    {"landscape", "where", "picture", {"a landscape photo", "scenery with mountains, hills or plains", "a wide view of nature", "a scenic view"}},
    {"aerial", "where", "picture", {"an aerial photo taken from a drone", "a view from high above looking down at the ground", "an aerial view of a landscape", "a bird's eye view"}},
    {"urban", "where", "picture", {"a city street", "buildings in a city", "an urban scene with traffic", "a town"}},
    {"interiors", "where", "picture", {"the inside of a room", "an interior of a house", "a kitchen", "a bedroom", "a living room", "an office"}},
    {"beach", "where", "picture", {"a beach with sand and sea", "the seaside", "waves on a beach"}},
    {"water", "where", "picture", {"a river", "a lake", "a waterfall", "the ocean"}},
    {"forest", "where", "picture", {"a forest", "trees in a woodland", "a jungle"}},
    {"desert", "where", "picture", {"a desert with sand dunes", "dry desert landscape"}},
    {"snow", "where", "picture", {"snow on the ground", "a snowy landscape", "people skiing or snowboarding", "snow covered mountains"}},
    {"underwater", "where", "picture", {"an underwater photo taken below the surface of the sea", "fish swimming around a coral reef", "a scuba diver underwater in the ocean"}},
    {"sport", "event", "picture", {"people playing a sport", "a sports match", "an athlete in action", "a game of tennis, football or baseball"}},
    {"celebration", "event", "picture", {"a wedding", "a party or a celebration", "people dancing at a party", "a birthday cake with candles"}},
    {"performance", "event", "picture", {"a concert", "a stage performance", "musicians playing on stage"}},
    {"meeting", "event", "picture", {"a business meeting", "a conference presentation", "people at a meeting table"}},
    {"sunset", "light", "picture", {"a sunset", "a sunrise", "golden light at dusk", "an orange sky at sunset"}},
    {"night", "light", "picture", {"a photo taken at night", "a night scene with lights in the dark", "the night sky with stars"}},
    {"close-up", "light", "picture", {"a macro close-up photo", "an extreme close-up of a small detail"}},
    {"products", "use", "picture", {"a product photo on a plain background", "a studio shot of an object for sale", "packshot of a product"}},
    {"black and white", "light", "pixels", {}},
    {"static shot", "motion", "motion", {}},
    {"pan", "motion", "motion", {}},
    {"tilt", "motion", "motion", {}},
    {"push in", "motion", "motion", {}},
    {"pull out", "motion", "motion", {}},
    {"handheld", "motion", "motion", {}},
    {"high frame rate", "motion", "meta", {}},
};

// One bar and the keywords that share it. Rows with fewer than six keywords are filled up with
// empty views.
struct Bar {
  double bar;
  std::array<std::string_view, 6> keywords;
};
constexpr Bar kBars[] = {
    {0.75, {"desert", "meeting", "products", "documents", "underwater", "performance"}},
    {0.65, {"birds", "wildlife", "livestock"}},
    {0.6, {"urban", "water", "aerial", "forest", "close-up", "landscape"}},
};
// A prior scores one half exactly where the print's dot product with the sentences' mean beats the
// one with the baseline by the pack's margin. Higher bars ask for more: with a scale of 130 and a
// margin of 0.015, a score of 0.75 needs a lead of about 0.023.
constexpr double kOtherBar = 0.5;

}  // namespace

// The prompts fill the list from the front, so the first empty one ends them, and a full list ends
// at the array's end. An empty prompt in the middle would hide those after it. The span points
// into this Concept and must not outlive it.
std::span<const std::string_view> Concept::prompts() const {
  const auto end = std::find(prompt_list.begin(), prompt_list.end(), std::string_view());
  return {prompt_list.begin(), end};
}

std::span<const Concept> concept_table() { return kConcepts; }

// Compares exactly, so "Desert" and "desert " get the default. Without the test for an empty
// keyword, "" would match the padding of the second row and get 0.65.
double default_bar(std::string_view keyword) {
  if (keyword.empty()) return kOtherBar;  // the rows' padding never matches
  for (const Bar& row : kBars)
    if (std::find(row.keywords.begin(), row.keywords.end(), keyword) != row.keywords.end()) return row.bar;
  return kOtherBar;
}

// Trims the word but keeps its case; lower-casing for the text model is up to the pack.
std::array<std::string, 3> sentences_for(std::string_view word) {
  const std::string t(unicode_text::trim_white_space(word));
  return {"a photo of " + t, "a picture showing " + t, t};
}

// Fails as a whole with the first prior that fails, so a Tagger never lacks a keyword without
// notice. Each word that is kept costs three sentences, which the pack reads once and then takes
// from its cache.
Result<Tagger> Tagger::make(const vision::Pack& pack, std::span<const std::string> words) {
  Tagger tagger;
  // Lower-cased keywords already taken, by the table or by an earlier word.
  std::unordered_set<std::string> seen;
  for (const Concept& row : kConcepts) {
    // A skipped row's keyword isn't put in `seen`, so a user's word "pan" still gets a prior of
    // its own.
    if (row.source != "picture") continue;
    const std::vector<std::string> prompts(row.prompts().begin(), row.prompts().end());
    auto prior = pack.prior(prompts);
    if (!prior) return std::unexpected(prior.error());
    tagger.ready_.push_back({std::string(row.keyword), std::move(*prior), static_cast<float>(default_bar(row.keyword))});
    seen.insert(unicode_text::lower_case(row.keyword));
  }
  for (const std::string& word : words) {
    const std::string_view trimmed = unicode_text::trim_white_space(word);
    std::string low = unicode_text::lower_case(trimmed);
    // The tests run left to right, so `low` is moved from only after its size was read. A repeated
    // word is dropped: of "Red car" and "red car " the first spelling stays, and "Beach" leaves
    // the table's prior and its bar of 0.5 in place.
    if (low.empty() || low.size() > kLongestWord || !seen.insert(std::move(low)).second) continue;
    const std::array<std::string, 3> sentences = sentences_for(word);
    auto prior = pack.prior(sentences);
    if (!prior) return std::unexpected(prior.error());
    tagger.ready_.push_back({std::string(trimmed), std::move(*prior), kWordBar});
  }
  return tagger;
}

// The first pack is the one `Looker::look_at` uses, so priors and picture prints share one space.
// An opened Looker always has it.
Result<Tagger> Tagger::from_looker(const vision::Looker& looker, std::span<const std::string> words) {
  return make(*looker.packs().front(), words);
}

// Pairs of an index into `ready_` and its score, highest first. The stable sort keeps equal scores
// in ready order, so results don't vary between runs.
std::vector<std::pair<std::size_t, float>> Tagger::ranked(std::span<const float> print) const {
  std::vector<std::pair<std::size_t, float>> ranked;
  ranked.reserve(ready_.size());
  for (std::size_t i = 0; i < ready_.size(); ++i) ranked.emplace_back(i, ready_[i].prior.score(print));
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return ranked;
}

std::vector<Scored> Tagger::scores(std::span<const float> print) const {
  std::vector<Scored> scored;
  for (const auto& [i, score] : ranked(print)) scored.push_back({ready_[i].keyword, score});
  return scored;
}

// Each score meets its own bar, and reaching it exactly is enough. A lower score can therefore
// pass where a higher one fails: 0.7 is too little for "desert", 0.55 is enough for "people".
std::vector<Scored> Tagger::keywords(std::span<const float> print) const {
  std::vector<Scored> scored;
  for (const auto& [i, score] : ranked(print))
    if (score >= ready_[i].bar) scored.push_back({ready_[i].keyword, score});
  return scored;
}

}  // namespace quenwick_sense::concepts
