// The JSON writer that streams: a value is walked straight to text, its records field by field,
// its lists element by element, in exactly the bytes of `compact(write(v))` or
// `pretty(write(v))`, without the JSON tree of the whole value ever being built. A value whose
// codec can only build a tree (a path, a volume: small ones) is built alone and written as that
// tree would be.
//
// The text is appended to a string, or handed to a sink in blocks of about a given size, so that
// a record of tens of megabytes (an outcome of a card of many files) is written out without ever
// being held whole. Text that isn't UTF-8 is written with U+FFFD for each bad sequence, as
// `compact` and `pretty` write it, or refused (`BadText::refuse`): then the writer says why, in
// the JSON library's words, and what it wrote must be dropped. Never throws but for memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_json {

enum class Form { compact, pretty };
enum class BadText { replace, refuse };

class Writer {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Appends to `out`, which the caller may append to itself between two whole values.
  explicit Writer(std::string& out, Form form = Form::compact, BadText bad = BadText::replace);
  // Hands the text to `sink` whenever `block` bytes or more are held, and the rest on `flush`.
  Writer(Sink sink, std::size_t block, Form form = Form::compact, BadText bad = BadText::replace);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // One value each; in an object, each value follows its key.
  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);  // as the JSON library writes it: the shortest that reads back the same
  void string(std::string_view v);
  void value(const Json& v);  // a whole tree
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // Hands what is held to the sink; nothing for a writer into a string.
  void flush();

  // Why a text was refused (the first one), with `BadText::refuse`.
  const std::optional<std::string>& refused() const { return refused_; }

 private:
  struct Open {
    bool object = false;
    bool empty = true;  // nothing written inside yet, not even the opening bracket
  };

  void begin_value();
  void end_value();
  void open(bool object);
  void close(bool object);
  void separate(Open& open);  // the opening bracket or the comma, and the line's indent
  void indent(std::size_t levels);
  void quoted(std::string_view text);
  void bad_text(std::string_view text);
  void binary(const Json::binary_t& bytes);

  std::string held_;      // a writer to a sink holds its text here
  std::string* out_;
  Sink sink_;
  std::size_t block_ = 0;
  bool pretty_;
  bool refuse_;
  bool after_key_ = false;
  std::vector<Open> open_;
  std::optional<std::string> refused_;
};

// The value's text, byte for byte `compact(write(v))` or `pretty(write(v))`.
template <class T>
std::string text_of(const T& v, Form form = Form::compact) {
  std::string out;
  Writer w(out, form);
  put(w, v);
  return out;
}

// The same text handed to `sink` in blocks of about `block` bytes, in order.
template <class T>
void write_streamed(const T& v, Form form, std::size_t block, const Writer::Sink& sink) {
  Writer w(sink, block, form);
  put(w, v);
  w.flush();
}

}  // namespace quenwick_json
