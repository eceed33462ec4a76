// Small text rules shared inside the decoder library.
#pragma once

#include <string>
#include <string_view>

namespace quenwick_rawdecode::detail {

// Covers the space and the bytes from tab (9) to carriage return (13), whatever the locale. A byte
// of a UTF-8 sequence doesn't match.
inline bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The result points into the caller's text, so that text must outlive it.
inline std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace quenwick_rawdecode::detail
