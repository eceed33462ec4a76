// Sending a client's places (GeoJSON) to every paired phone: a copy into each phone's mirror
// folder, and a PUT to the phone itself, one phone after the other. A phone that can't be
// reached or refuses the file is reported in its result; it never fails the others.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http.hpp"
#include "phone/store.hpp"
#include "phone/transport.hpp"

namespace quenwick_lib::phone {

// "The client needs a plain name." when "Places/{stem}.geojson" is no path a phone takes (too
// long, a name a phone's file system reserves); nothing when it is one.
std::optional<std::string> places_name_refusal(std::string_view stem);

// One result per stored phone with a token, in store order; an error when the stem makes
// no phone path ("The client needs a plain name."), the text is not JSON
// ("Not valid GeoJSON: {}") or no client can be built.
std::expected<std::vector<PushResult>, std::string> phone_push_places(std::string_view stem, std::string_view geojson);

// PUT {base}/v1/files/Places/{stem}.geojson with the phone's token, within the places
// time-out.
PushResult put_places(HttpClient& client, const Stored& phone, std::string_view stem, std::string_view geojson);

// The whole-request time-out of a places PUT: 60 s. Tests shorten it.
std::chrono::milliseconds places_timeout();
void set_places_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace quenwick_lib::phone
