// The text models' tokenizer: reads a tokenizer definition file (the JSON form the text models
// ship, "tokenizer.json") and turns sentences into the token ids the text model reads.
//
// What the packs use is read; anything else is refused when the file is read, never guessed at
// while encoding. Pipeline, in order: the added and special tokens are found in the raw text
// (and, for those marked "normalized", in the normalized rest); the rest is normalized
// (Sequence, NFC, NFD, NFKC, NFKD, Lowercase, StripAccents, Replace, Prepend, Strip), split by
// the pre-tokenizers (Sequence, Split, ByteLevel, Metaspace, Whitespace, WhitespaceSplit,
// Digits) and each piece encoded by the BPE model; then the file's truncation, the
// post-processor's special tokens (TemplateProcessing, RobertaProcessing, BertProcessing,
// ByteLevel, Sequence) and the file's padding. Regular expressions are Oniguruma's (Ruby
// syntax, UTF-8, Unicode classes); normalization and case are ICU's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_base/result.hpp"

namespace quenwick_sense::tokenizer {

class Tokenizer {
 public:
  // Reads the definition file. Fails with "{type} isn't supported" for a component of another
  // type, else with a text that names the file: not readable, not JSON, a vocabulary or merges
  // list that doesn't parse, a regular expression that doesn't compile.
  static quenwick_base::Result<Tokenizer> read(const std::filesystem::path& file);
  // The same from the file's text; `source` names it in messages.
  static quenwick_base::Result<Tokenizer> parse(std::string_view json, std::string_view source);

  // The ids of the text; `add_special` adds the post-processor's tokens. Text that isn't UTF-8
  // is read with each bad sequence as U+FFFD. Fails only on a regular expression that gives up
  // on the text or an unknown token missing from the vocabulary. Safe from several threads.
  quenwick_base::Result<std::vector<std::uint32_t>> encode(std::string_view text, bool add_special) const;

  // The id of a token: an added token first, else the model's vocabulary.
  std::optional<std::uint32_t> token_to_id(std::string_view token) const;

  struct Definition;

 private:
  explicit Tokenizer(std::shared_ptr<const Definition> definition) : definition_(std::move(definition)) {}
  std::shared_ptr<const Definition> definition_;
};

}  // namespace quenwick_sense::tokenizer
