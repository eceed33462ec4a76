// Regular expressions, literal patterns and the split that the pre-tokenizers share.
#include <dlfcn.h>

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>
#include <oniguruma.h>

#include "parts.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_sense::tokenizer::detail {

std::string unsupported(std::string_view type) { return fmt::format("{} isn't supported", type); }

// A component that isn't a JSON object has no members to find, and a "type" that isn't a text
// counts as none. Both give the empty text, which the parsers report as a component without a
// type.
std::string type_of(const Json& component) {
  auto it = component.find("type");
  return it != component.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<bool> flag(const Json& object, const char* key, bool absent, std::string_view source) {
  auto it = object.find(key);
  // An explicit null means the same as a missing member. A value that isn't a JSON object has no
  // members, so it gives the default too.
  if (it == object.end() || it->is_null()) return absent;
  if (!it->is_boolean()) return std::unexpected(fmt::format("{}: {} isn't true or false", source, key));
  return it->get<bool>();
}

std::optional<std::uint32_t> id_value(const Json& value) {
  // The library keeps a parsed whole number without a minus sign as unsigned, so 4294967295 passes
  // here, while 3.0 is a float and gives none.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) return value.get<std::uint32_t>();
  // Signed numbers are decided here, and so are unsigned ones above the range: 4294967296 is
  // turned away by the upper bound, -1 by the lower one.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= UINT32_MAX)
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  return std::nullopt;
}

Result<std::string> text(const Json& object, const char* key, std::string_view absent, std::string_view source) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string(absent);
  if (!it->is_string()) return std::unexpected(fmt::format("{}: {} isn't a text", source, key));
  return it->get<std::string>();
}

// ---- Regex ----------------------------------------------------------------------------------

// Oniguruma is loaded privately (RTLD_LOCAL) rather than linked: its library also defines the
// POSIX regcomp, regexec and regfree, with its own regex_t. Linked, those names would take the
// place of the C library's for the whole process, and every other user of <regex.h> (the test
// framework, any library) would hand its regex_t to the wrong code.
namespace {

// The library's entry points, filled in by name in oniguruma(). dlsym checks no types, so each
// signature must agree with the declaration in oniguruma.h.
struct Oniguruma {
  int (*initialize)(OnigEncoding[], int);
  int (*make)(OnigRegex*, const OnigUChar*, const OnigUChar*, OnigOptionType, OnigEncoding, OnigSyntaxType*,
              OnigErrorInfo*);
  void (*free)(OnigRegex);
  int (*search)(OnigRegex, const OnigUChar*, const OnigUChar*, const OnigUChar*, const OnigUChar*, OnigRegion*,
                OnigOptionType);
  OnigRegion* (*region_new)();
  void (*region_free)(OnigRegion*, int);
  void (*region_clear)(OnigRegion*);
  int (*error_text)(OnigUChar*, int, ...);
  OnigEncoding utf8;
  OnigSyntaxType* ruby;
};

// The library and its entry points, loaded and initialised once; the failure's text otherwise.
const Result<Oniguruma>& oniguruma() {
  // A function's static is initialised once even when several threads arrive together. The outcome
  // is kept either way, so a failed load isn't tried again.
  static const Result<Oniguruma> loaded = []() -> Result<Oniguruma> {
    // The handle has to stay open: the pointers taken from it are used long after this function
    // returns.
    void* library = ::dlopen(QUENWICK_ONIGURUMA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::unexpected(fmt::format("Oniguruma couldn't be loaded: {}", ::dlerror()));
    Oniguruma o{};
    bool complete = true;
    // Looks up one name and casts its address to the type of the target. One missing name leaves
    // `complete` false for good, and the half-filled table is then not returned.
    auto take = [&](auto& target, const char* name) {
      void* symbol = ::dlsym(library, name);
      complete = complete && symbol;
      target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(symbol);
    };
    take(o.initialize, "onig_initialize");
    take(o.make, "onig_new");
    take(o.free, "onig_free");
    take(o.search, "onig_search");
    take(o.region_new, "onig_region_new");
    take(o.region_free, "onig_region_free");
    take(o.region_clear, "onig_region_clear");
    take(o.error_text, "onig_error_code_to_str");
    // These two are objects, not functions. Their address is itself the value wanted, since
    // OnigEncoding is a pointer type and the syntax is passed by pointer.
    take(o.utf8, "OnigEncodingUTF8");
    take(o.ruby, "OnigSyntaxRuby");
    if (!complete) return std::unexpected(fmt::format("Oniguruma couldn't be loaded: {}", ::dlerror()));
    // The engine has to be initialised with its encodings before the first pattern is compiled,
    // and each pattern here is compiled as UTF-8.
    OnigEncoding encodings[] = {o.utf8};
    o.initialize(encodings, 1);
    return o;
  }();
  return loaded;
}

// The library's function is variadic: the error info, which supplies the offending part of a
// pattern, is passed for a compile error only, as a failed search has none. A length of zero or
// less gives an empty text.
std::string onig_text(const Oniguruma& o, int code, OnigErrorInfo* info) {
  OnigUChar buffer[ONIG_MAX_ERROR_MESSAGE_LEN];
  int n = info ? o.error_text(buffer, code, info) : o.error_text(buffer, code);
  return std::string(reinterpret_cast<const char*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

// Owns one compiled expression and frees it with the last Regex that shares it. The sharing makes
// Regex copyable, which a std::function asks of the closures that capture one. `o` refers to the
// static table in oniguruma(), so it outlives the call that made this object.
struct Regex::Compiled {
  const Oniguruma& o;
  OnigRegex regex = nullptr;
  ~Compiled() {
    if (regex) o.free(regex);
  }
};

Result<Regex> Regex::compile(std::string_view pattern, std::string_view source) {
  const Result<Oniguruma>& o = oniguruma();
  if (!o) return std::unexpected(fmt::format("{}: {}", source, o.error()));
  // The pattern is outside text: it must be UTF-8 before the engine walks it.
  if (!quenwick_base::is_utf8(pattern))
    return std::unexpected(fmt::format("{}: its regular expression {} doesn't compile: it isn't UTF-8", source,
                                       quenwick_base::lossy_utf8(pattern)));
  auto compiled = std::make_shared<Compiled>(*o);
  OnigErrorInfo info{};
  const auto* first = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = o->make(&compiled->regex, first, first + pattern.size(), ONIG_OPTION_NONE, o->utf8, o->ruby, &info);
  if (rc != ONIG_NORMAL) {
    // No expression was made, so the pointer is emptied to keep the destructor from handing it to
    // onig_free.
    compiled->regex = nullptr;
    return std::unexpected(
        fmt::format("{}: its regular expression {} doesn't compile: {}", source, pattern, onig_text(*o, rc, &info)));
  }
  Regex regex;
  regex.compiled_ = std::move(compiled);
  return regex;
}

// Searches again and again, each time from where the last match ended. For a* on "baac" it keeps
// (0,0), steps to 1, keeps (1,3), passes over the empty match at 3 because the previous one ended
// there, and ends with (4,4).
Result<std::vector<Span>> Regex::find_all(std::string_view text) const {
  const Oniguruma& o = compiled_->o;
  std::vector<Span> spans;
  // The deleter is a plain function pointer and can't capture `o`, so it asks oniguruma() again;
  // that can't fail here, since a compiled expression exists. The 1 frees the region itself along
  // with its arrays.
  std::unique_ptr<OnigRegion, void (*)(OnigRegion*)> region(o.region_new(), [](OnigRegion* r) {
    oniguruma()->region_free(r, 1);
  });
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  std::size_t from = 0;
  // Unset until the first match, so that an empty match at offset 0 is kept.
  std::optional<std::size_t> last_end;
  while (from <= text.size()) {
    o.region_clear(region.get());
    // The engine gets the whole text and a separate starting point, not a shortened text, so that
    // look-behind, anchors and word boundaries still see what comes before `from`.
    int rc = o.search(compiled_->regex, begin, end, begin + from, end, region.get(), ONIG_OPTION_NONE);
    if (rc == ONIG_MISMATCH) break;
    // ONIG_MISMATCH is negative as well, so it has to be tested before this line.
    if (rc < 0) return std::unexpected(onig_text(o, rc, nullptr));
    const auto first = static_cast<std::size_t>(region->beg[0]);
    const auto last = static_cast<std::size_t>(region->end[0]);
    if (first == last) {
      // An empty match: kept unless it sits where the previous match ended; the search then
      // goes on one character further, so it always moves.
      if (last_end != last) spans.emplace_back(first, last);
      last_end = last;
      if (last >= text.size()) break;
      // Steps over a whole character, since one byte further could put the next search inside a
      // UTF-8 sequence.
      from = last + quenwick_base::code_point_at(text, last).length;
      continue;
    }
    spans.emplace_back(first, last);
    last_end = last;
    from = last;
  }
  return spans;
}

// ---- Pattern --------------------------------------------------------------------------------

Result<Pattern> Pattern::parse(const Json& pattern, std::string_view source) {
  Pattern out;
  // Exactly one member is allowed, so an object with both "String" and "Regex" is refused instead
  // of one of them being ignored.
  if (pattern.is_object() && pattern.size() == 1) {
    if (auto it = pattern.find("String"); it != pattern.end() && it->is_string()) {
      out.literal_ = it->get<std::string>();
      return out;
    }
    if (auto it = pattern.find("Regex"); it != pattern.end() && it->is_string()) {
      auto regex = Regex::compile(it->get<std::string>(), source);
      if (!regex) return std::unexpected(regex.error());
      out.regex_ = std::move(*regex);
      return out;
    }
  }
  return std::unexpected(fmt::format("{}: a pattern isn't {{\"String\": …}} or {{\"Regex\": …}}", source));
}

Result<std::vector<Span>> Pattern::find_all(std::string_view text) const {
  if (regex_) return regex_->find_all(text);
  std::vector<Span> spans;
  // An empty literal matches nothing. Without this line the search below would find it at the same
  // offset forever.
  if (literal_.empty()) return spans;
  // Going on after the whole match keeps the spans apart: "aa" in "aaa" gives only (0,2).
  for (std::size_t at = text.find(literal_); at != std::string_view::npos; at = text.find(literal_, at + literal_.size()))
    spans.emplace_back(at, at + literal_.size());
  return spans;
}

// ---- split ----------------------------------------------------------------------------------

Status split(std::vector<Piece>& pieces, Behavior behavior, bool invert,
             const std::function<Result<std::vector<Span>>(std::string_view)>& find) {
  std::vector<Piece> out;
  for (Piece& piece : pieces) {
    auto found = find(piece.text);
    if (!found) return std::unexpected(found.error());
    // The whole text as parts in order, each marked as a match or not.
    std::vector<std::pair<Span, bool>> parts;
    // `at` is the end of the text already covered. The spans must come in order and without
    // overlap, as both find_all methods give them; the parts then cover the text without holes,
    // and merging only has to move one end of a neighbour.
    std::size_t at = 0;
    for (const Span& span : *found) {
      if (span.first > at) parts.push_back({{at, span.first}, invert});
      parts.push_back({span, !invert});
      at = span.second;
    }
    if (at < piece.text.size()) parts.push_back({{at, piece.text.size()}, invert});

    std::vector<Span> kept;
    bool previous_match = false;
    switch (behavior) {
      case Behavior::removed:
        for (const auto& [span, match] : parts)
          if (!match) kept.push_back(span);
        break;
      case Behavior::isolated:
        for (const auto& [span, match] : parts) kept.push_back(span);
        break;
      case Behavior::merged_with_previous:
        // Only the first of several matches in a row joins the part before it: "a--b" with each
        // "-" a match gives "a-", "-", "b".
        for (const auto& [span, match] : parts) {
          if (match && !previous_match && !kept.empty()) kept.back().second = span.second;
          else kept.push_back(span);
          previous_match = match;
        }
        break;
      case Behavior::merged_with_next:
        // The same rule walked from the end, so a match joins the part after it: "a--b" gives "a",
        // "-", "-b" once the order is turned back.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
          if (it->second && !previous_match && !kept.empty()) kept.back().first = it->first.first;
          else kept.push_back(it->first);
          previous_match = it->second;
        }
        std::reverse(kept.begin(), kept.end());
        break;
      case Behavior::contiguous:
        // Neighbours of the same kind grow together: "a--b" gives "a", "--", "b".
        for (const auto& [span, match] : parts) {
          if (match == previous_match && !kept.empty()) kept.back().second = span.second;
          else kept.push_back(span);
          previous_match = match;
        }
        break;
    }
    // Empty matches are dropped only here, so one in the middle of a text still separates the
    // parts on its two sides.
    for (const Span& span : kept)
      if (span.second > span.first)
        out.push_back({piece.text.substr(span.first, span.second - span.first), piece.at_start && span.first == 0});
  }
  // The caller's pieces are replaced only after each of them was split, so a failed search leaves
  // them as they were.
  pieces = std::move(out);
  return {};
}

}  // namespace quenwick_sense::tokenizer::detail
