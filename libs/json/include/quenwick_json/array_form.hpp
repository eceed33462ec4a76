// The array form of records: a record that the page may send compactly, as a JSON array of
// its values in field order instead of an object of keys. Declared once beside the record:
//
//     struct PairInput { std::string path; std::string serial; std::optional<std::string> captured; };
//     QW_RECORD(PairInput, path, serial, captured)
//     QW_DEFAULTED(PairInput, serial)
//     QW_ARRAY_FORM(PairInput, 1)     // at least the first value; [] or four values fail
//
// Such a record is read from either form, wherever it appears (an argument, a list's element,
// an optional field). In the array form the i-th value is read exactly as the i-th field's key
// would be (null only for optional fields); values left off at the end take what an absent key
// takes (none, or the default member value), so the form never admits less than the object
// form decides. A record is always written as an object. Never throws.
#pragma once

#include <cstddef>
#include <tuple>

#include "quenwick_json/json.hpp"

namespace quenwick_json {

// Implemented by QW_ARRAY_FORM through ADL: qw_array_min(const T*), the number of leading
// values an array must hold.
template <class T>
concept ArrayFormRecord = Record<T> && requires(const T* p) {
  { qw_array_min(p) } -> std::convertible_to<std::size_t>;
};

// "invalid length 0, expected at least 1 element" / "… expected at most 3 elements".
std::string array_length_error(std::size_t length, std::size_t bound, bool at_least);

template <ArrayFormRecord T>
Decoded<T> read_array_form(const Json& v) {
  if (!v.is_array()) return std::unexpected(DecodeError{{}, invalid_type(v, "a sequence")});
  constexpr std::size_t count = std::tuple_size_v<decltype(qw_fields(static_cast<const T*>(nullptr)))>;
  const std::size_t min = qw_array_min(static_cast<const T*>(nullptr));
  if (v.size() < min) return std::unexpected(DecodeError{{}, array_length_error(v.size(), min, true)});
  if (v.size() > count) return std::unexpected(DecodeError{{}, array_length_error(v.size(), count, false)});

  // The values become the keys they stand for, so both forms are read by one set of rules.
  Json object = Json::object();
  std::size_t i = 0;
  auto one = [&](const auto&) {
    if (i < v.size()) object[keys_of<T>()[i]] = v[i];
    ++i;
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, qw_fields(static_cast<const T*>(nullptr)));
  return read_record<T>(object);
}

// Chosen over the plain record codec for records that declare the array form.
template <ArrayFormRecord T>
struct Codec<T> {
  static Decoded<T> read(const Json& v) {
    if (v.is_array()) return read_array_form<T>(v);
    return read_record<T>(v, "a map or a sequence");
  }
  static Json write(const T& v) { return write_record<T>(v); }
  template <class W>
  static void put(W& w, const T& v) { put_record(w, v); }
};

}  // namespace quenwick_json

// QW_ARRAY_FORM(Type, min): Type may also come as an array of at least `min` values.
#define QW_ARRAY_FORM(Type, min) \
  [[maybe_unused]] constexpr std::size_t qw_array_min(const Type*) { return min; }
