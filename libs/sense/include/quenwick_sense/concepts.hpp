// Keywords for pictures without any training of our own: each keyword is described by a few
// sentences, the pack's text model makes a prior of them, and a picture's print is scored
// against every prior. The keywords are the picture concepts of the table below and the user's
// own words.
//
// A tagger never changes once made and is shared between threads without a lock; it never
// reports a keyword below its bar, and never reports one keyword twice (case ignored).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenwick_base/result.hpp"
#include "quenwick_sense/vision.hpp"

namespace quenwick_sense::concepts {

// One row of the concept table. The tagger reads the rows whose source is "picture"; the
// others are known to the shot analysis by their keywords.
struct Concept {
  std::string_view keyword;
  std::string_view group;   // "in", "where", "event", "light", "use", "motion"
  std::string_view source;  // "picture", "pixels", "motion", "meta"
  std::array<std::string_view, 6> prompt_list;  // the prompts, then empty texts

  // The prompt sentences (none for the rows that aren't "picture").
  std::span<const std::string_view> prompts() const;
};

// The 40 rows, in their order: the 32 picture concepts, then "black and white", the camera's
// motions and "high frame rate".
std::span<const Concept> concept_table();

// The least score at which a built-in keyword is reported: 0.75, 0.65, 0.6 or 0.5.
double default_bar(std::string_view keyword);

// The sentences that describe one of the user's words: "a photo of {}", "a picture showing {}"
// and the word itself, trimmed of white space.
std::array<std::string, 3> sentences_for(std::string_view word);

// A prepared keyword.
struct Ready {
  std::string keyword;  // as reported
  vision::Prior prior;  // weights and bias
  float bar = 0;
};

struct Scored {
  std::string keyword;
  float score = 0;
  bool operator==(const Scored&) const = default;
};

class Tagger {
 public:
  // The picture concepts in table order with their bars, then each of the user's words, trimmed,
  // case kept, bar 0.75, skipped when empty, longer than 60 bytes lower-cased, or already there
  // (case ignored). Fails with the text of the first failing `Pack::prior`; nothing is kept then.
  static quenwick_base::Result<Tagger> make(const vision::Pack& pack, std::span<const std::string> words);
  // `make` with the looker's first pack.
  static quenwick_base::Result<Tagger> from_looker(const vision::Looker& looker, std::span<const std::string> words);

  // Every keyword with its score against the print (over the shorter of the two lists), highest
  // first; equal scores keep the order of `ready`.
  std::vector<Scored> scores(std::span<const float> print) const;
  // The scores that reach their keyword's bar, in the same order. Never fails; may be empty.
  std::vector<Scored> keywords(std::span<const float> print) const;

  const std::vector<Ready>& ready() const { return ready_; }

 private:
  // The indices of `ready` with their scores, highest first, stable.
  std::vector<std::pair<std::size_t, float>> ranked(std::span<const float> print) const;

  std::vector<Ready> ready_;
};

}  // namespace quenwick_sense::concepts
