/*
 * Groups stills by folder and lower-cased name, then keeps the groups that hold one RAW and one
 * JPEG with matching clock times and serials. Groups are judged after all items are sorted in,
 * since a rival file may come last in the input. The groups hold pointers into the caller's
 * vector, which must not change during the call.
 */
#include "lib/still_pairs.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "lib/dates.hpp"
#include "lib/utf8.hpp"
#include "lib/photo/vocab.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits decide.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Two bytes at `at`: two digits, or a sign and one digit.
std::optional<std::int64_t> two_byte_field(std::string_view text, std::size_t at) {
  char a = text[at], b = text[at + 1];
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Each accepted form ends in a digit, so "1 " and "++" fail here. "-1" passes and gives -1.
  if (!digit(b)) return std::nullopt;
  if (digit(a)) return (a - '0') * 10 + (b - '0');
  if (a == '+') return b - '0';
  if (a == '-') return -(b - '0');
  return std::nullopt;
}

enum class Kind { raw, jpeg };

struct Candidates {
  std::vector<const PairInput*> raws, jpegs;
};

}  // namespace

std::optional<std::int64_t> clock_seconds(std::string_view text) {
  // A continuation byte at position 10 means the cut after the date would split a character.
  if (text.size() < 10 || (text.size() > 10 && continuation(text[10]))) return std::nullopt;
  std::string date(text.substr(0, 10));
  // Both "2024:05:06" and "2024-05-06" reach date_days with dashes.
  std::replace(date.begin(), date.end(), ':', '-');
  auto days = date_days(date);
  if (!days) return std::nullopt;
  // Hours, minutes and seconds at bytes 11, 14 and 17. Fields are ASCII, so one that began or
  // ended inside a character fails as a field.
  std::int64_t total = *days * 86400;
  // 12:34:56 adds 12 * 3600 + 34 * 60 + 56 = 45296. The separators at bytes 13 and 16 are not
  // looked at.
  const std::pair<std::size_t, std::int64_t> fields[] = {{11, 3600}, {14, 60}, {17, 1}};
  for (auto [at, scale] : fields) {
    if (text.size() < at + 2) return std::nullopt;
    auto v = two_byte_field(text, at);
    if (!v) return std::nullopt;
    total += *v * scale;
  }
  return total;
}

std::vector<StillPair> find_pairs(const std::vector<PairInput>& items) {
  std::map<std::pair<std::string, std::string>, Candidates> keys;
  for (const auto& item : items) {
    fs::path path(item.path);
    if (!path.has_parent_path() || !path.has_filename()) continue;
    std::string ext = platform::lower_case(lossy_utf8(path.extension().string()));
    std::optional<Kind> kind;
    if (ext == ".jpg" || ext == ".jpeg") kind = Kind::jpeg;
    else if (sidecar_for(item.path)) kind = Kind::raw;
    if (!kind) continue;
    // /a/IMG_1.CR2 and /a/img_1.jpeg share the key (/a, img_1). The folder keeps its case.
    auto& c = keys[{lossy_utf8(path.parent_path().string()), platform::lower_case(lossy_utf8(path.stem().string()))}];
    (*kind == Kind::raw ? c.raws : c.jpegs).push_back(&item);
  }

  std::vector<StillPair> pairs;
  for (const auto& [key, c] : keys) {
    if (c.raws.size() != 1 || c.jpegs.size() != 1) continue;  // no choosing between candidates
    const PairInput& raw = *c.raws[0];
    const PairInput& jpeg = *c.jpegs[0];
    if (!raw.captured || !jpeg.captured || raw.captured->size() < 19 || jpeg.captured->size() < 19) continue;
    auto a = clock_seconds(*raw.captured), b = clock_seconds(*jpeg.captured);
    // The times are whole seconds: 2 apart still pairs, 3 apart does not, whichever file is
    // earlier.
    if (!a || !b || (*a > *b ? *a - *b : *b - *a) >= 3) continue;
    // Two empty serials count as equal, but an empty one does not match a known one.
    if (platform::trim_white_space(raw.serial) != platform::trim_white_space(jpeg.serial)) continue;
    pairs.push_back({raw.path, jpeg.path});
  }
  // The map runs by lower-cased name, which puts /a/a.NEF before /a/B.NEF; byte order of the real
  // paths puts B first.
  std::stable_sort(pairs.begin(), pairs.end(), [](const StillPair& x, const StillPair& y) { return x.raw < y.raw; });
  return pairs;
}

}  // namespace quenwick_lib
