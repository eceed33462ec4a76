/*
 * Builds requests that carry the user's key, sends them with waits between busy answers, and reads
 * what Google's JSON bodies say. A content call goes through content_request, which checks the
 * model name and then the key, then send_with_retry, then check_answer, which turns an error
 * status into a message. The body readers accept any text: a body that isn't JSON or has another
 * shape gives an empty result, not a failure. The only state kept between calls is the base
 * address set by a test, which a mutex guards.
 */
#include "lib/genai/transport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/updater_settings.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::genai {

namespace {

// Has no "/" at the end because model_address adds "/v1beta" straight after it.
constexpr std::string_view kGeminiBase = "https://generativelanguage.googleapis.com";

// Counts sends, not repeats: five sends have at most four waits between them.
constexpr int kMaxSends = 5;
// With no hint from the service the waits are 3, 6, 12 and 24 seconds, 45 in all.
constexpr std::uint64_t kFirstWait = 3;
constexpr std::uint64_t kMinWait = 1;
// Also caps what the service asks for, so one call waits at most 4 x 60 = 240 seconds between its
// sends.
constexpr std::uint64_t kMaxWait = 60;

// A static inside a function is made on first use, even when several threads arrive at once, so it
// doesn't depend on the order in which globals are set up.
std::mutex& base_mu() {
  static std::mutex m;
  return m;
}
// Read or write this only while holding base_mu. Empty means that no test has set an address.
std::string& base_override() {
  static std::string base;
  return base;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::optional<Json> parse_body(std::string_view body) {
  auto doc = quenwick_json::parse(body, false);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The pointer leads into `doc`, so the caller must keep the document alive while using it. Null
// when a step on the way is missing or has the wrong type.
const Json* error_details(const Json& doc) {
  if (!doc.is_object()) return nullptr;
  auto err = doc.find("error");
  if (err == doc.end() || !err->is_object()) return nullptr;
  auto details = err->find("details");
  if (details == err->end() || !details->is_array()) return nullptr;
  return &*details;
}

// "retry-after" as plain seconds: visible ASCII, an optional "+", then digits only.
std::optional<std::uint64_t> retry_after(std::string_view value) {
  if (value.empty()) return std::nullopt;
  for (unsigned char c : value)
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  // Only one "+" is dropped: "+7" reads as 7, while "++7" fails at the digit check and a lone "+"
  // at the next line.
  if (value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161 a next digit of 5 still fits and a 6 doesn't. A number too large counts
    // as unreadable, so the caller turns to the body's delay.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A decimal floating-point number and nothing else ("1.5", "30", "-2", "1e3", "inf").
std::optional<double> read_number(const std::string& text) {
  // strtod would skip leading white space and accept hexadecimal, so both are turned away before
  // it runs.
  if (text.empty() || text.front() == ' ' || text.find_first_of("xX \t\n\r\f\v") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it can't use; anything left over, as in "soon" or "1.5m",
  // makes the whole text unreadable.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

std::string trimmed(std::string_view text) { return std::string(platform::trim_white_space(text)); }

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// "http://127.0.0.1:{port}" or "http://[::1]:{port}": the only stand-ins a test may name.
bool loopback_base(std::string_view base) {
  // Everything after the prefix must be digits, right to the end. That rules out a longer host
  // name, a path and a user part, and an empty port fails on the size check.
  auto with = [&](std::string_view prefix) {
    if (!base.starts_with(prefix) || base.size() == prefix.size()) return false;
    for (char c : base.substr(prefix.size()))
      if (c < '0' || c > '9') return false;
    return true;
  };
  return with("http://127.0.0.1:") || with("http://[::1]:");
}

}  // namespace

std::string gemini_base() {
  // Held until the returned copy is made, so a test changing the address on another thread can't
  // disturb it.
  std::lock_guard lock(base_mu());
  if (!base_override().empty()) return base_override();
  // Builds for tests (the updater's test-hooks option, never a release) let a browser test's
  // environment name a loopback stand-in of the service for the whole program.
  if constexpr (updater::settings::test_hooks) {
    // Read again on every call, so a change in the environment counts from the next request. An
    // address set through the setter comes before it.
    const char* e = std::getenv("QUENWICK_TEST_GEMINI_BASE");
    if (e && loopback_base(e)) return e;
  }
  return std::string(kGeminiBase);
}

void set_gemini_base_for_tests(const std::string& base) {
  // Checked at run time in every build, not by an assert that a release build could drop. The
  // empty text passes because it clears the override.
  if (!base.empty() && !loopback_base(base)) {
    std::fprintf(stderr, "set_gemini_base_for_tests: only a loopback address may stand in for the service\n");
    std::abort();
  }
  std::lock_guard lock(base_mu());
  base_override() = base;
}

std::expected<std::string, std::string> model_address(std::string_view model, std::string_view suffix) {
  model = platform::trim_white_space(model);
  if (model.empty()) return std::unexpected(std::string("No model name was given."));
  // "." and ".." consist of allowed characters only, yet as path segments they would change the
  // address, so they are named separately.
  bool safe = !model.empty() && model.size() <= 200 && model != "." && model != "..";
  for (char c : model)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
      safe = false;
  if (!safe)
    return std::unexpected(fmt::format(
        "\"{}\" isn't a model name Quenwick can ask for: use letters, digits, \".\", \"-\" and \"_\" only.", model));
  return fmt::format("{}/v1beta/models/{}{}", gemini_base(), model, suffix);
}

std::expected<std::pair<std::string, std::string>, std::string> key_header(std::string_view key) {
  // Read as unsigned so that bytes from 0x80 up don't turn negative and count as control
  // characters. The message leaves the key itself out.
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7F)
      return std::unexpected(std::string("The saved Gemini key has a line break or another control character in it. Save it again."));
  return std::pair<std::string, std::string>{"x-goog-api-key", std::string(key)};
}

std::expected<HttpRequest, std::string> key_request(std::string_view key, std::string url) {
  auto header = key_header(key);
  if (!header) return std::unexpected(header.error());
  HttpRequest req;
  // Must come before `url` is moved into the request below, since the text can't be relied on
  // after that.
  req.https_only = url.starts_with("https://");  // only a loopback stand-in is spoken to over http
  req.follow_redirects = false;                  // the key header must never travel to another host
  req.url = std::move(url);
  req.headers = {std::move(*header)};
  return req;
}

std::expected<HttpRequest, std::string> content_request(std::string_view key, std::string_view model, const Json& body) {
  return content_request(key, model, quenwick_json::compact(body));
}

std::expected<HttpRequest, std::string> content_request(std::string_view key, std::string_view model, std::string body) {
  // Checked before the key, so with both wrong the user reads about the model name.
  auto address = model_address(model, ":generateContent");
  if (!address) return std::unexpected(address.error());
  auto req = key_request(key, std::move(*address));
  if (!req) return req;
  req->method = "POST";
  req->headers.emplace_back("Content-Type", "application/json");
  // Moved, not copied, because the body may hold a whole sound or picture as Base64.
  req->body = std::move(body);
  return req;
}

void sleep_for(std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }

std::expected<HttpResponse, std::string> send_with_retry(HttpClient& client, const HttpRequest& request,
                                                         std::string_view service, const Sleep& sleep) {
  std::uint64_t fallback = kFirstWait;
  // The loop has no end condition: it is left only by a return, at the latest on the fifth busy
  // answer.
  for (int attempt = 0;; ++attempt) {
    // The client never changes a request, so every send sends the whole of it again; a
    // copy per send would only hold a large body (pictures, sound) twice.
    auto answer = client.send(request);
    if (!answer) return std::unexpected(fmt::format("Couldn't reach {}: {}", service, answer.error()));
    // Errors such as 400 or 500 are handed back as answers too; telling them from success is left
    // to check_answer.
    if (answer->status != 429 && answer->status != 503) return std::move(*answer);

    auto header_wait = retry_after(answer->header("retry-after"));
    const std::string& body = answer->body;
    // Tested before any wait, as a few seconds can't bring back a daily limit. Only a 429 counts,
    // so a 503 with the same body is sent again.
    if (answer->status == 429 && is_daily_quota(body)) {
      std::string text = "Gemini's daily limit for this key is used up.";
      if (contains(body, "free_tier") || contains(body, "FreeTier")) text += " [free tier]";
      text += " " + google_message(body);
      return std::unexpected(trimmed(text));
    }
    // Comes before the sleep, so no time is spent waiting after the last send. Trimming drops the
    // blank that an empty message leaves at the end.
    if (attempt >= kMaxSends - 1)
      return std::unexpected(trimmed(fmt::format("{} kept answering that it was busy. {}", service, google_message(body))));

    // A readable header wins even when it says 0, which the clamp then raises to 1 second.
    std::uint64_t wait = header_wait ? *header_wait : retry_delay(body).value_or(fallback);
    wait = std::clamp(wait, kMinWait, kMaxWait);
    sleep(std::chrono::seconds(wait));
    // Doubles even when the service named the wait: after a first "retry-after" of 10, a busy
    // answer without a hint waits 6 seconds, not 3.
    fallback *= 2;
  }
}

std::optional<std::uint64_t> retry_delay(std::string_view body) {
  auto doc = parse_body(body);
  if (!doc) return std::nullopt;
  const Json* details = error_details(*doc);
  if (!details) return std::nullopt;
  // Entries without a readable delay are passed over, so "soon" followed by "7s" gives 7.
  for (const auto& d : *details) {
    if (!d.is_object()) continue;
    auto it = d.find("retryDelay");
    if (it == d.end() || !it->is_string()) continue;
    std::string text = it->get<std::string>();
    while (!text.empty() && text.back() == 's') text.pop_back();
    auto v = read_number(text);
    if (!v) continue;
    double up = std::ceil(*v);
    // Converting a NaN or a negative number to an unsigned type is undefined, so both become 0,
    // which send_with_retry raises to its shortest wait.
    if (std::isnan(up) || up < 0) return 0;
    // This is 2 to the power 64, the first value that no longer fits. The largest 64-bit integer
    // has no exact double, so the limit is written this way; "inf" ends here too.
    if (up >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(up);
  }
  return std::nullopt;
}

bool is_daily_quota(std::string_view body) {
  auto doc = parse_body(body);
  if (!doc) return false;
  const Json* details = error_details(*doc);
  if (!details) return false;
  auto text_of = [](const Json& v, const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& d : *details) {
    if (!d.is_object()) continue;
    auto violations = d.find("violations");
    if (violations == d.end() || !violations->is_array()) continue;
    for (const auto& v : *violations) {
      if (!v.is_object()) continue;
      // The blank keeps the end of one name and the start of the other from forming a match
      // together.
      std::string both = text_of(v, "quotaId") + " " + text_of(v, "quotaMetric");
      // The two spellings cover names like "RequestsPerDay" and "requests_per_day". One such
      // violation is enough, whatever the others say.
      if (contains(both, "PerDay") || contains(both, "per_day")) return true;
    }
  }
  return false;
}

std::string google_message(std::string_view body) {
  auto doc = parse_body(body);
  if (!doc || !doc->is_object()) return {};
  auto err = doc->find("error");
  if (err == doc->end() || !err->is_object()) return {};
  auto msg = err->find("message");
  return msg != err->end() && msg->is_string() ? msg->get<std::string>() : std::string();
}

std::optional<Usage> usage_of(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto meta = answer.find("usageMetadata");
  if (meta == answer.end() || meta->is_null()) return std::nullopt;
  // A count that is missing, negative or fractional becomes 0, so one odd field doesn't lose the
  // others. If usageMetadata isn't an object, all three are 0.
  auto count = [&](const char* key) -> std::uint64_t {
    if (!meta->is_object()) return 0;
    auto it = meta->find(key);
    if (it == meta->end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
  };
  return Usage{count("promptTokenCount"), count("candidatesTokenCount"), count("totalTokenCount")};
}

std::string status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : phrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  return fmt::format("{} <unknown status code>", status);
}

std::expected<std::string, std::string> check_answer(const HttpResponse& answer, bool body_when_no_message) {
  if (is_2xx(answer.status)) return answer.body;
  std::string message = google_message(answer.body);
  if (message.empty() && body_when_no_message) message = answer.body;
  // A bad key can also come back as a plain 400, so that status needs the marker in the body;
  // otherwise it is reported as an ordinary error.
  if (answer.status == 401 || answer.status == 403 || (answer.status == 400 && contains(answer.body, "API_KEY_INVALID")))
    return std::unexpected("Google refused the Gemini key. " + message);
  return std::unexpected(fmt::format("Gemini returned {}: {}", status_text(answer.status), message));
}

std::string clean_text(std::string_view text) {
  std::string out(text);
  // Each character becomes its own blank, so "\r\n" leaves two. Trimming comes afterwards, so
  // breaks at the ends disappear: "  a\r\nb\nc  " gives "a  b c".
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return trimmed(out);
}

}  // namespace quenwick_lib::genai
