// The parts a tokenizer definition is made of, each read from its JSON object once and then
// applied to many texts. Private to the tokenizer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenwick_base/result.hpp"

namespace quenwick_sense::tokenizer::detail {

using quenwick_base::Result;
using quenwick_base::Status;
using Json = nlohmann::json;

// "{type} isn't supported": the one text for a component this reader doesn't know.
std::string unsupported(std::string_view type);
// The component's "type", or the empty text when it has none.
std::string type_of(const Json& component);
// A member read with a default when absent or null; a member of another JSON type fails with
// "{source}: {what} isn't {kind}".
Result<bool> flag(const Json& object, const char* key, bool absent, std::string_view source);
Result<std::string> text(const Json& object, const char* key, std::string_view absent, std::string_view source);

// A JSON whole number from 0 to 2^32 - 1 (an id, a count), else none.
std::optional<std::uint32_t> id_value(const Json& value);

// A byte range [first, second) of a text.
using Span = std::pair<std::size_t, std::size_t>;

// A compiled regular expression of a definition file.
class Regex {
 public:
  // Fails with "{source}: its regular expression {pattern} doesn't compile: {reason}".
  static Result<Regex> compile(std::string_view pattern, std::string_view source);
  // Every match, left to right, none overlapping; an empty match right after the previous one
  // is passed over. Fails when the engine gives up (its text).
  Result<std::vector<Span>> find_all(std::string_view text) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// What a Split or a Replace looks for: {"String": text} or {"Regex": pattern}.
class Pattern {
 public:
  static Result<Pattern> parse(const Json& pattern, std::string_view source);
  Result<std::vector<Span>> find_all(std::string_view text) const;

 private:
  std::string literal_;
  std::optional<Regex> regex_;
};

// A piece of a sentence on its way to the model. `at_start`: the piece begins where the
// sentence began (Metaspace's "first" scheme prepends only there).
struct Piece {
  std::string text;
  bool at_start = false;
};

// How a split treats the parts that matched (the definition's "behavior").
enum class Behavior { removed, isolated, merged_with_previous, merged_with_next, contiguous };

// Splits every piece at the spans `find` gives for its text (with `invert`, the gaps between
// them count as the matches) and arranges the parts by `behavior`; empty parts are dropped.
Status split(std::vector<Piece>& pieces, Behavior behavior, bool invert,
             const std::function<Result<std::vector<Span>>(std::string_view)>& find);

using Normalizer = std::function<Status(std::string&)>;
using PreTokenizer = std::function<Status(std::vector<Piece>&)>;

Result<Normalizer> parse_normalizer(const Json& component, std::string_view source);
Result<PreTokenizer> parse_pre_tokenizer(const Json& component, std::string_view source);

// The byte-pair encoding model.
class Bpe {
 public:
  static Result<Bpe> parse(const Json& model, std::string_view source);
  // Appends the ids of one pre-tokenized piece.
  Status encode(std::string_view piece, std::vector<std::uint32_t>& ids) const;
  std::optional<std::uint32_t> id_of(std::string_view token) const;

 private:
  struct Merge {
    std::uint32_t rank;
    std::uint32_t id;
  };
  std::optional<Merge> merge_of(std::uint32_t left, std::uint32_t right) const;

  std::unordered_map<std::string, std::uint32_t> vocab_;
  std::unordered_map<std::uint64_t, Merge> merges_;
  std::optional<std::string> unk_token_;
  std::string continuing_subword_prefix_;
  std::string end_of_word_suffix_;
  bool fuse_unk_ = false;
  bool byte_fallback_ = false;
  bool ignore_merges_ = false;
};

// A post-processor: what it adds to one sequence of ids, and how many ids that is (the
// truncation leaves room for them).
struct PostProcessor {
  std::function<void(std::vector<std::uint32_t>&)> apply;
  std::size_t added = 0;
};
Result<PostProcessor> parse_post_processor(const Json& component, std::string_view source);

}  // namespace quenwick_sense::tokenizer::detail
