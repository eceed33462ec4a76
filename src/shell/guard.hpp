// The loopback host's guard: a random token for each run and the Host check that keeps
// pages of other sites (DNS rebinding) from talking to it.
#pragma once

#include <string>
#include <string_view>

namespace quenwick_lib::shell {

// 32 random bytes from the kernel as 64 lower-case hex digits.
std::string new_token();

// Compares in time that does not depend on where the texts differ. An empty `expected`
// never matches.
bool token_matches(std::string_view given, std::string_view expected);

// The Host header must name this host exactly: "127.0.0.1:<port>" or "localhost:<port>"
// (any case). Anything else, a missing port included, is refused.
bool host_allowed(std::string_view host, int port);

// A browser says where a request comes from. Refused: an Origin that is not this host's own
// ("http://" and the Host), and a Sec-Fetch-Site other than "same-origin" or "none" (typed
// in, a bookmark). Every port of 127.0.0.1 counts as the same *site* to a browser, so a page
// served from another local port gets "same-site" and is refused here. Clients that send
// neither header (not browsers) pass on to the token check.
bool fetch_allowed(std::string_view origin, std::string_view sec_fetch_site, std::string_view host);

}  // namespace quenwick_lib::shell
