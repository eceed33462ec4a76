// The HTTP client for outside web services. Each command builds its own client for its
// duration: connect time-out 20 s, whole request 180 s, no user agent. Never logs bodies or
// headers (they may carry keys).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenwick_lib {

struct HttpPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: the client's default
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<HttpPart> multipart;  // when not empty, sent as multipart/form-data instead of `body`
  // When set, the body of a successful (2xx) answer goes here chunk by chunk instead of into
  // the response, with the length the server announced (0 when it gave none). Answering
  // false ends the transfer with an error.
  std::function<bool(std::string_view chunk, std::uint64_t content_length)> on_body;
  // Refuses plain http, on redirects too.
  bool https_only = false;
  // Off for requests that carry a key in a header of their own: the client would send such a
  // header on to whatever host a redirect names.
  bool follow_redirects = true;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // The first header of that (lower-case) name, or empty.
  std::string header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any answer from the server is a response, whatever its status; only a failure to get
  // one (no connection, time-out, TLS) is an error text, the client library's.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request);

  // For tests and slow peers: the whole-request limit.
  void set_timeout(std::chrono::milliseconds t) { timeout_ = t; }

 private:
  friend std::expected<std::unique_ptr<HttpClient>, std::string> http();
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::chrono::milliseconds connect_timeout_{20000};
  std::chrono::milliseconds timeout_{180000};
};

// A new client, or the client library's error text.
std::expected<std::unique_ptr<HttpClient>, std::string> http();

}  // namespace quenwick_lib
