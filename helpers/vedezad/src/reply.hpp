// The helper's replies: one line of compact JSON per command on standard output, built by the
// small writer below so that every reply has exactly the bytes the application reads (keys in the
// order they were added, numbers as "%.6g", texts escaped by `jsonEscape` and nothing else).
//
// A reply is built and handed back as a `Reply`; only `run` writes it out, so no command can
// write a second line or none.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenwick_vedezad {

// What one command answers: the exit status and the line to write. Status 2 is the usage text,
// which goes to standard error; 0 and 1 are replies for standard output. `line` holds no line
// feed of its own.
struct Reply {
  int status = 0;
  std::string line;
};

// Copies `text` byte by byte: tab, line feed and carriage return become \t, \n and \r; a double
// quote and a backslash get a backslash before them; any other byte below 0x20 becomes \u00XX in
// lower-case hexadecimal. Every byte from 0x20 up (0x7F and bytes of 0x80 and above too) is copied
// unchanged, so UTF-8 passes as it is.
std::string jsonEscape(std::string_view text);

// One reply object under construction: pairs of key and finished JSON text, appended in order and
// never replaced, so an object built elsewhere goes in as it is.
class Json {
 public:
  // The value as given: it must already be JSON text (true, a number, an object).
  Json& raw(std::string_view key, std::string value);
  // The text as a JSON string.
  Json& str(std::string_view key, std::string_view text);
  // Plain decimal digits.
  Json& integer(std::string_view key, std::uint64_t value);
  // "%.6g". A value that is not finite has no JSON form and is written as 0, so that one odd value
  // from a decoder never makes the whole reply unreadable.
  Json& num(std::string_view key, double value);
  // "{" then "key":value pairs separated by commas, then "}": no spaces, no line breaks.
  std::string dump() const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Clip metadata: text keys in plain byte order; inserting a key again replaces its value.
using MetadataMap = std::map<std::string, std::string>;

// The map as a JSON object of strings in key order; an empty map is {}.
std::string mapJson(const MetadataMap& map);

// The error reply {"ok":false,"error":"..."} with status 1: every error path answers this line.
Reply fail(std::string_view message);

// A success reply (status 0) of the object.
Reply answer(const Json& json);

// The frames reply {"ok":true,"frames":[...]} of the written paths, in their order.
Reply framesReply(const std::vector<std::string>& paths);

}  // namespace quenwick_vedezad
