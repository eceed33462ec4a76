/*
 * Makes a secret token and judges requests by it and by their headers, keeping no state between
 * calls. The caller holds the expected token and passes it in for each comparison. The checks only
 * return verdicts; refusing is left to the caller.
 */
#include "shell/guard.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "quenwick_base/ascii.hpp"

namespace quenwick_lib::shell {

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's randomness the host cannot be guarded: refuse to run unguarded.
      std::fputs("quenwick: no random numbers for the loopback token\n", stderr);
      std::abort();
    }
    // getrandom may return fewer bytes than asked, so the loop fetches the rest.
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

bool token_matches(std::string_view given, std::string_view expected) {
  if (expected.empty()) return false;
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Zero stands in past a short text's end; `diff` is already 1 there, so padding cannot produce
    // a match.
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

bool host_allowed(std::string_view host, int port) {
  const std::string lower = quenwick_base::ascii_lower(host);
  const std::string p = std::to_string(port);
  return lower == "127.0.0.1:" + p || lower == "localhost:" + p;
}

bool fetch_allowed(std::string_view origin, std::string_view sec_fetch_site, std::string_view host) {
  using quenwick_base::ascii_lower;
  // Compares with `host` as given, so it relies on host_allowed having accepted that header.
  if (!origin.empty() && ascii_lower(origin) != "http://" + ascii_lower(host)) return false;
  if (!sec_fetch_site.empty() && sec_fetch_site != "same-origin" && sec_fetch_site != "none") return false;
  return true;
}

}  // namespace quenwick_lib::shell
