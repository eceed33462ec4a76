// Records whose absent optional fields are left out when written, instead of written as null:
//
//     struct PushResult { std::string device; bool ok = false; std::optional<std::string> error; };
//     QW_RECORD(PushResult, device, ok, error)
//     QW_OMIT_ABSENT(PushResult)   // {"device":"Pixel","ok":true}
//
// The rule holds wherever the record is written (a list's element, a field of another record).
// Reading is the plain record's: an absent key gives none.
#pragma once

#include "quenwick_json/json.hpp"

namespace quenwick_json {

// Implemented by QW_OMIT_ABSENT through ADL.
template <class T>
concept OmitAbsentRecord = Record<T> && requires(const T* p) { qw_omit_absent(p); };

template <OmitAbsentRecord T>
struct Codec<T> {
  static Decoded<T> read(const Json& v) { return read_record<T>(v); }
  static Json write(const T& r) {
    Json o = Json::object();
    write_fields(r, o, false, LeftOut::absent);
    return o;
  }
  template <class W>
  static void put(W& w, const T& r) { put_record(w, r, LeftOut::absent); }
};

}  // namespace quenwick_json

#define QW_OMIT_ABSENT(Type) \
  [[maybe_unused]] constexpr bool qw_omit_absent(const Type*) { return true; }
