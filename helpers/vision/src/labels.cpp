/*
 * Turns a classifier's observations into one line of JSON. The picture is loaded first, so a file
 * that can't be read never reaches the classifier; the observations are then filtered, sorted, cut
 * and printed. A malformed minimum falls back to the default and is not an error.
 */
#include "labels.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quenwick_vision {

std::expected<std::vector<Observation>, std::string> NoLabeller::classify(const Picture&) {
  return std::unexpected(
      "this computer has no built-in picture labeller. On-device keywords need the on-device picture model; Gemini "
      "can tag meanwhile.");
}

float parseMin(std::optional<std::string_view> text) {
  // strtof skips leading white space itself, so " 0.5" would pass the whole-text check below.
  if (!text || text->empty() || std::isspace(static_cast<unsigned char>(text->front()))) return kDefaultMin;
  const std::string whole(*text);
  char* end = nullptr;
  const float value = std::strtof(whole.c_str(), &end);
  // For "0.5x" the end stops at the x, one short of the whole.
  if (end != whole.c_str() + whole.size()) return kDefaultMin;
  return value;
}

Answer classify(Classifier& classifier, const std::string& path, float min) {
  auto picture = loadImage(path);
  if (!picture) return picture.error();
  auto observations = classifier.classify(*picture);
  if (!observations) return fail(3, "Vision: " + observations.error());

  std::vector<Observation> kept;
  for (auto& o : *observations)
    if (o.confidence >= min) kept.push_back(std::move(o));
  // Stable: labels of one confidence keep the classifier's order.
  std::stable_sort(kept.begin(), kept.end(), [](const Observation& a, const Observation& b) { return a.confidence > b.confidence; });
  // Cut only after sorting, so the highest confidences stay.
  if (kept.size() > kMostLabels) kept.resize(kMostLabels);

  Json labels = Json::array();
  for (const auto& o : kept) {
    std::string label = o.identifier;
    std::replace(label.begin(), label.end(), '_', ' ');
    labels.push_back(Json{{"confidence", round3(static_cast<double>(o.confidence))}, {"label", label}});
  }
  return printJSON(Json{{"labels", labels}});
}

}  // namespace quenwick_vision
