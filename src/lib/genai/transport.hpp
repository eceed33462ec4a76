// The way out to Google's generative-AI service (Gemini) and Google's other JSON services:
// one prepared request sent, and sent again while the service says it is busy (429, 503),
// with a used-up daily quota turned into a message for the user; readers of Google's error
// and answer bodies; the answer check that every content call applies.
//
// The user's API key travels only in the "x-goog-api-key" header of requests to the
// service's own address, which is a constant of the build spoken over HTTPS. Only a test can
// point it elsewhere, and only at this computer's loopback address. Nothing here logs a
// request, a header or a body.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/http.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::genai {

using Json = quenwick_json::Json;

// Token counts of one Gemini answer.
struct Usage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t candidates_tokens = 0;
  std::uint64_t total_tokens = 0;
};
QW_RECORD(Usage, prompt_tokens, candidates_tokens, total_tokens)

// The Gemini API's base address, "https://generativelanguage.googleapis.com" (no "/" at the
// end), unless a test has set another: through `set_gemini_base_for_tests`, or, in builds with
// the test hooks only, through the environment's QUENWICK_TEST_GEMINI_BASE (a loopback address;
// anything else is ignored).
std::string gemini_base();

// For tests only: sends every Gemini request to a loopback stand-in instead. Takes
// "http://127.0.0.1:{port}" or "http://[::1]:{port}", and "" to go back to the service;
// aborts the program for anything else, so that no setting can ever send a key away.
void set_gemini_base_for_tests(const std::string& base);

// "{base}/v1beta/models/{model}{suffix}" for a model name made only of ASCII letters,
// digits, ".", "-" and "_" (after trimming white space, not empty); otherwise a message for the user,
// so that no name can change the address's path or query.
std::expected<std::string, std::string> model_address(std::string_view model, std::string_view suffix = {});

// The header that carries the key, or a message when the key holds a line break or another
// control character (it would end the header early and add others).
std::expected<std::pair<std::string, std::string>, std::string> key_header(std::string_view key);

// A GET of `url` (an address under `gemini_base`) carrying the key; refused by the client if
// the service ever redirects it to plain http.
std::expected<HttpRequest, std::string> key_request(std::string_view key, std::string url);

// A generateContent call of `model` (see `model_address`) carrying `body` as JSON, the key in
// its header: what every Gemini content call hands to `send_with_retry`. The body comes as a
// value or as its JSON text.
std::expected<HttpRequest, std::string> content_request(std::string_view key, std::string_view model, const Json& body);
std::expected<HttpRequest, std::string> content_request(std::string_view key, std::string_view model, std::string body);

// How `send_with_retry` waits between sends; tests pass one that doesn't sleep.
using Sleep = std::function<void(std::chrono::seconds)>;
void sleep_for(std::chrono::seconds wait);

// Sends the request and, while the answer is 429 or 503, waits and sends it again (at most 5
// sends). The wait is the "retry-after" header's seconds, else the body's retryDelay, else 3 s
// doubled after every wait; at least 1 s, at most 60 s. Answers the first answer with any
// other status, or a message: "Couldn't reach {service}: {error}" when a send fails (no
// retry), the daily-limit text for a 429 reporting a used-up per-day quota (no retry), and
// "{service} kept answering that it was busy. {message}" after the fifth busy answer.
// `service` names the peer in messages ("Gemini", "Google", "OpenStreetMap").
std::expected<HttpResponse, std::string> send_with_retry(HttpClient& client, const HttpRequest& request,
                                                         std::string_view service, const Sleep& sleep = sleep_for);

// The seconds that a Google error body's first readable retryDelay ("30s", "1.5s") asks for,
// rounded up.
std::optional<std::uint64_t> retry_delay(std::string_view body);
// True when a Google error body names a per-day quota among its violations.
bool is_daily_quota(std::string_view body);
// The error.message of a Google error body, or "".
std::string google_message(std::string_view body);
// The token counts of a generateContent answer; nothing without "usageMetadata".
std::optional<Usage> usage_of(const Json& answer);

// A status with its standard reason phrase: "404 Not Found", or "599 <unknown status code>".
std::string status_text(long status);

// The check every Gemini content call applies to its answer: the body of a 2xx answer, else
// "Google refused the Gemini key. {message}" (401, 403, or 400 naming API_KEY_INVALID) or
// "Gemini returned {status}: {message}". With `body_when_no_message`, an error body without
// a Google message is shown whole in its place.
std::expected<std::string, std::string> check_answer(const HttpResponse& answer, bool body_when_no_message);

// A text from the service as the page gets it: line breaks made blanks, trimmed.
std::string clean_text(std::string_view text);

}  // namespace quenwick_lib::genai
