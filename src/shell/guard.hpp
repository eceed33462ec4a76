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

// The value of `name` in a Cookie header ("a=1; quenwick-token=…"), or empty.
std::string cookie_value(std::string_view cookie_header, std::string_view name);

}  // namespace quenwick_lib::shell
