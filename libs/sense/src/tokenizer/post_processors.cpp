// The post-processors: the special tokens put around a sentence's ids.
#include <map>

#include <fmt/format.h>

#include "parts.hpp"

namespace quenwick_sense::tokenizer::detail {
namespace {

// ["<s>", 0]: a special token and its id, as Roberta and Bert processing name them.
Result<std::uint32_t> token_pair(const Json& component, const char* key, std::string_view source) {
  // Only the id is used: ["</s>", 2] gives 2, and the text is checked to be a string but not
  // compared with the vocabulary.
  auto it = component.find(key);
  std::optional<std::uint32_t> id;
  if (it != component.end() && it->is_array() && it->size() == 2 && (*it)[0].is_string()) id = id_value((*it)[1]);
  if (!id) return std::unexpected(fmt::format("{}: its {} token isn't [token, id]", source, key));
  return *id;
}

Result<PostProcessor> around(std::uint32_t first, std::uint32_t last) {
  // With 0 and 2 around it, the sequence [5, 6] becomes [0, 5, 6, 2]. An empty sequence still gets
  // both ids, so the count of 2 holds for any length.
  return PostProcessor{[first, last](std::vector<std::uint32_t>& ids) {
                         ids.insert(ids.begin(), first);
                         ids.push_back(last);
                       },
                       2};
}

// TemplateProcessing's single-sentence template: a list of {"Sequence": {"id": "A"}} and
// {"SpecialToken": {"id": name}} (or their short forms "$A" and a name), each special token's
// ids listed in "special_tokens".
Result<PostProcessor> from_template(const Json& component, std::string_view source) {
  auto single = component.find("single");
  if (single == component.end() || !single->is_array())
    return std::unexpected(fmt::format("{}: its template has no single form", source));
  // The ids are collected before the template is read, because its pieces name special tokens that
  // are looked up here.
  std::map<std::string, std::vector<std::uint32_t>> specials;
  if (auto it = component.find("special_tokens"); it != component.end() && it->is_object()) {
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
      auto ids = entry.value().find("ids");
      if (ids == entry.value().end() || !ids->is_array())
        return std::unexpected(fmt::format("{}: the special token \"{}\" lists no ids", source, entry.key()));
      // The entry is made even when the list of ids is empty, so a template may use such a token
      // and it adds nothing.
      std::vector<std::uint32_t>& list = specials[entry.key()];
      for (const Json& id : *ids) {
        auto value = id_value(id);
        if (!value)
          return std::unexpected(fmt::format("{}: an id of the special token \"{}\" isn't a whole number", source, entry.key()));
        list.push_back(*value);
      }
    }
  }
  // The template as a list of pieces: nullopt for the sentence, else a special token's ids.
  std::vector<std::optional<std::vector<std::uint32_t>>> pieces;
  // Counts the ids of special tokens only; the sentence's own ids are known when the template is
  // applied.
  std::size_t added = 0;
  for (const Json& piece : *single) {
    std::string special;
    if (piece.is_string()) {
      const auto& s = piece.get_ref<const std::string&>();
      // Any text that starts with "$" stands for the sentence, whatever follows. A special token
      // whose name starts that way can be used only through the object form.
      if (s.starts_with('$')) {
        pieces.emplace_back(std::nullopt);
        continue;
      }
      special = s;
    } else if (piece.is_object() && piece.contains("Sequence")) {
      // The "id" of the sequence isn't looked at, as a single-sentence template has one sentence
      // to place.
      pieces.emplace_back(std::nullopt);
      // The member is tested with contains before it is indexed, because operator[] on a const
      // Json must not be given a missing key.
      continue;
    } else if (piece.is_object() && piece.contains("SpecialToken") && piece["SpecialToken"].is_object() &&
               piece["SpecialToken"].value("id", Json()).is_string()) {
      special = piece["SpecialToken"]["id"].get<std::string>();
    } else {
      return std::unexpected(fmt::format("{}: a piece of its template isn't a sequence or a special token", source));
    }
    auto ids = specials.find(special);
    if (ids == specials.end())
      return std::unexpected(fmt::format("{}: its template uses the special token \"{}\", which it doesn't list", source, special));
    // A token used twice in the template is counted twice, since its ids are copied into the list
    // at each use.
    added += ids->second.size();
    pieces.emplace_back(ids->second);
  }
  // Lays the pieces out in order: with 101, the sentence and 102, the ids [7, 8] become [101, 7,
  // 8, 102], and `added` is 2.
  return PostProcessor{[pieces = std::move(pieces)](std::vector<std::uint32_t>& ids) {
                         // Built apart from `ids`, which is read at each sentence piece and may be
                         // read more than once.
                         std::vector<std::uint32_t> out;
                         for (const auto& piece : pieces) {
                           if (piece) out.insert(out.end(), piece->begin(), piece->end());
                           else out.insert(out.end(), ids.begin(), ids.end());
                         }
                         ids = std::move(out);
                       },
                       added};
}

}  // namespace

// Picks the reader by the component's type. A Sequence calls this function again for each of its
// steps, so the nesting of the definition is the depth of the recursion; parse_json bounds it.
Result<PostProcessor> parse_post_processor(const Json& component, std::string_view source) {
  const std::string type = type_of(component);
  if (type == "TemplateProcessing") return from_template(component, source);
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    auto cls = token_pair(component, "cls", source);
    auto sep = token_pair(component, "sep", source);
    // Both tokens are read first, and a failure of "cls" is the one reported when both fail.
    if (!cls || !sep) return std::unexpected(cls ? sep.error() : cls.error());
    return around(*cls, *sep);
  }
  // The byte-level post-processor only trims the offsets, which this reader doesn't give.
  if (type == "ByteLevel") return PostProcessor{[](std::vector<std::uint32_t>&) {}, 0};
  if (type == "Sequence") {
    auto list = component.find("processors");
    if (list == component.end() || !list->is_array())
      return std::unexpected(fmt::format("{}: a Sequence of post-processors has no list", source));
    std::vector<PostProcessor> steps;
    // The sum over all steps, nested Sequences included, since each of those already returns its
    // own sum.
    std::size_t added = 0;
    for (const Json& step : *list) {
      auto parsed = parse_post_processor(step, source);
      if (!parsed) return parsed;
      added += parsed->added;
      steps.push_back(std::move(*parsed));
    }
    // Each step works on the result of the one before, so a later step puts its tokens around the
    // earlier ones. The steps are moved into the closure, which owns them.
    return PostProcessor{[steps = std::move(steps)](std::vector<std::uint32_t>& ids) {
                           for (const PostProcessor& step : steps) step.apply(ids);
                         },
                         added};
  }
  return std::unexpected(unsupported(type.empty() ? "A post-processor without a type" : type));
}

}  // namespace quenwick_sense::tokenizer::detail
