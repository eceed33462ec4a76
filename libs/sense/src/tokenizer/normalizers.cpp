// The normalizers: what the text goes through before it is split.
#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "parts.hpp"
#include "quenwick_base/utf8.hpp"
#include "../unicode_text.hpp"

namespace quenwick_sense::tokenizer::detail {
namespace {

// ICU works on UTF-16. Bytes that aren't well-formed UTF-8 come out as U+FFFD.
icu::UnicodeString unicode(const std::string& text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

using Instance = const icu::Normalizer2* (*)(UErrorCode&);

// Fetches the form while the definition is parsed, so a form ICU can't supply fails there and not
// at the first text. ICU owns the instance, which is why the returned step holds a plain pointer
// and never deletes it.
Result<Normalizer> unicode_form(std::string_view name, Instance instance) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = instance(status);
  if (U_FAILURE(status)) return std::unexpected(fmt::format("{} isn't available: {}", name, u_errorName(status)));
  return [form](std::string& text) -> Status {
    // A fresh status for each call: ICU functions do nothing when handed one that already holds a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normal = form->normalize(unicode(text), status);
    if (U_FAILURE(status)) return std::unexpected(std::string(u_errorName(status)));
    // Reached only on success, so a failed normalization leaves the text unchanged.
    text = utf8(normal);
    return {};
  };
}

}  // namespace

// Turns a definition into a function that rewrites a text in place. Settings are moved or copied
// into that function, and a Sequence calls this again for each of its steps.
Result<Normalizer> parse_normalizer(const Json& component, std::string_view source) {
  const std::string type = type_of(component);
  if (type == "Sequence") {
    auto list = component.find("normalizers");
    if (list == component.end() || !list->is_array())
      return std::unexpected(fmt::format("{}: a Sequence of normalizers has no list", source));
    std::vector<Normalizer> steps;
    for (const Json& step : *list) {
      auto parsed = parse_normalizer(step, source);
      // One bad step fails the whole sequence, with that step's own error.
      if (!parsed) return parsed;
      steps.push_back(std::move(*parsed));
    }
    // Steps run in list order, each on the result of the one before. A failing step ends the run
    // and the changes of earlier steps stay in the text; an empty list changes nothing.
    return [steps = std::move(steps)](std::string& text) -> Status {
      for (const Normalizer& step : steps)
        if (auto done = step(text); !done) return done;
      return {};
    };
  }
  if (type == "NFC") return unicode_form(type, icu::Normalizer2::getNFCInstance);
  if (type == "NFD") return unicode_form(type, icu::Normalizer2::getNFDInstance);
  if (type == "NFKC") return unicode_form(type, icu::Normalizer2::getNFKCInstance);
  if (type == "NFKD") return unicode_form(type, icu::Normalizer2::getNFKDInstance);
  if (type == "Lowercase") {
    return [](std::string& text) -> Status {
      text = unicode_text::lower_case(text);
      return {};
    };
  }
  if (type == "StripAccents") {
    // Drops every combining mark; meant to follow NFD or NFKD, as the definition files have it.
    return [](std::string& text) -> Status {
      std::string out;
      for (std::size_t pos = 0; pos < text.size();) {
        quenwick_base::CodePoint c = quenwick_base::code_point_at(text, pos);
        // The mask covers the categories Mn, Mc and Me. After NFD "é" is "e" and U+0301, and only
        // the mark is dropped; the single code point U+00E9 is a letter and would stay.
        if (!(U_GET_GC_MASK(static_cast<UChar32>(c.value)) & U_GC_M_MASK)) out.append(text, pos, c.length);
        pos += c.length;
      }
      text = std::move(out);
      return {};
    };
  }
  if (type == "Replace") {
    auto pattern_json = component.find("pattern");
    if (pattern_json == component.end()) return std::unexpected(fmt::format("{}: a Replace has no pattern", source));
    auto pattern = Pattern::parse(*pattern_json, source);
    if (!pattern) return std::unexpected(pattern.error());
    auto content = text(component, "content", "", source);
    if (!content) return std::unexpected(content.error());
    return [pattern = std::move(*pattern), content = std::move(*content)](std::string& text) -> Status {
      // Spans are start and end offsets in the text as it came in, so the result is built in a
      // separate string; inserted content is not searched again.
      auto spans = pattern.find_all(text);
      if (!spans) return std::unexpected(spans.error());
      std::string out;
      // The end of the last match. Replacing "-" by "_" in "a-b", the span (1, 2) appends "a" and
      // "_" and moves this to 2; the tail "b" follows after the loop. Spans must be ascending and
      // not overlap, or the length span.first - at would wrap.
      std::size_t at = 0;
      for (const Span& span : *spans) {
        out.append(text, at, span.first - at);
        out += content;
        at = span.second;
      }
      out.append(text, at);
      text = std::move(out);
      return {};
    };
  }
  if (type == "Prepend") {
    auto prepend = text(component, "prepend", "", source);
    if (!prepend) return std::unexpected(prepend.error());
    return [prepend = std::move(*prepend)](std::string& text) -> Status {
      // An empty text stays empty and gets no prefix.
      if (!text.empty()) text.insert(0, prepend);
      return {};
    };
  }
  if (type == "Strip") {
    auto left = flag(component, "strip_left", true, source);
    auto right = flag(component, "strip_right", true, source);
    if (!left || !right) return std::unexpected(left ? right.error() : left.error());
    return [left = *left, right = *right](std::string& text) -> Status {
      // A view into `text`, so its offset and size must be read before `text` is reassigned.
      const std::string_view both = unicode_text::trim_white_space(text);
      // Trimming both ends and measuring gives each end's white space on its own.
      const std::size_t first = left ? static_cast<std::size_t>(both.data() - text.data()) : 0;
      // For "  ab " the trimmed view starts at 2 with size 2: stripping only the left keeps 2 to
      // 5, "ab ", and only the right keeps 0 to 4, "  ab". If nothing is left after trimming, a
      // right strip ends at `first` and the result is empty.
      const std::size_t end = right && !both.empty() ? static_cast<std::size_t>(both.data() - text.data()) + both.size()
                              : right                ? first
                                                     : text.size();
      text = text.substr(first, end - first);
      return {};
    };
  }
  // An unknown type is an error and not skipped, since leaving out a step would change the text
  // that gets split.
  return std::unexpected(unsupported(type.empty() ? "A normalizer without a type" : type));
}

}  // namespace quenwick_sense::tokenizer::detail
