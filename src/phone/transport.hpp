// What every request to a companion phone shares. The phone serves plain HTTP on the local
// network while its Link screen is open; this computer is always the client. Requests go
// straight to the phone (never through a proxy) and never follow a redirect, so the pairing
// token only ever reaches the address the phone was paired at. Replies are read with a size
// limit, and a failure becomes one line for the user, the phone's own error shown as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http.hpp"
#include "quenwick_json/json.hpp"
#include "quenwick_json/omit_absent.hpp"

namespace quenwick_lib::phone {

// The result of sending one file to one paired phone.
struct PushResult {
  std::string device;
  bool ok = false;
  std::optional<std::string> error;  // left out when the phone took the file
};
QW_RECORD(PushResult, device, ok, error)
QW_OMIT_ABSENT(PushResult)

// Exactly 16 hexadecimal digits, either case.
bool valid_id(std::string_view id);

// A new client for phones: connection time-out 6 s, no overall time-out (each request sets
// its own), no proxy; or the client's error text.
std::expected<std::unique_ptr<HttpClient>, std::string> http();

// A request to the phone as every request is made: direct, no redirects followed, at most
// `max_body` bytes of the reply kept.
HttpRequest request(std::string method, std::string url, std::size_t max_body = 65536);

// "http://{host}:{port}", the host in brackets when it is an IPv6 address (blanks and
// brackets around the host are dropped first).
std::string base_url(std::string_view host, std::uint16_t port);

// True when the host is one this computer may address a request to: a name or an IPv4
// address (letters, digits, "." and "-"), or an IPv6 address (hexadecimal digits, ":" and
// "."), with blanks and brackets around it allowed. Anything else could move the request,
// and the token with it, to another host.
bool usable_host(std::string_view host);

// The user's text for a request that got no reply.
std::string short_text(const HttpFailure& failure);

// The user's text for a reply outside 2xx: "{what}: {the phone's error}" when its JSON body
// has a usable "error" text (its first 300 characters), else "{what}: the phone answered
// {status}." ("404 Not Found"; an unknown code is followed by "<unknown status code>").
std::string failure(const HttpResponse& reply, std::string_view what);

}  // namespace quenwick_lib::phone
