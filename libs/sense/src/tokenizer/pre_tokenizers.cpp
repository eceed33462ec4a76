// The pre-tokenizers: how the normalized text is cut into the pieces the model encodes.
#include <array>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "parts.hpp"
#include "quenwick_base/utf8.hpp"
#include "../unicode_text.hpp"

namespace quenwick_sense::tokenizer::detail {
namespace {

// The byte-level alphabet: every byte stands for a printable character, the printable ASCII
// and Latin-1 bytes for themselves and the others for U+0100 on, in byte order.
const std::array<std::string, 256>& byte_characters() {
  // Built on first use and then shared by all byte-level pre-tokenizers.
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> out;
    // Counts up only for bytes without a character of their own. The bytes 0 to 32 come first, so
    // the space becomes U+0120 and 0x7F the next one, U+0121; with 68 such bytes the last, 0xAD,
    // gets U+0143.
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      quenwick_base::append_utf8(out[b], printable ? static_cast<char32_t>(b) : next++);
    }
    return out;
  }();
  return table;
}

// The word pattern of the byte-level pre-tokenizer: contractions, letters, digits and other
// runs each with one optional space before, and runs of white space.
constexpr std::string_view kByteLevelWords =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// The spans of the single characters for which `is` holds.
template <class Test>
std::vector<Span> characters(std::string_view text, Test is) {
  // Walks by whole characters, so each span covers one complete character and runs aren't joined;
  // the behaviour given to split decides whether neighbours stay apart.
  std::vector<Span> spans;
  for (std::size_t pos = 0; pos < text.size();) {
    quenwick_base::CodePoint c = quenwick_base::code_point_at(text, pos);
    if (is(static_cast<UChar32>(c.value))) spans.emplace_back(pos, pos + c.length);
    pos += c.length;
  }
  return spans;
}

// The three numeric categories of Unicode, so the Roman numeral U+2167 and the fraction U+00BD
// count as well as the decimal digits.
bool numeric(UChar32 c) {
  int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

Result<Behavior> behavior_of(const Json& component, std::string_view source) {
  // The behaviour has no default: a missing one reads as the empty text, matches no name below and
  // is refused.
  auto name = text(component, "behavior", "", source);
  if (!name) return std::unexpected(name.error());
  static const std::pair<std::string_view, Behavior> names[] = {
      {"Removed", Behavior::removed},
      {"Isolated", Behavior::isolated},
      {"MergedWithPrevious", Behavior::merged_with_previous},
      {"MergedWithNext", Behavior::merged_with_next},
      {"Contiguous", Behavior::contiguous}};
  for (const auto& [text, behavior] : names)
    if (*name == text) return behavior;
  return std::unexpected(unsupported(fmt::format("The split behavior \"{}\"", *name)));
}

Result<PreTokenizer> byte_level(const Json& component, std::string_view source) {
  auto prefix = flag(component, "add_prefix_space", true, source);
  auto use_regex = flag(component, "use_regex", true, source);
  if (!prefix || !use_regex) return std::unexpected(prefix ? use_regex.error() : prefix.error());
  // Empty when "use_regex" is false; the pieces are then mapped to the alphabet without being cut.
  std::optional<Regex> words;
  if (*use_regex) {
    auto compiled = Regex::compile(kByteLevelWords, source);
    if (!compiled) return std::unexpected(compiled.error());
    words = std::move(*compiled);
  }
  // Prefix, cut and mapping must run in this order, as the word pattern looks for real spaces and
  // letters. "Hello world" becomes " Hello world", then " Hello" and " world", then the same words
  // with U+0120 for each space.
  return [prefix = *prefix, words = std::move(words)](std::vector<Piece>& pieces) -> Status {
    // Each piece gets the space, not only the one at the sentence's start, unless it begins with
    // one already.
    if (prefix)
      for (Piece& piece : pieces)
        if (!piece.text.starts_with(' ')) piece.text.insert(0, " ");
    if (words)
      if (auto done = split(pieces, Behavior::isolated, false, [&](std::string_view t) { return words->find_all(t); });
          !done)
        return done;
    const auto& table = byte_characters();
    for (Piece& piece : pieces) {
      std::string mapped;
      // The byte is unsigned because it is the index: a plain char may be negative from 0x80 on.
      for (unsigned char b : piece.text) mapped += table[b];
      piece.text = std::move(mapped);
    }
    return {};
  };
}

Result<PreTokenizer> metaspace(const Json& component, std::string_view source) {
  auto replacement = text(component, "replacement", "\u2581", source);
  if (!replacement) return std::unexpected(replacement.error());
  // An empty replacement would make spaces vanish and leave the split below nothing to look for.
  if (replacement->empty()) return std::unexpected(fmt::format("{}: Metaspace has no replacement", source));
  // Older files say add_prefix_space; newer ones the scheme.
  auto legacy = flag(component, "add_prefix_space", true, source);
  if (!legacy) return std::unexpected(legacy.error());
  // The older flag only chooses the default, so a "prepend_scheme" in the file wins over it.
  auto scheme = text(component, "prepend_scheme", *legacy ? "always" : "never", source);
  if (!scheme) return std::unexpected(scheme.error());
  if (*scheme != "always" && *scheme != "first" && *scheme != "never")
    return std::unexpected(unsupported(fmt::format("The prepend scheme \"{}\"", *scheme)));
  auto cut = flag(component, "split", true, source);
  if (!cut) return std::unexpected(cut.error());
  return [r = std::move(*replacement), scheme = std::move(*scheme), cut = *cut](std::vector<Piece>& pieces) -> Status {
    for (Piece& piece : pieces) {
      std::string replaced;
      for (char c : piece.text) {
        // Going byte by byte is enough, since no byte of a longer UTF-8 character equals the
        // space. Other white space stays as it is.
        if (c == ' ') replaced += r;
        else replaced += c;
      }
      piece.text = std::move(replaced);
      // The test comes after the replacement, so a text that began with a space isn't given a
      // second mark.
      if (!piece.text.starts_with(r) && (scheme == "always" || (scheme == "first" && piece.at_start)))
        piece.text.insert(0, r);
    }
    if (!cut) return {};
    // This parse can't fail: the object has the single member "String" and takes the literal
    // branch, so the result is used unchecked.
    Pattern literal = *Pattern::parse(Json{{"String", r}}, "");
    // Each mark goes with the word after it: "a  b" under "always" turns into three pieces, the
    // mark with "a", a lone mark, and the mark with "b".
    return split(pieces, Behavior::merged_with_next, false, [&](std::string_view t) { return literal.find_all(t); });
  };
}

}  // namespace

Result<PreTokenizer> parse_pre_tokenizer(const Json& component, std::string_view source) {
  const std::string type = type_of(component);
  if (type == "Sequence") {
    auto list = component.find("pretokenizers");
    if (list == component.end() || !list->is_array())
      return std::unexpected(fmt::format("{}: a Sequence of pre-tokenizers has no list", source));
    std::vector<PreTokenizer> steps;
    for (const Json& step : *list) {
      // Steps are parsed when the definition is read, so an unsupported one fails there and not at
      // the first text.
      auto parsed = parse_pre_tokenizer(step, source);
      if (!parsed) return parsed;
      steps.push_back(std::move(*parsed));
    }
    // Each step gets the pieces the previous one left, and the first failure ends the run.
    return [steps = std::move(steps)](std::vector<Piece>& pieces) -> Status {
      for (const PreTokenizer& step : steps)
        if (auto done = step(pieces); !done) return done;
      return {};
    };
  }
  if (type == "Split") {
    auto pattern_json = component.find("pattern");
    if (pattern_json == component.end()) return std::unexpected(fmt::format("{}: a Split has no pattern", source));
    auto pattern = Pattern::parse(*pattern_json, source);
    if (!pattern) return std::unexpected(pattern.error());
    auto behavior = behavior_of(component, source);
    auto invert = flag(component, "invert", false, source);
    if (!behavior) return std::unexpected(behavior.error());
    if (!invert) return std::unexpected(invert.error());
    // The closure owns the pattern; the inner lambda only refers to it, which is enough because
    // split has finished with it on return.
    return [pattern = std::move(*pattern), behavior = *behavior, invert = *invert](std::vector<Piece>& pieces) {
      return split(pieces, behavior, invert, [&](std::string_view t) { return pattern.find_all(t); });
    };
  }
  if (type == "ByteLevel") return byte_level(component, source);
  if (type == "Metaspace") return metaspace(component, source);
  if (type == "Whitespace") {
    auto words = Regex::compile(R"(\w+|[^\w\s]+)", source);
    if (!words) return std::unexpected(words.error());
    // The pattern finds what to keep, so `invert` turns the gaps into the matches and `removed`
    // drops them: "Hi, you" gives "Hi", "," and "you".
    return [words = std::move(*words)](std::vector<Piece>& pieces) {
      return split(pieces, Behavior::removed, true, [&](std::string_view t) { return words.find_all(t); });
    };
  }
  if (type == "WhitespaceSplit") {
    // Here the white space itself is the match, so punctuation stays with its word: "Hi, you"
    // gives "Hi," and "you".
    return [](std::vector<Piece>& pieces) {
      return split(pieces, Behavior::removed, false, [](std::string_view t) -> Result<std::vector<Span>> {
        return characters(t, [](UChar32 c) { return unicode_text::is_white_space(static_cast<char32_t>(c)); });
      });
    };
  }
  if (type == "Digits") {
    auto individual = flag(component, "individual_digits", false, source);
    if (!individual) return std::unexpected(individual.error());
    // characters gives one span for each digit. Isolated keeps them apart, so "a12" gives "a",
    // "1", "2"; contiguous joins them again into "a", "12".
    const Behavior behavior = *individual ? Behavior::isolated : Behavior::contiguous;
    return [behavior](std::vector<Piece>& pieces) {
      return split(pieces, behavior, false,
                   [](std::string_view t) -> Result<std::vector<Span>> { return characters(t, numeric); });
    };
  }
  return std::unexpected(unsupported(type.empty() ? "A pre-tokenizer without a type" : type));
}

}  // namespace quenwick_sense::tokenizer::detail
