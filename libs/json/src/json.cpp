#include "quenwick_json/json.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "quenwick_json/bounds.hpp"

namespace quenwick_json {

namespace {

// Builds the document from the parser's events. Not the library's own builder: with
// ordered_json each key it adds is first looked for among the object's earlier keys, which
// makes an object of 100,000 keys take half a minute. Here every key is checked once
// against a hash set of its object's keys and appended.
//
// Must stay true: only the innermost open array or object ever grows, so the pointers to
// the open ones (each the last element of its parent) stay valid.
class DocumentBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit DocumentBuilder(bool refuse_duplicates) : refuse_duplicates_(refuse_duplicates) {}

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool key(string_t& key) override {
    auto& object = open_.back()->get_ref<Json::object_t&>();
    if (!keys_.back().insert(key).second) {
      if (refuse_duplicates_) return fail(fmt::format("duplicate field `{}`", key));
      slot_ = &object.find(key)->second;  // the last one wins, as the library has it
      return true;
    }
    object.emplace_back(std::move(key), Json());
    slot_ = &object.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → keep the sense.
    return fail(library_text(e.what()));
  }

 private:
  // Places a value where the document is at; answers where it went.
  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    if (auto* array = open_.back()->get_ptr<Json::array_t*>()) {
      array->push_back(std::move(v));
      return &array->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  // Every open array and object counts towards the depth bound, so that no document read
  // here is deeper than the code that copies, compares and writes values can recurse.
  bool open(Json&& container) {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth))
      return fail(fmt::format("arrays and objects are nested more than {} deep", kMaxDepth));
    const bool object = container.is_object();
    open_.push_back(place(std::move(container)));
    if (object) keys_.emplace_back();
    return true;
  }
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  bool refuse_duplicates_;
  Json root_;
  std::vector<Json*> open_;
  std::vector<std::unordered_set<std::string>> keys_;  // one per open object
  Json* slot_ = nullptr;                               // the value of the key just read
  std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse(std::string_view text, bool refuse_duplicates) {
  DocumentBuilder builder(refuse_duplicates);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false))
      return std::unexpected(builder.error().empty() ? std::string("the text isn't JSON") : builder.error());
  } catch (const std::exception& e) {
    return std::unexpected(library_text(e.what()));
  }
  return builder.take();
}

std::string library_text(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", compact(v));
    case Json::value_t::string: return fmt::format("string {}", compact(v));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out.push_back(c);
  }
  return out;
}

std::string invalid_args(std::string_view command, const DecodeError& e) {
  std::string reason = e.missing ? fmt::format("command {} missing required key {}", command, e.key) : e.reason;
  return fmt::format("invalid args `{}` for command `{}`: {}", e.key, command, reason);
}

}  // namespace quenwick_json
