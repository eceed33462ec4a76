// The one JSON layer of Quenwick: strict parsing, and the mapping between C++ records
// (snake_case fields) and their JSON form (camelCase keys, declaration order).
//
// A record is made mappable once, beside its definition:
//
//     struct Plan { std::string id; bool full_verify = false; std::string tool = "Quenwick"; };
//     QW_RECORD(Plan, id, full_verify, tool)
//     QW_DEFAULTED(Plan, tool)        // absent key: keep the default member value
//     QW_OMITTED(Plan, comment)       // an empty std::optional is left out, not written null
//                                     // (an empty list named here is left out too)
//
// A std::variant of records is written as one object, its tag first, once its tags are named:
//
//     using Record = std::variant<Start, Done>;
//     QW_TAGGED(Record, "t", "start", "done")   // {"t":"start", ...Start's fields}
//
// Readers match keys exactly, skip unknown keys, fail on a missing required key and accept
// null only for std::optional fields. Counts accept only JSON integers in range (3.0, -1
// and 2^64 are refused). Duplicate keys are refused by `parse` (nlohmann would keep the last),
// and so are documents nested deeper than `kMaxDepth` (bounds.hpp).
// Never throws across its interface: every failure is a value.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenwick_json/bounds.hpp"

namespace quenwick_json {

using Json = nlohmann::ordered_json;

// Why a value could not be read. `key` is the camelCase key that failed (empty for the
// value itself); `missing` is set when the key was absent.
struct DecodeError {
  std::string key;
  std::string reason;
  bool missing = false;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// Parses one whole JSON document. Only white space may surround the value; with
// `refuse_duplicates` a key given twice in one object fails the parse.
std::expected<Json, std::string> parse(std::string_view text, bool refuse_duplicates = true);

// Compact form: no white space between tokens. Pretty form: two spaces per level, "[]" for an
// empty list, no line break at the end. Invalid UTF-8 in texts is replaced by U+FFFD.
std::string compact(const Json& value);
std::string pretty(const Json& value);

// "integer `5`", "string \"x\"", "boolean `true`", "null", "a sequence", "a map".
std::string describe(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

// snake_case → camelCase ("full_verify" → "fullVerify"); single words unchanged.
std::string camel_case(std::string_view snake);

// ---- Codecs --------------------------------------------------------------------------------
// Codec<T> gives `static Decoded<T> read(const Json&)` and `static Json write(const T&)`.
// Records get theirs from QW_RECORD; an enumeration or variant writes a specialisation.
//
// A codec may also give `template <class W> static void put(W&, const T&)`, which hands the
// value to a streaming writer (writer.hpp) piece by piece, in exactly the JSON that `write`
// builds; one that doesn't is written through the tree its `write` makes.
template <class T, class Enable = void>
struct Codec;

template <class T>
Decoded<T> read(const Json& v) { return Codec<T>::read(v); }
template <class T>
Json write(const T& v) { return Codec<T>::write(v); }

// Hands the value to the writer `w`: through its codec's `put` where it has one, else as the
// tree its codec writes.
template <class T, class W>
void put(W& w, const T& v) {
  if constexpr (requires { Codec<T>::put(w, v); }) {
    Codec<T>::put(w, v);
  } else {
    w.value(Codec<T>::write(v));
  }
}

template <>
struct Codec<std::string> {
  static Decoded<std::string> read(const Json& v) {
    if (!v.is_string()) return std::unexpected(DecodeError{{}, invalid_type(v, "a string")});
    return v.get<std::string>();
  }
  static Json write(const std::string& v) { return v; }
  template <class W>
  static void put(W& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static Decoded<bool> read(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(DecodeError{{}, invalid_type(v, "a boolean")});
    return v.get<bool>();
  }
  static Json write(bool v) { return v; }
  template <class W>
  static void put(W& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<double> {
  static Decoded<double> read(const Json& v) {
    if (!v.is_number()) return std::unexpected(DecodeError{{}, invalid_type(v, "f64")});
    return v.get<double>();
  }
  static Json write(double v) { return v; }
  template <class W>
  static void put(W& w, double v) { w.number(v); }
};

template <>
struct Codec<float> {
  static Decoded<float> read(const Json& v) {
    if (!v.is_number()) return std::unexpected(DecodeError{{}, invalid_type(v, "f32")});
    return v.get<float>();
  }
  static Json write(float v) { return v; }
  template <class W>
  static void put(W& w, float v) { w.number(static_cast<double>(v)); }  // as the tree holds it
};

// Integers: only JSON integers, in the type's range.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else return "an integer";
  }
  static Decoded<T> read(const Json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(DecodeError{{}, "invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(name())});
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0)
          return std::unexpected(DecodeError{{}, "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(name())});
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(DecodeError{{}, "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(name())});
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) || i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(DecodeError{{}, "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(name())});
      }
      return static_cast<T>(i);
    }
    return std::unexpected(DecodeError{{}, invalid_type(v, name())});
  }
  static Json write(T v) { return v; }
  template <class W>
  static void put(W& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(static_cast<std::int64_t>(v));
    } else {
      w.unsigned_integer(static_cast<std::uint64_t>(v));
    }
  }
};

template <>
struct Codec<Json> {
  static Decoded<Json> read(const Json& v) { return v; }
  static Json write(const Json& v) { return v; }
  template <class W>
  static void put(W& w, const Json& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Decoded<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
  template <class W>
  static void put(W& w, const std::optional<T>& v) {
    if (v) {
      quenwick_json::put(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Decoded<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(DecodeError{{}, invalid_type(v, "a sequence")});
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Codec<T>::read(e);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Json write(const std::vector<T>& v) {
    Json a = Json::array();
    a.get_ref<Json::array_t&>().reserve(v.size());
    for (const auto& e : v) a.push_back(Codec<T>::write(e));
    return a;
  }
  template <class W>
  static void put(W& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) quenwick_json::put(w, e);
    w.end_array();
  }
};

// A tuple (and a pair) is a JSON array of exactly its values, in order: [time, lat, lon].
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static Decoded<std::tuple<Ts...>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(DecodeError{{}, invalid_type(v, "a sequence")});
    if (v.size() != sizeof...(Ts))
      return std::unexpected(DecodeError{{}, "invalid length " + std::to_string(v.size()) + ", expected " +
                                                 std::to_string(sizeof...(Ts)) + " elements"});
    std::tuple<Ts...> out;
    std::optional<DecodeError> err;
    std::size_t i = 0;
    std::apply(
        [&](auto&... e) {
          auto one = [&](auto& element) {
            auto r = Codec<std::remove_cvref_t<decltype(element)>>::read(v[i++]);
            if (!r && !err) err = r.error();
            if (r) element = std::move(*r);
          };
          (one(e), ...);
        },
        out);
    if (err) return std::unexpected(*err);
    return out;
  }
  static Json write(const std::tuple<Ts...>& v) {
    Json a = Json::array();
    std::apply([&](const auto&... e) { (a.push_back(Codec<std::remove_cvref_t<decltype(e)>>::write(e)), ...); }, v);
    return a;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Decoded<std::pair<A, B>> read(const Json& v) {
    auto r = Codec<std::tuple<A, B>>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::pair<A, B>(std::move(std::get<0>(*r)), std::move(std::get<1>(*r)));
  }
  static Json write(const std::pair<A, B>& v) { return Json::array({Codec<A>::write(v.first), Codec<B>::write(v.second)}); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Decoded<std::map<std::string, T>> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(DecodeError{{}, invalid_type(v, "a map")});
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = Codec<T>::read(it.value());
      if (!r) return std::unexpected(DecodeError{it.key(), r.error().reason});
      out.emplace(it.key(), std::move(*r));
    }
    return out;
  }
  static Json write(const std::map<std::string, T>& v) {
    Json o = Json::object();
    for (const auto& [k, e] : v) o[k] = Codec<T>::write(e);
    return o;
  }
  template <class W>
  static void put(W& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      quenwick_json::put(w, e);
    }
    w.end_object();
  }
};

// ---- Records -------------------------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class Record, class Member>
struct Field {
  std::string_view name;  // the C++ field name, snake_case
  Member Record::*member;
};

enum class KeyStyle { camel, snake };

// Implemented by QW_RECORD through ADL: qw_fields(const T*), qw_key_style(const T*).
template <class T>
concept Record = requires(const T* p) { qw_fields(p); };

template <class T>
std::span<const std::string_view> defaulted_fields() {
  if constexpr (requires(const T* p) { qw_defaulted(p); }) {
    return qw_defaulted(static_cast<const T*>(nullptr));
  } else {
    return {};
  }
}

template <class T>
std::span<const std::string_view> omitted_fields() {
  if constexpr (requires(const T* p) { qw_omitted(p); }) {
    return qw_omitted(static_cast<const T*>(nullptr));
  } else {
    return {};
  }
}

template <Record T>
std::string key_of(std::string_view field) {
  return qw_key_style(static_cast<const T*>(nullptr)) == KeyStyle::camel ? camel_case(field) : std::string(field);
}

// The keys of a record's fields in declaration order, worked out once.
template <Record T>
const std::vector<std::string>& keys_of() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    std::apply([&](const auto&... f) { (out.push_back(key_of<T>(f.name)), ...); }, qw_fields(static_cast<const T*>(nullptr)));
    return out;
  }();
  return keys;
}

// Reads the members of a record from an object. Errors carry the failing key.
template <Record T>
Decoded<T> read_record(const Json& v, std::string_view what = "a map") {
  if (!v.is_object()) return std::unexpected(DecodeError{{}, invalid_type(v, what)});
  T out{};
  std::optional<DecodeError> err;
  const auto& keys = keys_of<T>();
  std::size_t index = 0;
  auto one = [&](const auto& field) {
    const std::string& key = keys[index++];
    if (err) return;
    using M = std::remove_cvref_t<decltype(out.*(field.member))>;
    auto it = v.find(key);
    if (it == v.end()) {
      if constexpr (is_optional<M>::value) return;  // absent: nothing
      for (auto d : defaulted_fields<T>())
        if (d == field.name) return;  // absent: the default member value stays
      err = DecodeError{key, "missing field `" + key + "`", true};
      return;
    }
    auto r = Codec<M>::read(*it);
    if (!r) {
      err = DecodeError{key, r.error().reason};
      return;
    }
    out.*(field.member) = std::move(*r);
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, qw_fields(static_cast<const T*>(nullptr)));
  if (err) return std::unexpected(*err);
  return out;
}

// True when no two fields of a record have one key.
template <Record T>
bool keys_distinct() {
  static const bool distinct = [] {
    auto keys = keys_of<T>();
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  }();
  return distinct;
}

// Which empty fields a record leaves out when written: those named by QW_OMITTED (an empty
// std::optional or list), or every empty std::optional (QW_OMIT_ABSENT).
enum class LeftOut { omitted, absent };

// Calls `each(key, value)` for every field the record writes, in declaration order: the one
// walk of a record's fields that both the tree and the streaming writer take.
template <Record T, class Each>
void for_each_written_field(const T& r, Each&& each, LeftOut left_out = LeftOut::omitted) {
  const auto& keys = keys_of<T>();
  std::size_t index = 0;
  auto one = [&](const auto& f) {
    const std::string& key = keys[index++];
    const auto& value = r.*(f.member);
    using M = std::remove_cvref_t<decltype(value)>;
    if (left_out == LeftOut::absent) {
      if constexpr (is_optional<M>::value)
        if (!value) return;
    } else if constexpr (is_optional<M>::value || is_vector<M>::value) {
      const bool empty = [&] {
        if constexpr (is_optional<M>::value) return !value;
        else return value.empty();
      }();
      if (empty)
        for (auto name : omitted_fields<T>())
          if (name == f.name) return;
    }
    each(key, value);
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, qw_fields(static_cast<const T*>(nullptr)));
}

// Writes the members of a record into `o` in declaration order, leaving out what `left_out`
// says. Into a `fresh` object (one without members) the members are appended, without looking
// for a member of the same key first, when the record's keys are distinct: the same members in
// the same order as looking first would give.
template <Record T>
void write_fields(const T& r, Json& o, bool fresh = false, LeftOut left_out = LeftOut::omitted) {
  Json::object_t* append = fresh && keys_distinct<T>() ? &o.get_ref<Json::object_t&>() : nullptr;
  for_each_written_field(
      r,
      [&](const std::string& key, const auto& value) {
        using M = std::remove_cvref_t<decltype(value)>;
        if (append) append->emplace_back(key, Codec<M>::write(value));
        else o[key] = Codec<M>::write(value);
      },
      left_out);
}

// Hands the members of a record to a streaming writer, as `write_fields` puts them into a fresh
// object. Only for records whose keys are distinct (a key given twice keeps its first place in
// the tree, with the last value).
template <Record T, class W>
void put_fields(W& w, const T& r, LeftOut left_out = LeftOut::omitted) {
  for_each_written_field(
      r,
      [&](const std::string& key, const auto& value) {
        w.key(key);
        quenwick_json::put(w, value);
      },
      left_out);
}

// A record as one object, streamed; through its tree when its keys aren't distinct.
template <Record T, class W>
void put_record(W& w, const T& r, LeftOut left_out = LeftOut::omitted) {
  if (!keys_distinct<T>()) {
    Json o = Json::object();
    write_fields(r, o, false, left_out);
    w.value(o);
    return;
  }
  w.begin_object();
  put_fields(w, r, left_out);
  w.end_object();
}

template <Record T>
Json write_record(const T& r) {
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(keys_of<T>().size());  // one allocation for the members
  write_fields(r, o, true);
  return o;
}

template <Record T>
struct Codec<T> {
  static Decoded<T> read(const Json& v) { return read_record<T>(v); }
  static Json write(const T& v) { return write_record<T>(v); }
  template <class W>
  static void put(W& w, const T& v) { put_record(w, v); }
};

// ---- Tagged variants -----------------------------------------------------------------------
// A std::variant whose alternatives are records (or empty structs), named by QW_TAGGED: the
// object holds the tag key with the alternative's name, then the alternative's own fields. A
// missing tag is "missing field `t`", an unknown one "unknown variant `x`, expected one of `a`,
// `b`"; the alternative's fields are read as its record is (the tag key is skipped as unknown).

struct VariantTags {
  std::string_view key;                     // the tag's key, written first
  std::span<const std::string_view> names;  // one per alternative, in the variant's order
};

template <class V>
concept TaggedVariant = requires(const V* p) {
  { qw_variant_tags(p) } -> std::same_as<VariantTags>;
};

// The codec of a tagged variant. A variant that reads its own way (other texts, say) takes its
// writing from here: `Codec<DestState>` in the offload records.
template <class V>
struct TaggedCodec;

template <class... Ts>
  requires TaggedVariant<std::variant<Ts...>>
struct TaggedCodec<std::variant<Ts...>> {
  using V = std::variant<Ts...>;

  static VariantTags tags() { return qw_variant_tags(static_cast<const V*>(nullptr)); }

  template <class T>
  static Decoded<V> read_alternative(const Json& v) {
    if constexpr (Record<T>) {
      auto r = read_record<T>(v);
      if (!r) return std::unexpected(r.error());
      return V(std::in_place_type<T>, std::move(*r));
    } else {
      static_assert(std::is_empty_v<T>, "an alternative of a tagged variant is a record or an empty struct");
      return V(std::in_place_type<T>);
    }
  }

  static Decoded<V> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(DecodeError{{}, invalid_type(v, "a map")});
    const VariantTags t = tags();
    const std::string key(t.key);
    auto it = v.find(key);
    if (it == v.end()) return std::unexpected(DecodeError{key, "missing field `" + key + "`", true});
    if (!it->is_string()) return std::unexpected(DecodeError{key, invalid_type(*it, "a string")});
    const std::string& name = it->template get_ref<const std::string&>();
    using Reader = Decoded<V> (*)(const Json&);
    static constexpr Reader readers[] = {&read_alternative<Ts>...};
    for (std::size_t i = 0; i < t.names.size(); ++i)
      if (t.names[i] == name) return readers[i](v);
    std::string expected;
    for (std::size_t i = 0; i < t.names.size(); ++i)
      expected += (i == 0 ? "`" : ", `") + std::string(t.names[i]) + "`";
    return std::unexpected(DecodeError{key, "unknown variant `" + name + "`, expected one of " + expected});
  }

  static Json write(const V& v) {
    const VariantTags t = tags();
    Json o = Json::object();
    o[std::string(t.key)] = std::string(t.names[v.index()]);
    std::visit(
        [&](const auto& alt) {
          if constexpr (Record<std::remove_cvref_t<decltype(alt)>>) write_fields(alt, o);
        },
        v);
    return o;
  }

  // The tag first, then the alternative's fields. An alternative whose keys aren't distinct, or
  // that has a key of the tag's name, goes through the tree, where a later key takes the earlier
  // one's place.
  template <class W>
  static void put(W& w, const V& v) {
    const VariantTags t = tags();
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (Record<A>) {
            const auto& keys = keys_of<A>();
            if (!keys_distinct<A>() || std::find(keys.begin(), keys.end(), t.key) != keys.end()) {
              w.value(write(v));
              return;
            }
          }
          w.begin_object();
          w.key(t.key);
          w.string(t.names[v.index()]);
          if constexpr (Record<A>) put_fields(w, alt);
          w.end_object();
        },
        v);
  }
};

template <class... Ts>
  requires TaggedVariant<std::variant<Ts...>>
struct Codec<std::variant<Ts...>> : TaggedCodec<std::variant<Ts...>> {};

// Reads a whole document (parse + record), as the record files are read.
template <class T>
std::expected<T, std::string> from_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  auto r = Codec<T>::read(*doc);
  if (!r) return std::unexpected(r.error().reason);
  return std::move(*r);
}

// Reads a command's arguments object: the first failing key ends the read with
// "invalid args `{key}` for command `{cmd}`: {reason}".
std::string invalid_args(std::string_view command, const DecodeError& e);

template <Record T>
std::expected<T, std::string> read_args(const Json& args, std::string_view command) {
  static const Json empty = Json::object();
  auto r = read_record<T>(args.is_null() ? empty : args);
  if (!r) return std::unexpected(invalid_args(command, r.error()));
  return std::move(*r);
}

}  // namespace quenwick_json

// ---- Macros ----------------------------------------------------------------------------------
#define QW_JSON_EXPAND(x) x
#define QW_JSON_FE_1(M, T, a) M(T, a)
#define QW_JSON_FE_2(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_1(M, T, __VA_ARGS__))
#define QW_JSON_FE_3(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_2(M, T, __VA_ARGS__))
#define QW_JSON_FE_4(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_3(M, T, __VA_ARGS__))
#define QW_JSON_FE_5(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_4(M, T, __VA_ARGS__))
#define QW_JSON_FE_6(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_5(M, T, __VA_ARGS__))
#define QW_JSON_FE_7(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_6(M, T, __VA_ARGS__))
#define QW_JSON_FE_8(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_7(M, T, __VA_ARGS__))
#define QW_JSON_FE_9(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_8(M, T, __VA_ARGS__))
#define QW_JSON_FE_10(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_9(M, T, __VA_ARGS__))
#define QW_JSON_FE_11(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_10(M, T, __VA_ARGS__))
#define QW_JSON_FE_12(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_11(M, T, __VA_ARGS__))
#define QW_JSON_FE_13(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_12(M, T, __VA_ARGS__))
#define QW_JSON_FE_14(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_13(M, T, __VA_ARGS__))
#define QW_JSON_FE_15(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_14(M, T, __VA_ARGS__))
#define QW_JSON_FE_16(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_15(M, T, __VA_ARGS__))
#define QW_JSON_FE_17(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_16(M, T, __VA_ARGS__))
#define QW_JSON_FE_18(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_17(M, T, __VA_ARGS__))
#define QW_JSON_FE_19(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_18(M, T, __VA_ARGS__))
#define QW_JSON_FE_20(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_19(M, T, __VA_ARGS__))
#define QW_JSON_FE_21(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_20(M, T, __VA_ARGS__))
#define QW_JSON_FE_22(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_21(M, T, __VA_ARGS__))
#define QW_JSON_FE_23(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_22(M, T, __VA_ARGS__))
#define QW_JSON_FE_24(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_23(M, T, __VA_ARGS__))
#define QW_JSON_FE_25(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_24(M, T, __VA_ARGS__))
#define QW_JSON_FE_26(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_25(M, T, __VA_ARGS__))
#define QW_JSON_FE_27(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_26(M, T, __VA_ARGS__))
#define QW_JSON_FE_28(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_27(M, T, __VA_ARGS__))
#define QW_JSON_FE_29(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_28(M, T, __VA_ARGS__))
#define QW_JSON_FE_30(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_29(M, T, __VA_ARGS__))
#define QW_JSON_FE_31(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_30(M, T, __VA_ARGS__))
#define QW_JSON_FE_32(M, T, a, ...) M(T, a), QW_JSON_EXPAND(QW_JSON_FE_31(M, T, __VA_ARGS__))
#define QW_JSON_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, \
                     _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, NAME, ...) NAME
#define QW_JSON_FOREACH(M, T, ...)                                                                          \
  QW_JSON_EXPAND(QW_JSON_PICK(__VA_ARGS__, QW_JSON_FE_32, QW_JSON_FE_31, QW_JSON_FE_30, QW_JSON_FE_29,     \
                              QW_JSON_FE_28, QW_JSON_FE_27, QW_JSON_FE_26, QW_JSON_FE_25, QW_JSON_FE_24,    \
                              QW_JSON_FE_23, QW_JSON_FE_22, QW_JSON_FE_21, QW_JSON_FE_20, QW_JSON_FE_19,    \
                              QW_JSON_FE_18, QW_JSON_FE_17, QW_JSON_FE_16, QW_JSON_FE_15, QW_JSON_FE_14,    \
                              QW_JSON_FE_13, QW_JSON_FE_12, QW_JSON_FE_11, QW_JSON_FE_10, QW_JSON_FE_9,     \
                              QW_JSON_FE_8, QW_JSON_FE_7, QW_JSON_FE_6, QW_JSON_FE_5, QW_JSON_FE_4,         \
                              QW_JSON_FE_3, QW_JSON_FE_2, QW_JSON_FE_1)(M, T, __VA_ARGS__))
#define QW_JSON_FIELD(T, f) ::quenwick_json::Field<T, decltype(T::f)>{#f, &T::f}
#define QW_JSON_NAME(T, f) std::string_view(#f)

// QW_RECORD(Type, fields...): JSON with camelCase keys. QW_RECORD_SNAKE keeps the field names.
#define QW_RECORD_STYLE(Type, style, ...)                                                               \
  [[maybe_unused]] inline auto qw_fields(const Type*) {                                                 \
    return std::make_tuple(QW_JSON_FOREACH(QW_JSON_FIELD, Type, __VA_ARGS__));                          \
  }                                                                                                     \
  [[maybe_unused]] constexpr ::quenwick_json::KeyStyle qw_key_style(const Type*) { return style; }
#define QW_RECORD(Type, ...) QW_RECORD_STYLE(Type, ::quenwick_json::KeyStyle::camel, __VA_ARGS__)
#define QW_RECORD_SNAKE(Type, ...) QW_RECORD_STYLE(Type, ::quenwick_json::KeyStyle::snake, __VA_ARGS__)

// QW_DEFAULTED(Type, fields...): fields that take their default member value when absent.
#define QW_DEFAULTED(Type, ...)                                                                         \
  [[maybe_unused]] inline std::span<const std::string_view> qw_defaulted(const Type*) {                 \
    static constexpr std::string_view names[] = {QW_JSON_FOREACH(QW_JSON_NAME, Type, __VA_ARGS__)};     \
    return names;                                                                                       \
  }

// QW_OMITTED(Type, fields...): std::optional fields that are left out when empty instead of
// being written as null. Reading is the same either way: an absent optional is empty. A
// std::vector field named here is left out when it holds nothing; to read one that may be
// absent, name it in QW_DEFAULTED too.
#define QW_OMITTED(Type, ...)                                                                           \
  [[maybe_unused]] inline std::span<const std::string_view> qw_omitted(const Type*) {                   \
    static constexpr std::string_view names[] = {QW_JSON_FOREACH(QW_JSON_NAME, Type, __VA_ARGS__)};     \
    return names;                                                                                       \
  }

// QW_TAGGED(Variant, tag key, names...): a std::variant of records written as one object whose
// `tag key` names the alternative; one name per alternative, in the variant's order. Put it in
// the namespace of the alternatives.
#define QW_TAGGED(Variant, tag_key, ...)                                                                \
  [[maybe_unused]] inline ::quenwick_json::VariantTags qw_variant_tags(const Variant*) {                \
    static constexpr std::string_view names[] = {__VA_ARGS__};                                          \
    static_assert(std::size(names) == std::variant_size_v<Variant>, "one tag per alternative");         \
    return {tag_key, names};                                                                            \
  }
