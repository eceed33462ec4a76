#include "quenwick_json/writer.hpp"

#include <fmt/format.h>

#include "quenwick_base/utf8.hpp"

namespace quenwick_json {

// Must stay true: every byte written is the byte the JSON library's `dump` would write at that
// place, for either form. The library's rules, kept here: an empty object or list is "{}" or
// "[]"; a non-empty one opens with its bracket and, in the pretty form, a line break, each member
// on a line of its own two spaces deeper per level, a key followed by ": " (":" compact), and
// the closing bracket on a line of its own at the opening's depth.

Writer::Writer(std::string& out, Form form, BadText bad)
    : out_(&out), pretty_(form == Form::pretty), refuse_(bad == BadText::refuse) {}

Writer::Writer(Sink sink, std::size_t block, Form form, BadText bad)
    : out_(&held_), sink_(std::move(sink)), block_(block), pretty_(form == Form::pretty),
      refuse_(bad == BadText::refuse) {
  held_.reserve(block_ + block_ / 8);
}

void Writer::flush() {
  if (!sink_ || held_.empty()) return;
  sink_(held_);
  held_.clear();
}

namespace {

// A line break and the indent of the levels most values are at, appended in one piece.
constexpr std::size_t kIndentedLevels = 32;
const std::string kBreak = "\n" + std::string(2 * kIndentedLevels, ' ');

}  // namespace

void Writer::indent(std::size_t levels) { out_->append(2 * levels, ' '); }

void Writer::separate(Open& open) {
  if (open.empty) {
    open.empty = false;
    out_->push_back(open.object ? '{' : '[');
  } else {
    out_->push_back(',');
  }
  if (!pretty_) return;
  const std::size_t levels = open_.size();
  if (levels <= kIndentedLevels) {
    out_->append(kBreak, 0, 1 + 2 * levels);
  } else {
    out_->push_back('\n');
    indent(levels);
  }
}

void Writer::begin_value() {
  if (after_key_) {
    after_key_ = false;
  } else if (!open_.empty()) {
    separate(open_.back());  // an element of the list
  }
}

void Writer::end_value() {
  if (sink_ && held_.size() >= block_) flush();
}

void Writer::open(bool object) {
  begin_value();
  open_.push_back(Open{object, true});
}

void Writer::close(bool object) {
  const bool empty = open_.back().empty;
  open_.pop_back();
  if (empty) {
    out_->append(object ? "{}" : "[]");
  } else {
    if (pretty_) {
      out_->push_back('\n');
      indent(open_.size());
    }
    out_->push_back(object ? '}' : ']');
  }
  end_value();
}

void Writer::begin_object() { open(true); }
void Writer::end_object() { close(true); }
void Writer::begin_array() { open(false); }
void Writer::end_array() { close(false); }

void Writer::key(std::string_view k) {
  separate(open_.back());
  out_->push_back('"');
  quoted(k);
  out_->append(pretty_ ? std::string_view("\": ") : std::string_view("\":"));
  after_key_ = true;
}

void Writer::null() {
  begin_value();
  out_->append("null");
  end_value();
}

void Writer::boolean(bool v) {
  begin_value();
  out_->append(v ? "true" : "false");
  end_value();
}

void Writer::integer(std::int64_t v) {
  begin_value();
  const fmt::format_int text(v);
  out_->append(text.data(), text.size());
  end_value();
}

void Writer::unsigned_integer(std::uint64_t v) {
  begin_value();
  const fmt::format_int text(v);
  out_->append(text.data(), text.size());
  end_value();
}

void Writer::number(double v) {
  begin_value();
  // The library's own shortest form ("1.0", "0.1", "1e+20", "null" when not finite); the
  // records hold few of them.
  out_->append(Json(v).dump());
  end_value();
}

void Writer::string(std::string_view v) {
  begin_value();
  out_->push_back('"');
  quoted(v);
  out_->push_back('"');
  end_value();
}

// The text between its quotation marks: quotation mark, backslash and the control characters
// escaped ("\b", "\t", "\n", "\f", "\r", else "\u00xx"), everything else as its UTF-8 bytes.
void Writer::quoted(std::string_view text) {
  // Most texts (every key, most names) are printable ASCII: those are written in one piece.
  std::size_t first = 0;  // the first byte that is escaped or not ASCII
  for (; first < text.size(); ++first) {
    const auto u = static_cast<unsigned char>(text[first]);
    if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') break;
  }
  if (first == text.size()) {
    out_->append(text);
    return;
  }
  if (!quenwick_base::is_utf8(text.substr(first))) {
    bad_text(text);
    return;
  }
  std::size_t plain = 0;  // the start of the run of bytes written as they are
  for (std::size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
    out_->append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out_->append("\\\""); break;
      case '\\': out_->append("\\\\"); break;
      case '\b': out_->append("\\b"); break;
      case '\t': out_->append("\\t"); break;
      case '\n': out_->append("\\n"); break;
      case '\f': out_->append("\\f"); break;
      case '\r': out_->append("\\r"); break;
      default: fmt::format_to(std::back_inserter(*out_), "\\u{:04x}", static_cast<unsigned>(c));
    }
  }
  out_->append(text, plain);
}

// A text that isn't UTF-8 is left to the library, whose replacement of bad sequences (or whose
// refusal, in its own words) is the one every tree gets.
void Writer::bad_text(std::string_view text) {
  const Json copy = std::string(text);
  if (refuse_) {
    try {
      (void)copy.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
      if (!refused_) refused_ = library_text(e.what());
    }
    return;
  }
  const std::string escaped = copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  out_->append(escaped, 1, escaped.size() - 2);  // without its quotation marks
}

void Writer::binary(const Json::binary_t& bytes) {
  auto list = [&](std::string_view between) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) out_->append(between);
      fmt::format_to(std::back_inserter(*out_), "{}", static_cast<unsigned>(bytes[i]));
    }
  };
  const std::string subtype = bytes.has_subtype() ? fmt::format("{}", bytes.subtype()) : std::string("null");
  if (!pretty_) {
    out_->append("{\"bytes\":[");
    list(",");
    out_->append("],\"subtype\":" + subtype + "}");
    return;
  }
  out_->append("{\n");
  indent(open_.size() + 1);
  out_->append("\"bytes\": [");
  list(", ");
  out_->append("],\n");
  indent(open_.size() + 1);
  out_->append("\"subtype\": " + subtype + "\n");
  indent(open_.size());
  out_->push_back('}');
}

void Writer::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      begin_object();
      for (const auto& [k, member] : v.get_ref<const Json::object_t&>()) {
        key(k);
        value(member);
      }
      end_object();
      return;
    case Json::value_t::array:
      begin_array();
      for (const auto& element : v.get_ref<const Json::array_t&>()) value(element);
      end_array();
      return;
    case Json::value_t::string: string(v.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: boolean(v.get<bool>()); return;
    case Json::value_t::number_integer: integer(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: unsigned_integer(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: number(v.get<double>()); return;
    case Json::value_t::null: null(); return;
    case Json::value_t::binary:
      begin_value();
      binary(v.get_binary());
      end_value();
      return;
    case Json::value_t::discarded:
      begin_value();
      out_->append("<discarded>");
      end_value();
      return;
  }
}

}  // namespace quenwick_json
