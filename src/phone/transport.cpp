/*
 * Builds the client, address and request for talking to a phone, and turns what went wrong into
 * one line of text. base_url formats a host without checking it, so usable_host has to be asked
 * first; both strip the host through bare_host, so the text checked is the text used. A request
 * without a reply is worded by short_text, an error reply by failure.
 */
#include "phone/transport.hpp"

#include <fmt/format.h>

#include "lib/genai/transport.hpp"
#include "lib/utf8.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::phone {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{6000};
constexpr std::size_t kErrorCharacters = 300;

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Blanks go first, since brackets are only found at the very ends. The result is a view into the
// caller's text and must not outlive it.
std::string_view bare_host(std::string_view host) {
  host = platform::trim_white_space(host);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  return host;
}

// The first `count` characters of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // Steps by whole code points, so the cut never splits a character; text shorter than `count` is
  // kept whole.
  for (std::size_t n = 0; n < count && end < text.size(); ++n) end += platform::code_point_at(text, end).length;
  return std::string(text.substr(0, end));
}

}  // namespace

bool valid_id(std::string_view id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!hex(c)) return false;
  return true;
}

std::expected<std::unique_ptr<HttpClient>, std::string> http() {
  // The qualified name matters: a plain http() would call this function again.
  auto client = quenwick_lib::http();
  if (!client) return std::unexpected(client.error());
  (*client)->set_connect_timeout(kConnectTimeout);
  return client;
}

HttpRequest request(std::string method, std::string url, std::size_t max_body) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.follow_redirects = false;
  req.direct = true;
  req.max_body = max_body;
  return req;
}

std::string base_url(std::string_view host, std::uint16_t port) {
  std::string_view h = bare_host(host);
  // A colon can't occur in a name or IPv4 address, so it alone marks IPv6; without brackets its
  // colons would run into the port's.
  if (h.find(':') != std::string_view::npos) return fmt::format("http://[{}]:{}", h, port);
  return fmt::format("http://{}:{}", h, port);
}

bool usable_host(std::string_view host) {
  std::string_view h = bare_host(host);
  if (h.empty()) return false;
  bool ipv6 = h.find(':') != std::string_view::npos;
  for (char c : h) {
    // A single colon switches the whole host to the IPv6 set, so "pixel.local:80" fails at its
    // "p".
    bool ok = ipv6 ? hex(c) || c == ':' || c == '.'
                   : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string short_text(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailure::timed_out:
      return "no answer (is the Link screen still open?)";
    case HttpFailure::no_connection:
      return "nothing is listening there (is the Link screen still open, and are both on the same Wi-Fi?)";
    case HttpFailure::other:
      break;
  }
  // Keeps what follows the last ": ", so "Recv failure: Connection reset by peer" becomes
  // "Connection reset by peer".
  std::size_t last = failure.message.rfind(": ");
  return last == std::string::npos ? failure.message : failure.message.substr(last + 2);
}

std::string failure(const HttpResponse& reply, std::string_view what) {
  // A cut body is incomplete, so it isn't parsed and the status is reported instead.
  if (!reply.body_cut) {
    auto body = quenwick_json::parse(reply.body, false);
    if (body && body->is_object()) {
      auto it = body->find("error");
      if (it != body->end() && it->is_string()) {
        // The repair to valid UTF-8 comes before the cut, because first_characters relies on it.
        std::string text = first_characters(lossy_utf8(it->get<std::string>()), kErrorCharacters);
        if (!platform::trim_white_space(text).empty()) return fmt::format("{}: {}", what, text);
      }
    }
  }
  return fmt::format("{}: the phone answered {}.", what, genai::status_text(reply.status));
}

}  // namespace quenwick_lib::phone
