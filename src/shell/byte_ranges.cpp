#include "shell/byte_ranges.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "quenwick_base/ascii.hpp"

namespace quenwick_lib::shell {

namespace {

// More ranges than any player asks for; beyond, the header is ignored without being worked out.
constexpr std::size_t kMaxRanges = 64;

// HTTP's optional white space, the only blank a Range header may have around its parts.
constexpr std::string_view kOws = " \t";

std::string_view trim(std::string_view s) { return quenwick_base::trim(s, kOws); }

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Span {
  std::uint64_t first, last;
};

}  // namespace

RangeAnswer answer_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  if (!header.starts_with("bytes=")) return {};
  header.remove_prefix(6);
  std::vector<Span> spans;
  std::size_t count = 0;
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view one = trim(header.substr(0, comma));
    if (++count > kMaxRanges) return {};
    std::size_t dash = one.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view from_text = trim(one.substr(0, dash)), to_text = trim(one.substr(dash + 1));
    auto from = number(from_text);
    auto to = number(to_text);
    if ((!from_text.empty() && !from) || (!to_text.empty() && !to)) return {};
    if (from) {
      if (to && *to < *from) return {};  // an inverted range: the header can't be read
      if (*from < size) spans.push_back({*from, std::min(to.value_or(size - 1), size - 1)});
    } else if (to) {  // "-n": the last n bytes
      if (*to > 0 && size > 0) spans.push_back({size - std::min(*to, size), size - 1});
    } else {
      return {};
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (spans.empty()) return {RangeAnswer::unsatisfiable};
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  std::vector<Span> joined{spans.front()};
  for (const auto& s : spans) {
    if (s.first <= joined.back().last + 1) joined.back().last = std::max(joined.back().last, s.last);
    else joined.push_back(s);
  }
  if (joined.size() > 1) return {};
  return {RangeAnswer::part, joined.front().first, joined.front().last};
}

}  // namespace quenwick_lib::shell
