// `classify`: the labels of a picture from a classifier, those at or above the minimum
// confidence, highest first, at most 25.
//
// The classifier is a seam: this build has no picture labeller of the system's (Debian ships
// none), so the program's own answers every picture with a status-3 failure that says where
// on-device keywords come from instead; the tests hand in one of their own.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer.hpp"
#include "picture.hpp"

namespace quenwick_vision {

// One label as a classifier gives it: its identifier ("golden_retriever") and confidence.
struct Observation {
  std::string identifier;
  float confidence = 0;
};

class Classifier {
 public:
  virtual ~Classifier() = default;
  // Every label of the picture in the classifier's own order, or the classifier's description
  // of its failure.
  virtual std::expected<std::vector<Observation>, std::string> classify(const Picture& picture) = 0;
};

// The classifier of this build: there is none.
class NoLabeller final : public Classifier {
 public:
  std::expected<std::vector<Observation>, std::string> classify(const Picture& picture) override;
};

inline constexpr float kDefaultMin = 0.3f;
inline constexpr std::size_t kMostLabels = 25;

// The minimum confidence from the command line: the whole text as a number in the C locale
// ("0.5", "1e-3"); an empty text, leading white space, anything after the number, or no text
// give 0.3.
float parseMin(std::optional<std::string_view> text);

// The `labels` answer for the picture at `path`: status 2 when it can't be read, status 3
// "Vision: {description}" when the classifier fails.
Answer classify(Classifier& classifier, const std::string& path, float min);

}  // namespace quenwick_vision
