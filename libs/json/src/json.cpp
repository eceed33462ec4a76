#include "quenwick_json/json.hpp"

#include <bit>
#include <random>
#include <unordered_map>

#include <fmt/format.h>

#include "quenwick_json/bounds.hpp"

namespace quenwick_json {

namespace {

// SipHash-2-4 under a key drawn at random once per process: the hash of the duplicate-key
// check. The keys come from outside (the page, files, peers), and a hash whose seed is known
// (std::hash's is fixed) lets them be chosen to collide, which turns the check quadratic.
class KeyHash {
 public:
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ key().k0, v1 = 0x646f72616e646f6dULL ^ key().k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ key().k0, v3 = 0x7465646279746573ULL ^ key().k1;
    auto round = [&] {
      v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
      v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
      v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
      v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    };
    auto block = [&](std::uint64_t m) {
      v3 ^= m;
      round();
      round();
      v0 ^= m;
    };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) block(load(s.data() + i, 8));
    block(load(s.data() + i, s.size() - i) | (static_cast<std::uint64_t>(s.size()) << 56));
    v2 ^= 0xff;
    for (int r = 0; r < 4; ++r) round();
    return static_cast<std::size_t>(v0 ^ v1 ^ v2 ^ v3);
  }

 private:
  struct Key {
    std::uint64_t k0 = 0, k1 = 0;
  };
  // Little-endian, as SipHash reads its input.
  static std::uint64_t load(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < n; ++b) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[b])) << (8 * b);
    return v;
  }
  static const Key& key() {
    static const Key k = [] {
      std::random_device random;  // the system's randomness
      auto draw = [&] { return (static_cast<std::uint64_t>(random()) << 32) ^ random(); };
      return Key{draw(), draw()};
    }();
    return k;
  }
};

// Input echoed in an error text is held to this many bytes: a text for the user, not a copy
// of what was sent (a number of 5,000 digits, a key of a megabyte).
constexpr std::size_t kMostEchoed = 64;

// The text itself when short, else its first bytes (never cutting a UTF-8 sequence) and "…".
std::string shortened(std::string_view text) {
  if (text.size() <= kMostEchoed) return std::string(text);
  std::size_t cut = kMostEchoed - 16;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", text.substr(0, cut), text.size());
}

// The library's message with every part it quotes ('…') shortened.
std::string short_quotes(std::string_view message) {
  std::string out;
  for (;;) {
    const auto open = message.find('\'');
    const auto close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    if (close == std::string_view::npos) break;
    out.append(message.substr(0, open + 1)).append(shortened(message.substr(open + 1, close - open - 1))).push_back('\'');
    message.remove_prefix(close + 1);
  }
  out.append(message);
  return out;
}

// Builds the document from the parser's events. Not the library's own builder: with
// ordered_json each key it adds is first looked for among the object's earlier keys, which
// makes an object of 100,000 keys take half a minute. Here every key is looked up once in a
// hash map from its object's keys to their places (keyed with KeyHash, so that no crafted
// keys can make the lookups slow) and appended.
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
    auto [at, added] = keys_.back().try_emplace(key, object.size());
    if (!added) {
      if (refuse_duplicates_) return fail(fmt::format("duplicate field `{}`", shortened(key)));
      slot_ = &(object.begin() + static_cast<std::ptrdiff_t>(at->second))->second;  // the last one wins, as the library has it
      return true;
    }
    object.emplace_back(std::move(key), Json());
    slot_ = &object.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." → keep the sense.
    return fail(short_quotes(library_text(e.what())));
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
  std::vector<std::unordered_map<std::string, std::size_t, KeyHash>> keys_;  // one per open object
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
    return std::unexpected(short_quotes(library_text(e.what())));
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
    case Json::value_t::string: return fmt::format("string {}", shortened(compact(v)));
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
