/*
 * Tells a caption written by a person from one that a camera or program filled in. The text is
 * trimmed first, and each check after that can only reject it, ending with the camera names, which
 * are tried on short captions alone. Comparisons use a lower-cased copy, while the caller gets the
 * trimmed text in its own case, or an empty string when it is rejected.
 */
#include "quenwick_sense/clean.hpp"

#include <algorithm>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quenwick_sense::clean {
namespace {

// Compared with the whole lower-cased caption, so entries must be lower case and "Untitled sunset"
// passes.
constexpr std::string_view kPlaceholders[] = {
    "hdr",           "dcim",          "image",          "photo",           "picasa",
    "camera",        "default",       "digimax",        "picture",         "untitled",
    "sony dsc",      "panorama",      "screenshot",     "digital camera",  "exif_jpeg_picture",
    "lg digital camera", "olympus digital camera", "minolta digital camera", "samsung digital camera",
    "kodak digital still camera"};

// Compared with the first word alone, so an entry holding a blank would never match.
constexpr std::string_view kMakerWords[] = {
    "casio",  "minolta", "konica", "asahi",     "kyocera", "sanyo",      "hp",      "hewlett-packard", "polaroid",
    "benq",   "oneplus", "nokia",  "lg",        "htc",     "sony",       "nikon",   "canon",           "fujifilm",
    "fuji",   "panasonic", "olympus", "om",     "dji",     "gopro",      "apple",   "samsung",         "leica",
    "hasselblad", "ricoh", "pentax", "kodak",   "blackmagic", "red",     "arri",    "insta360",        "arashi",
    "google", "huawei",  "xiaomi", "motorola",  "phase",   "sigma"};

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Steps by code point, so a surrogate pair is never split. In a blank text `start` reaches `end`
// and the result is empty.
icu::UnicodeString trimmed(const icu::UnicodeString& s) {
  int32_t start = 0, end = s.length();
  while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = s.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(s.char32At(prev))) break;
    end = prev;
  }
  return icu::UnicodeString(s, start, end - start);
}

int alphabetic_count(const icu::UnicodeString& s) {
  int n = 0;
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
    if (u_isUAlphabetic(s.char32At(i))) ++n;
  return n;
}

std::vector<std::string> words_of(const icu::UnicodeString& s) {
  std::vector<std::string> words;
  icu::UnicodeString word;
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    UChar32 c = s.char32At(i);
    if (u_isUWhiteSpace(c)) {
      if (!word.isEmpty()) words.push_back(utf8(word));
      word.remove();
    } else {
      word.append(c);
    }
  }
  if (!word.isEmpty()) words.push_back(utf8(word));
  return words;
}

// A DCIM path, or something with a slash, no blank and a short alphanumeric extension.
bool looks_like_file_name(std::string_view low) {
  if (low.starts_with("dcim")) return true;
  if (low.find_first_of("/\\") == std::string_view::npos || low.find(' ') != std::string_view::npos) return false;
  // Without a dot the part is the whole text, whose slash fails the test below, so "ab/c" is kept.
  // A dot at the very end leaves an empty part, which passes: "photos/trip." counts as a file
  // name.
  std::size_t dot = low.rfind('.');
  std::string_view part = dot == std::string_view::npos ? low : low.substr(dot + 1);
  return part.size() <= 4 && std::all_of(part.begin(), part.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool contains(auto&& list, std::string_view s) { return std::find(std::begin(list), std::end(list), s) != std::end(list); }

}  // namespace

std::string real_caption(std::string_view caption, std::string_view maker) {
  const icu::UnicodeString t = trimmed(icu::UnicodeString::fromUTF8(icu::StringPiece(caption.data(), static_cast<int32_t>(caption.size()))));
  if (t.isEmpty()) return {};
  if (alphabetic_count(t) < 3) return {};
  const std::string text = utf8(t);
  // The root locale keeps the result the same on every machine; a Turkish locale would turn "I"
  // into a dotless i and miss the tables.
  const std::string low = utf8(icu::UnicodeString(t).toLower(icu::Locale::getRoot()));
  if (looks_like_file_name(low)) return {};
  if (contains(kPlaceholders, low)) return {};
  if (text.front() == '<' && text.back() == '>') return {};

  const std::vector<std::string> words = words_of(icu::UnicodeString::fromUTF8(low));
  // Longer captions may name the camera freely: "LEICA M11 AT DUSK IN PARIS" has six words and is
  // kept.
  if (!words.empty() && words.size() <= 5) {
    const std::string maker_low = utf8(
        icu::UnicodeString::fromUTF8(icu::StringPiece(maker.data(), static_cast<int32_t>(maker.size()))).toLower(icu::Locale::getRoot()));
    // Every text ends with an empty one, so without the first test an empty `maker` would reject
    // every short caption.
    if (!maker_low.empty() && (low == maker_low || maker_low.ends_with(low) || low.ends_with(maker_low))) return {};
    // True when upper-casing changes nothing. "NIKON D850" is dropped; "Nikon D850" fails this
    // test and "NIKON PARTY" has no digit, so both stay.
    const bool capitals = utf8(icu::UnicodeString(t).toUpper(icu::Locale::getRoot())) == text;
    const bool has_digit = std::any_of(words.begin(), words.end(), [](const std::string& w) {
      return w.find_first_of("0123456789") != std::string::npos;
    });
    if (contains(kMakerWords, words.front()) && capitals && has_digit) return {};
  }
  return text;
}

}  // namespace quenwick_sense::clean
