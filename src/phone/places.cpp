/*
 * Sends one places file to the paired phones and reports how each one fared. phone_push_places
 * checks the name and the text before it loads the phones or builds the client, so a refused input
 * writes and sends nothing. It then goes through the phones in turn, updating an existing mirror
 * folder before put_places makes the request. The client is shared by all the phones, and the
 * time-out is held in one process-wide atomic.
 */
#include "phone/places.hpp"

#include <atomic>

#include <fmt/format.h>

#include "lib/settings_files.hpp"
#include "phone/paths.hpp"

namespace quenwick_lib::phone {

namespace {

std::atomic<std::int64_t> g_places_timeout_ms{60000};

constexpr const char* kUnpaired = "not paired with this computer any more; pair again";

// A token goes into a header: only printable ASCII without blanks can't end it early.
bool header_safe(std::string_view token) {
  // An empty token passes this loop; phone_push_places skips such phones before it gets here.
  for (unsigned char c : token)
    if (c < '!' || c > '~') return false;
  return true;
}

}  // namespace

std::chrono::milliseconds places_timeout() { return std::chrono::milliseconds(g_places_timeout_ms.load()); }

void set_places_timeout_for_tests(std::chrono::milliseconds timeout) { g_places_timeout_ms = timeout.count(); }

PushResult put_places(HttpClient& client, const Stored& stored, std::string_view stem, std::string_view geojson) {
  // The result starts out as not ok, so each early return only has to add its error.
  PushResult result{stored.phone.device, false, std::nullopt};
  if (!header_safe(stored.token)) {
    result.error = kUnpaired;
    return result;
  }
  if (!usable_host(stored.phone.host)) {
    result.error = "its stored address isn't one Quenwick can use; pair again";
    return result;
  }
  // encode_path leaves "/" as it is, so a stem with a slash would address a deeper path; callers
  // rule that out first with places_name_refusal.
  HttpRequest req = request(
      "PUT", fmt::format("{}/v1/files/Places/{}.geojson", base_url(stored.phone.host, stored.phone.port), encode_path(stem)));
  req.headers = {{"Authorization", "Bearer " + stored.token}, {"Content-Type", "application/geo+json"}};
  req.body = std::string(geojson);
  client.set_timeout(places_timeout());
  auto reply = client.exchange(req);
  if (!reply) {
    result.error = short_text(reply.error());
  } else if (reply->status >= 200 && reply->status <= 299) {
    result.ok = true;
  } else if (reply->status == 401 || reply->status == 403) {
    // A 401 or 403 gets the same message as an unusable token, since pairing again is the remedy
    // for both.
    result.error = kUnpaired;
  } else {
    result.error = failure(*reply, "refused");
  }
  return result;
}

std::optional<std::string> places_name_refusal(std::string_view stem) {
  // The slash needs its own test because safe_path accepts subfolders such as
  // "Places/a/b.geojson". The fixed text takes 15 of the 400 bytes, leaving 385 for the stem.
  if (!safe_path(fmt::format("Places/{}.geojson", stem)) || stem.find('/') != std::string_view::npos)
    return std::string("The client needs a plain name.");
  return std::nullopt;
}

std::expected<std::vector<PushResult>, std::string> phone_push_places(std::string_view stem, std::string_view geojson) {
  const std::string file = fmt::format("{}.geojson", stem);
  if (auto refusal = places_name_refusal(stem)) return std::unexpected(*refusal);
  // This checks JSON syntax only; the members GeoJSON requires are not looked at.
  if (auto parsed = quenwick_json::parse(geojson, false); !parsed) return std::unexpected(fmt::format("Not valid GeoJSON: {}", parsed.error()));
  auto phones = load();
  auto client = http();
  if (!client) return std::unexpected(client.error());
  std::vector<PushResult> results;
  for (const auto& stored : phones) {
    if (stored.token.empty()) continue;
    std::error_code ec;
    // A mirror folder that doesn't exist is not created here, and a failed write doesn't hold back
    // the request.
    if (auto dir = mirror_dir(stored.phone.id); dir && std::filesystem::is_directory(*dir, ec))
      (void)write_atomic(*dir / "Places" / file, geojson);  // the mirror catches up at the next sync
    results.push_back(put_places(**client, stored, stem, geojson));
  }
  return results;
}

}  // namespace quenwick_lib::phone
