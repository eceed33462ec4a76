// Files written for later steps and for the companion phone app: saved GPS tracks in the
// configuration folder, and a client's named places (GeoJSON, exactly as the page sent it)
// in the field folder's "Places", every phone mirror and every paired phone. A file already
// written stays when a later step fails; nothing is re-serialised.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/transport.hpp"
#include "quenwick_json/omit_absent.hpp"

namespace quenwick_lib::field {

struct PlacesSent {
  std::optional<std::string> path;  // the file in the field folder; left out without one
  std::vector<phone::PushResult> phones;
};
QW_RECORD(PlacesSent, path, phones)
QW_OMIT_ABSENT(PlacesSent)

// The client's name as a file stem: letters, digits, blanks, "-" and "_" kept, every other
// character "-", trimmed; "The client needs a name." when nothing is left.
std::expected<std::string, std::string> places_file_stem(std::string_view client);

// Writes "track-{name}.gpx" in the configuration folder; its full path.
std::expected<std::string, std::string> write_track_file(std::string_view name, std::string_view contents);

std::expected<PlacesSent, std::string> write_field_places(std::string_view client, std::string_view geojson);

}  // namespace quenwick_lib::field
