/*
 * Saves GPS tracks beside the settings, and sends a client's places to the field folder and to the
 * phones. write_field_places first turns the client's name into a file stem and checks both stem
 * and text; only then does it write the local file and hand the same text to phone_push_places. A
 * local failure ends the call before the phones are tried, whereas the outcome for each phone is
 * part of the result. The commands at the end only unpack arguments and turn results into Json.
 */
#include "library/field_places.hpp"

#include <fmt/format.h>

#include "lib/app.hpp"
#include "library/field_days.hpp"
#include "lib/settings_files.hpp"
#include "lib/json_values.hpp"
#include "lib/utf8.hpp"
#include "library/commands.hpp"
#include "phone/places.hpp"
#include "platform/folders.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::field {

namespace {

struct TrackArgs {
  std::string name;
  std::string contents;
};
QW_RECORD(TrackArgs, name, contents)

struct PlacesArgs {
  std::string client;
  std::string geojson;
};
QW_RECORD(PlacesArgs, client, geojson)

}  // namespace

std::expected<std::string, std::string> places_file_stem(std::string_view client) {
  std::string stem;
  for (std::size_t i = 0; i < client.size();) {
    auto cp = platform::code_point_at(client, i);
    // "/", "\" and "." all become "-", so the stem can't name another folder: "..\.." gives
    // "-----". The text is walked by code point, which keeps a letter of several bytes whole.
    if (platform::is_alphanumeric(cp.value) || cp.value == ' ' || cp.value == '-' || cp.value == '_')
      stem.append(client.substr(i, cp.length));
    else
      stem.push_back('-');
    i += cp.length;
  }
  // Trimmed after the replacing, so a tab or a wide blank at the end is already "-" and stays;
  // only plain blanks are cut. "  ...  " gives "---", and a name of blanks alone is refused.
  std::string trimmed(platform::trim_white_space(stem));
  if (trimmed.empty()) return std::unexpected(std::string("The client needs a name."));
  return trimmed;
}

std::expected<std::string, std::string> write_track_file(std::string_view name, std::string_view contents) {
  // app_file checks the finished name, so a name it doesn't accept, such as "my_track", fails
  // before anything is written.
  auto file = app_file(fmt::format("track-{}.gpx", name));
  if (!file) return std::unexpected(file.error());
  // An existing track of the same name is replaced.
  if (auto s = write_atomic(*file, contents); !s) return std::unexpected(s.error());
  return lossy_utf8(file->string());
}

std::expected<PlacesSent, std::string> write_field_places(std::string_view client, std::string_view geojson) {
  auto stem = places_file_stem(client);
  if (!stem) return std::unexpected(stem.error());
  // Every check before the first write: a name the phones would refuse saves nothing here.
  if (auto refusal = phone::places_name_refusal(*stem)) return std::unexpected(*refusal);
  // The parsed value is used only as a syntax check and then dropped. Any well-formed JSON passes,
  // even "[]"; the text itself is what gets written.
  if (auto parsed = quenwick_json::parse(geojson, false); !parsed)
    return std::unexpected(fmt::format("Not valid GeoJSON: {}", parsed.error()));

  PlacesSent sent;
  if (auto root = field_root()) {
    const std::filesystem::path places = *root / "Places";
    std::error_code ec;
    // A "Places" folder that is already there is no error, so ec is set only when it can't be
    // made.
    std::filesystem::create_directories(places, ec);
    if (ec) return std::unexpected(platform::os_error(ec.value()));
    const std::filesystem::path file = places / fmt::format("{}.geojson", *stem);
    if (auto s = write_atomic(file, geojson); !s) return std::unexpected(s.error());
    sent.path = lossy_utf8(file.string());
  }
  // Runs without a field folder too: paired phones alone are enough.
  auto phones = phone::phone_push_places(*stem, geojson);
  if (!phones) return std::unexpected(phones.error());
  sent.phones = std::move(*phones);
  // Reached with both empty when nothing took the file and no phone was even tried. A phone that
  // failed still has an entry, so the call then succeeds and reports it.
  if (!sent.path && sent.phones.empty())
    return std::unexpected(
        std::string("Quenwick Field isn't set up on this computer yet: its folder isn't here and no phone is paired."));
  return sent;
}

}  // namespace quenwick_lib::field

namespace quenwick_lib {

void register_field_place_commands(CommandTable& t) {
  t.add<field::TrackArgs>("write_track_file", [](field::TrackArgs a, CallContext&) -> CommandResult {
    auto path = field::write_track_file(a.name, a.contents);
    if (!path) return std::unexpected(path.error());
    return Json(*path);
  });
  t.add<field::PlacesArgs>("write_field_places", [](field::PlacesArgs a, CallContext&) -> CommandResult {
    auto sent = field::write_field_places(a.client, a.geojson);
    if (!sent) return std::unexpected(sent.error());
    return quenwick_json::write(*sent);
  });
}

}  // namespace quenwick_lib
