/*
 * Sends HTTP requests through a libcurl easy handle and gathers status, headers and body into an
 * HttpResponse. exchange sets the options, runs the transfer and sorts failures into kinds; send
 * passes on only the message. During the transfer libcurl calls on_header and on_body, which fill
 * the response or hand the body to the caller's function. Requests reuse the client's one handle,
 * so two threads must not use a client at once.
 */
#include "lib/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "quenwick_base/ascii.hpp"

namespace quenwick_lib {

namespace {

// Must run before the first easy handle is made; call_once lets several threads build clients
// together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Points at exchange's locals and the request, so it is valid only during the transfer. A max_body
// of 0 means no limit.
struct BodyTarget {
  CURL* curl;
  HttpResponse* res;
  const std::function<bool(std::string_view, std::uint64_t)>* sink;
  std::size_t max_body;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* target = static_cast<BodyTarget*>(user);
  if (target->sink && *target->sink) {
    long status = 0;
    curl_easy_getinfo(target->curl, CURLINFO_RESPONSE_CODE, &status);
    // Only a 2xx body goes to the sink; other replies are gathered in the response, where max_body
    // applies.
    if (status >= 200 && status < 300) {
      curl_off_t length = -1;
      curl_easy_getinfo(target->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // Returning 0 for a chunk makes libcurl abort the transfer. The sink sees a length of 0 when
      // the size is unknown.
      if (!(*target->sink)(std::string_view(data, size * n), length > 0 ? static_cast<std::uint64_t>(length) : 0)) return 0;
      return size * n;
    }
  }
  std::string_view chunk(data, size * n);
  // With a limit of 100 and 90 bytes held, a chunk of 30 is cut to 10. The full size is still
  // returned, so the transfer goes on and the rest is dropped.
  if (target->max_body && target->res->body.size() + chunk.size() > target->max_body) {
    chunk = chunk.substr(0, target->max_body - target->res->body.size());
    target->res->body_cut = true;
  }
  target->res->body.append(chunk);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after a redirect or 100 Continue)
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name = quenwick_base::ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  headers->emplace_back(std::move(name), std::string(value));
  return size * n;
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
};

// Names are stored in lower case, so ask in lower case. The first match wins, and an absent header
// looks like an empty one.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {
  global_init();
  handle_->curl = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (handle_->curl) curl_easy_cleanup(handle_->curl);
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& req) {
  auto res = exchange(req);
  if (!res) return std::unexpected(std::move(res.error().message));
  return std::move(*res);
}

std::expected<HttpResponse, HttpFailure> HttpClient::exchange(const HttpRequest& req) {
  CURL* c = handle_->curl;
  if (!c) return std::unexpected(HttpFailure{HttpFailure::other, "The HTTP client couldn't be started."});
  // Drops the previous request's options, such as its method and body pointer, but keeps open
  // connections for reuse.
  curl_easy_reset(c);
  HttpResponse res;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  const char* protocols = req.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects obey the same list, so an https_only request can't be led to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (req.compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (req.direct) {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  BodyTarget body_target{c, &res, &req.on_body, req.max_body};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body_target);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &res.headers);

  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  curl_mime* mime = nullptr;
  // When there are parts, req.body isn't sent.
  if (!req.multipart.empty()) {
    mime = curl_mime_init(c);
    for (const auto& p : req.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  } else if (req.method != "GET" && req.method != "HEAD") {
    // libcurl keeps only this pointer, so the body must outlive the transfer. Setting it also
    // selects POST, which is why POST needs no custom method below.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  if (req.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  else if (req.method != "GET" && req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());

  CURLcode rc = curl_easy_perform(c);
  // libcurl reads the header list and the parts during the transfer, so they are freed only now.
  curl_slist_free_all(headers);
  if (mime) curl_mime_free(mime);
  // A 404 or 500 still counts as success here; rc speaks only of the transfer itself.
  if (rc != CURLE_OK) {
    auto kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpFailure::timed_out
                : rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY
                    ? HttpFailure::no_connection
                    : HttpFailure::other;
    // libcurl may leave the buffer empty, and then the general text for the code is used.
    return std::unexpected(HttpFailure{kind, std::string(error[0] ? error : curl_easy_strerror(rc))});
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  return res;
}

std::expected<std::unique_ptr<HttpClient>, std::string> http() {
  auto client = std::make_unique<HttpClient>();
  // Reports a missing handle here rather than at the first request.
  if (!client->handle_->curl) return std::unexpected(std::string("The HTTP client couldn't be started."));
  return client;
}

}  // namespace quenwick_lib
