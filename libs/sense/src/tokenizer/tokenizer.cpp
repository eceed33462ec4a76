/*
 * Reads a JSON tokenizer definition into a set of ready steps and runs texts through them to get
 * the model's ids. Parsing checks each component once and fails on what it doesn't support; the
 * finished Definition is held by a shared pointer and only read from then on. Encoding first takes
 * out added tokens that stand in the raw text, normalizes the rest, takes out those that stand in
 * normalized text, then cuts what is left into pieces for the BPE model. Truncation, the
 * post-processor and padding then work on the ids in that order, because the first leaves room for
 * what the second adds.
 */
#include "quenwick_sense/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/std.h>
#include <unicode/uchar.h>

#include "parts.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_json/bounds.hpp"
#include "../unicode_text.hpp"

namespace quenwick_sense::tokenizer {

using namespace detail;

namespace {

// Definition files of real models stay far below this (the largest vocabularies take a few
// tens of megabytes).
constexpr std::uint64_t kMaxFileBytes = 256ull << 20;

// A token matched as a whole before the model sees the text. `normalized` chooses the pass that
// looks for it: the raw text when false, the normalized text when true.
struct AddedToken {
  std::string content;
  std::uint32_t id = 0;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
};

struct Truncation {
  // Counts the ids the post-processor adds as well as the sentence's own.
  std::size_t max_length = 0;
  bool from_left = false;
};

struct Padding {
  std::optional<std::size_t> fixed;  // none: as long as the sentence (a batch of one)
  // Zero means no rounding.
  std::size_t multiple_of = 0;
  std::uint32_t pad_id = 0;
  bool on_left = false;
};

// A sentence's part on its way: an added token already known (`id`), or text to encode.
struct Segment {
  // When `id` is set it alone goes to the output, and the text of the piece isn't encoded.
  Piece piece;
  std::optional<std::uint32_t> id;
};

bool word_character(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // The mask takes in all the number categories, so "_", letters and digits of any script count.
  return c == U'_' || u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK);
}

// The character that ends just before `pos`.
quenwick_base::CodePoint code_point_before(std::string_view text, std::size_t pos) {
  // Needs `pos` above 0. It steps back over continuation bytes, four bytes in all at most: for "é"
  // (C3 A9) and `pos` 2 it goes from A9 to C3 and reads a character of length 2.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  quenwick_base::CodePoint c = quenwick_base::code_point_at(text, start);
  // The character read must end exactly at `pos`. Otherwise one byte counts as a replacement
  // character, so a caller stepping back still moves.
  if (start + c.length != pos) return {U'\uFFFD', 1};
  return c;
}

Result<Json> parse_json(std::string_view json, std::string_view source) {
  // Components nest (Sequence in Sequence), and reading them recurses: refuse depths no real
  // file has before anything is built.
  try {
    return Json::parse(json.begin(), json.end(), [](int depth, Json::parse_event_t, Json&) {
      // The throw leaves through Json::parse, and the catch below turns it into the same kind of
      // failure as a syntax error.
      if (depth > quenwick_json::kMaxDepth) throw std::length_error("it is nested too deeply");
      return true;
    });
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{} isn't JSON: {}", source, quenwick_json::library_text(e.what())));
  }
}

Result<std::optional<Truncation>> parse_truncation(const Json& file, std::string_view source) {
  auto it = file.find("truncation");
  if (it == file.end() || it->is_null()) return std::nullopt;
  auto max = it->find("max_length");
  // The count is required once a truncation is given; zero is accepted.
  std::optional<std::uint32_t> length = max == it->end() ? std::nullopt : id_value(*max);
  if (!length) return std::unexpected(fmt::format("{}: its truncation has no max_length", source));
  auto direction = text(*it, "direction", "Right", source);
  if (!direction) return std::unexpected(direction.error());
  // Any direction other than "Left" cuts on the right.
  return Truncation{*length, *direction == "Left"};
}

Result<std::optional<Padding>> parse_padding(const Json& file, std::string_view source) {
  auto it = file.find("padding");
  if (it == file.end() || it->is_null()) return std::nullopt;
  Padding padding;
  // Only an object can carry a fixed length; a strategy given as a plain text leaves `fixed`
  // empty, which pads to the sentence's own length.
  if (auto strategy = it->find("strategy"); strategy != it->end() && strategy->is_object()) {
    auto fixed = strategy->find("Fixed");
    std::optional<std::uint32_t> length = fixed == strategy->end() ? std::nullopt : id_value(*fixed);
    if (!length) return std::unexpected(fmt::format("{}: its padding strategy isn't BatchLongest or Fixed", source));
    padding.fixed = *length;
  }
  if (auto multiple = it->find("pad_to_multiple_of"); multiple != it->end() && !multiple->is_null()) {
    auto value = id_value(*multiple);
    if (!value) return std::unexpected(fmt::format("{}: its pad_to_multiple_of isn't a whole number", source));
    padding.multiple_of = *value;
  }
  if (auto id = it->find("pad_id"); id != it->end()) {
    auto value = id_value(*id);
    if (!value) return std::unexpected(fmt::format("{}: its pad_id isn't a whole number", source));
    padding.pad_id = *value;
  }
  auto direction = text(*it, "direction", "Right", source);
  if (!direction) return std::unexpected(direction.error());
  padding.on_left = *direction == "Left";
  return padding;
}

Result<std::vector<AddedToken>> parse_added_tokens(const Json& file, std::string_view source) {
  std::vector<AddedToken> tokens;
  auto list = file.find("added_tokens");
  if (list == file.end() || list->is_null()) return tokens;
  if (!list->is_array()) return std::unexpected(fmt::format("{}: its added tokens aren't a list", source));
  for (const Json& entry : *list) {
    AddedToken token;
    auto content = entry.find("content");
    auto id = entry.find("id");
    std::optional<std::uint32_t> id_number = id == entry.end() ? std::nullopt : id_value(*id);
    // Content must not be empty, since the lookup tables are indexed by its first byte.
    if (content == entry.end() || !content->is_string() || content->get_ref<const std::string&>().empty() || !id_number)
      return std::unexpected(fmt::format("{}: an added token has no content or id", source));
    token.content = content->get<std::string>();
    token.id = *id_number;
    // Read before the others because it sets a default: without a "normalized" member, a special
    // token is looked for in the raw text and an ordinary one in the normalized text.
    auto special = flag(entry, "special", false, source);
    if (!special) return std::unexpected(special.error());
    for (auto [key, target, absent] : {std::tuple{"single_word", &token.single_word, false},
                                       std::tuple{"lstrip", &token.lstrip, false},
                                       std::tuple{"rstrip", &token.rstrip, false},
                                       std::tuple{"normalized", &token.normalized, !*special}}) {
      auto value = flag(entry, key, absent, source);
      if (!value) return std::unexpected(value.error());
      *target = *value;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace

struct Tokenizer::Definition {
  // Owns the tokens that both tables below point into. It must not grow or be reordered once they
  // are filled, and a copied Definition would still point into the old one.
  std::vector<AddedToken> added;
  // The added tokens of each kind by their first byte, longest first, for the leftmost-longest
  // search.
  std::array<std::vector<const AddedToken*>, 256> raw_by_byte;
  std::array<std::vector<const AddedToken*>, 256> normalized_by_byte;
  std::optional<Normalizer> normalizer;
  std::optional<PreTokenizer> pre_tokenizer;
  Bpe model;
  std::optional<PostProcessor> post_processor;
  std::optional<Truncation> truncation;
  std::optional<Padding> padding;

  // Cuts a piece at the added tokens of one kind.
  void split_added(const Piece& piece, bool normalized, std::vector<Segment>& out) const;
};

// Scans for tokens from left to right and appends text and tokens to `out` in order, so that
// together the segments hold the whole piece. Text that matched nothing is left with no id.
void Tokenizer::Definition::split_added(const Piece& piece, bool normalized, std::vector<Segment>& out) const {
  const auto& by_byte = normalized ? normalized_by_byte : raw_by_byte;
  const std::string& s = piece.text;
  std::size_t done = 0;  // the end of the last token taken
  // Empty ranges are skipped, so neighbouring tokens have no empty text between them.
  auto emit_text = [&](std::size_t from, std::size_t to) {
    if (to > from) out.push_back({{s.substr(from, to - from), piece.at_start && from == 0}, std::nullopt});
  };
  for (std::size_t pos = 0; pos < s.size();) {
    const AddedToken* found = nullptr;
    // The lists are sorted longest first, so the first hit is the longest token that starts here.
    for (const AddedToken* token : by_byte[static_cast<unsigned char>(s[pos])])
      if (std::string_view(s).substr(pos).starts_with(token->content)) {
        found = token;
        break;
      }
    if (!found) {
      // One byte at a time is enough: token contents come from JSON as valid UTF-8, so none starts
      // with a continuation byte.
      ++pos;
      continue;
    }
    std::size_t start = pos, stop = pos + found->content.size();
    // Either neighbour being a word character rejects the match: a single-word "cat" isn't taken
    // in "cats".
    if (found->single_word &&
        ((start > 0 && word_character(code_point_before(s, start).value)) ||
         (stop < s.size() && word_character(quenwick_base::code_point_at(s, stop).value)))) {
      // The rejected text is passed over whole, without trying a shorter token, and stays part of
      // the text that starts at `done`.
      pos = stop;
      continue;
    }
    // White space is taken back only as far as `done`, so it can't reach into the previous token.
    if (found->lstrip)
      while (start > done && unicode_text::is_white_space(code_point_before(s, start).value)) start -= code_point_before(s, start).length;
    if (found->rstrip)
      while (stop < s.size() && unicode_text::is_white_space(quenwick_base::code_point_at(s, stop).value))
        stop += quenwick_base::code_point_at(s, stop).length;
    emit_text(done, start);
    out.push_back({{s.substr(start, stop - start), piece.at_start && start == 0}, found->id});
    // The search goes on after the white space taken on the right, so no later token can claim it.
    done = pos = stop;
  }
  emit_text(done, s.size());
}

Result<Tokenizer> Tokenizer::read(const std::filesystem::path& file) {
  auto bytes = quenwick_base::read_file(file, {.limit = kMaxFileBytes});
  if (!bytes) return std::unexpected(fmt::format("{}: {}", file.string(), bytes.error().text));
  return parse(*bytes, file.string());
}

Result<Tokenizer> Tokenizer::parse(std::string_view json, std::string_view source) {
  auto file = parse_json(json, source);
  if (!file) return std::unexpected(file.error());
  if (!file->is_object()) return std::unexpected(fmt::format("{} isn't a tokenizer definition", source));
  auto definition = std::make_shared<Definition>();

  auto added = parse_added_tokens(*file, source);
  if (!added) return std::unexpected(added.error());
  // Moved into place before the tables are built, because they store addresses of its elements.
  definition->added = std::move(*added);
  for (const AddedToken& token : definition->added)
    (token.normalized ? definition->normalized_by_byte : definition->raw_by_byte)[static_cast<unsigned char>(token.content[0])]
        .push_back(&token);
  // The stable sort keeps the file's order among equal lengths, so of two entries with the same
  // content the first one wins.
  for (auto* table : {&definition->raw_by_byte, &definition->normalized_by_byte})
    for (auto& list : *table)
      std::stable_sort(list.begin(), list.end(),
                       [](const AddedToken* a, const AddedToken* b) { return a->content.size() > b->content.size(); });

  // Treats a null component like a missing one, so each optional step is left unset.
  auto present = [&](const char* key) -> const Json* {
    auto it = file->find(key);
    return it == file->end() || it->is_null() ? nullptr : &*it;
  };
  if (const Json* n = present("normalizer")) {
    auto parsed = parse_normalizer(*n, source);
    if (!parsed) return std::unexpected(parsed.error());
    definition->normalizer = std::move(*parsed);
  }
  if (const Json* p = present("pre_tokenizer")) {
    auto parsed = parse_pre_tokenizer(*p, source);
    if (!parsed) return std::unexpected(parsed.error());
    definition->pre_tokenizer = std::move(*parsed);
  }
  const Json* model = present("model");
  if (!model || !model->is_object()) return std::unexpected(fmt::format("{} has no model", source));
  // Files from before models were tagged carry a BPE model without its type.
  const std::string type = type_of(*model);
  // An untyped model is accepted only when it has "merges"; any other type is refused.
  if (type != "BPE" && !(type.empty() && model->contains("merges")))
    return std::unexpected(unsupported(type.empty() ? "A model without a type" : type));
  auto bpe = Bpe::parse(*model, source);
  if (!bpe) return std::unexpected(bpe.error());
  definition->model = std::move(*bpe);
  if (const Json* p = present("post_processor")) {
    auto parsed = parse_post_processor(*p, source);
    if (!parsed) return std::unexpected(parsed.error());
    definition->post_processor = std::move(*parsed);
  }
  auto truncation = parse_truncation(*file, source);
  if (!truncation) return std::unexpected(truncation.error());
  definition->truncation = *truncation;
  auto padding = parse_padding(*file, source);
  if (!padding) return std::unexpected(padding.error());
  definition->padding = *padding;
  return Tokenizer(std::move(definition));
}

Result<std::vector<std::uint32_t>> Tokenizer::encode(std::string_view text, bool add_special) const {
  const Definition& d = *definition_;

  // Added tokens that stand in the raw text, then the normalized rest and the added tokens
  // that stand in normalized text.
  std::vector<Segment> raw;
  // Bytes that aren't UTF-8 are dealt with before anything else, since the later steps read the
  // text as characters. The whole text is the sentence's start.
  d.split_added({quenwick_base::lossy_utf8(text), true}, false, raw);
  std::vector<Segment> segments;
  for (Segment& segment : raw) {
    // A token found in the raw text keeps its place and skips the normalizer, which could change
    // its spelling.
    if (segment.id) {
      segments.push_back(std::move(segment));
      continue;
    }
    if (d.normalizer)
      if (auto done = (*d.normalizer)(segment.piece.text); !done) return std::unexpected(done.error());
    // Runs even without a normalizer, as this is the only pass that finds tokens marked
    // normalized.
    d.split_added(segment.piece, true, segments);
  }

  std::vector<std::uint32_t> ids;
  for (Segment& segment : segments) {
    if (segment.id) {
      ids.push_back(*segment.id);
      continue;
    }
    // Each segment is cut by itself, so no piece reaches across an added token.
    std::vector<Piece> pieces{std::move(segment.piece)};
    if (d.pre_tokenizer)
      if (auto done = (*d.pre_tokenizer)(pieces); !done) return std::unexpected(done.error());
    for (const Piece& piece : pieces)
      if (auto done = d.model.encode(piece.text, ids); !done) return std::unexpected(done.error());
  }

  const bool special = add_special && d.post_processor;
  if (d.truncation) {
    // With a maximum of 8 and 2 added ids the room is 6, so 10 ids are cut to 6 and end as 8. The
    // min keeps the unsigned subtraction from wrapping when more ids are added than the maximum
    // allows.
    const std::size_t room = d.truncation->max_length - std::min(d.truncation->max_length, special ? d.post_processor->added : 0);
    if (ids.size() > room) {
      // Cutting on the left keeps the last `room` ids, the other branch the first.
      if (d.truncation->from_left) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(room));
      else ids.resize(room);
    }
  }
  if (special) d.post_processor->apply(ids);
  if (d.padding) {
    // Rounds the target up: 10 ids with a multiple of 8 give 16, so 6 pad ids are put in. A fixed
    // length below the number of ids cuts nothing.
    std::size_t target = d.padding->fixed.value_or(ids.size());
    if (d.padding->multiple_of > 0 && target % d.padding->multiple_of != 0)
      target += d.padding->multiple_of - target % d.padding->multiple_of;
    if (ids.size() < target) ids.insert(d.padding->on_left ? ids.begin() : ids.end(), target - ids.size(), d.padding->pad_id);
  }
  return ids;
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // Added tokens come before the model's vocabulary, as they do in encode, and the first entry
  // with this content wins.
  for (const AddedToken& added : definition_->added)
    if (added.content == token) return added.id;
  return definition_->model.id_of(token);
}

}  // namespace quenwick_sense::tokenizer
