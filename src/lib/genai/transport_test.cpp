#include "lib/genai/transport.hpp"

#include <gtest/gtest.h>

#include "lib/genai/gemini_testing.hpp"
#include "lib/updater_settings.hpp"

namespace quenwick_lib::genai {
namespace {

using testing::FakeGemini;
using testing::google_error;
using testing::kGoodKey;
using testing::Scripted;

// Sends one GET to the stand-in through send_with_retry, noting the waits instead of sleeping.
struct Sender {
  // The waits in the order they were asked for, in seconds; empty means that nothing was sent
  // again.
  std::vector<std::uint64_t> waits;
  // A client that can't be made is reported the same way as a failed send, so a test sees its
  // message in r.error().
  std::expected<HttpResponse, std::string> send(const std::string& url, std::string_view service = "Gemini") {
    auto client = http();
    if (!client) return std::unexpected(client.error());
    HttpRequest req;
    req.url = url;
    req.headers = {{"x-goog-api-key", kGoodKey}};
    return send_with_retry(**client, req, service, [this](std::chrono::seconds s) { waits.push_back(s.count()); });
  }
};

const std::string kBusy = google_error(503, "UNAVAILABLE", "The model is overloaded. Please try again later.");

// The status is 429 and the text given becomes the error's details, the array that retry_delay and
// is_daily_quota search.
std::string retry_info(const std::string& delays_json) {
  return google_error(429, "RESOURCE_EXHAUSTED", "Slow down.", delays_json);
}

TEST(SendWithRetry, WaitsGrowFromThreeSecondsAndEndWithTheBusyText) {
  FakeGemini gemini;
  // Exactly as many answers as the loop may use: the fifth must end it.
  for (int i = 0; i < 5; ++i) gemini.script({503, kBusy});
  Sender s;
  auto r = s.send(gemini.base() + "/v1beta/models?pageSize=1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Gemini kept answering that it was busy. The model is overloaded. Please try again later.");
  // Four waits for five sends, since nothing is waited for after the last one.
  EXPECT_EQ(s.waits, (std::vector<std::uint64_t>{3, 6, 12, 24}));
  EXPECT_EQ(gemini.seen().size(), 5u);
  for (const auto& seen : gemini.seen()) EXPECT_EQ(seen.key, kGoodKey);  // every send carries the whole request
}

TEST(SendWithRetry, WaitsComeFromRetryAfterThenRetryDelayThenTheFallback) {
  struct Case {
    std::vector<Scripted> answers;  // all busy but the last, which is served
    std::vector<std::uint64_t> waits;
  };
  // Row one: 10 from the header, then the fallback, already doubled once, gives 6, 12, 24. Row
  // two: 0 is raised to 1, 120 is cut to 60, "+7" is 7. Row three: a date and "1.5" aren't whole
  // seconds, so 3 and 6. Row four: 1.5 is rounded up to 2, 0 is raised to 1, and "soon" is passed
  // over for 7.
  const std::vector<Case> cases{
      {{{429, "{}", {{"Retry-After", "10"}}}, {503, "{}"}, {503, "{}"}, {503, "{}"}, {200, "{}"}}, {10, 6, 12, 24}},
      {{{503, "{}", {{"Retry-After", "0"}}}, {503, "{}", {{"Retry-After", "120"}}}, {503, "{}", {{"Retry-After", "+7"}}}, {200, "{}"}},
       {1, 60, 7}},
      {{{503, "{}", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}}, {503, "{}", {{"Retry-After", "1.5"}}}, {200, "{}"}},
       {3, 6}},
      {{{429, retry_info(R"([{"retryDelay":"1.5s"}])")}, {429, retry_info(R"([{"retryDelay":"0s"}])")},
        {429, retry_info(R"([{"retryDelay":"soon"},{"retryDelay":"7s"}])")}, {200, "{}"}},
       {2, 1, 7}},
      // A 503 is never a daily quota, whatever its body says.
      {{{503, testing::daily_quota_body()}, {200, "{}"}}, {30}},
  };
  for (const auto& c : cases) {
    FakeGemini gemini;
    for (const auto& a : c.answers) gemini.script(a);
    Sender s;
    auto r = s.send(gemini.base() + "/v1beta/models?pageSize=1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(s.waits, c.waits);
    EXPECT_EQ(gemini.seen().size(), c.answers.size());
  }
}

TEST(SendWithRetry, UsedUpDailyQuotaFailsAtOnce) {
  FakeGemini gemini;
  gemini.script({429, testing::daily_quota_body()});
  Sender s;
  // The service is named "Google" here, yet the expected text speaks of Gemini: the daily-limit
  // message is fixed and doesn't use the name.
  auto r = s.send(gemini.base() + "/v1beta/models/gemini-2.5-flash:generateContent", "Google");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Gemini's daily limit for this key is used up. [free tier] You exceeded your current quota, please check "
            "your plan and billing details.");
  // No wait and a single request show that the quota check comes before the retry.
  EXPECT_TRUE(s.waits.empty());
  EXPECT_EQ(gemini.seen().size(), 1u);
}

TEST(SendWithRetry, OtherAnswersComeBackAtOnce) {
  // Success and error statuses alike pass through with their body untouched; only 429 and 503 make
  // the loop go on.
  for (int status : {200, 400, 404, 500}) {
    FakeGemini gemini;
    gemini.script({status, "{\"n\":" + std::to_string(status) + "}"});
    Sender s;
    auto r = s.send(gemini.base() + "/v1beta/models");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, "{\"n\":" + std::to_string(status) + "}");
    EXPECT_TRUE(s.waits.empty());
  }
  // A busy answer whose body isn't JSON: the text has no message and no trailing blank.
  FakeGemini gemini;
  for (int i = 0; i < 5; ++i) gemini.script({503, "<html>busy</html>"});
  Sender s;
  auto r = s.send(gemini.base() + "/v1beta/models", "Google");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Google kept answering that it was busy.");
}

TEST(SendWithRetry, ANetworkFailureIsNotRetried) {
  // A port where nothing listens, so the connection fails before there is any status to read.
  int port = testing::closed_port();
  Sender s;
  auto r = s.send("http://127.0.0.1:" + std::to_string(port) + "/v1beta/models", "Google");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't reach Google: ")) << r.error();
  // The message may be shown to the user, so it must not carry the key.
  EXPECT_EQ(r.error().find(kGoodKey), std::string::npos);
  EXPECT_TRUE(s.waits.empty());
}

TEST(SendWithRetry, AContentCallAndItsAnswer) {
  FakeGemini gemini;
  Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", "Keywords, please."}}})}}})}};
  // Follows a real content call from start to end: build the request, send it, check the answer,
  // read the token counts. The blanks around the model name must not reach the path.
  auto req = content_request(kGoodKey, " gemini-2.5-flash ", body);
  ASSERT_TRUE(req) << req.error();
  auto client = http();
  ASSERT_TRUE(client);
  auto answer = send_with_retry(**client, *req, "Gemini", [](std::chrono::seconds) {});
  ASSERT_TRUE(answer) << answer.error();
  auto text = check_answer(*answer, true);
  ASSERT_TRUE(text) << text.error();
  auto usage = usage_of(Json::parse(*text));
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->total_tokens, 12u);
  auto seen = gemini.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(seen[0].key, kGoodKey);
  // Compared as parsed values, so the spacing and key order of the sent text don't matter.
  EXPECT_EQ(Json::parse(seen[0].body), body);

  // A wrong key: Google's refusal as the user reads it.
  auto wrong = content_request("AIzaWrong", "gemini-2.5-flash", body);
  ASSERT_TRUE(wrong);
  auto refused = send_with_retry(**client, *wrong, "Gemini", [](std::chrono::seconds) {});
  // A refusal is still an answer to send_with_retry; only check_answer turns it into an error.
  ASSERT_TRUE(refused);
  EXPECT_EQ(check_answer(*refused, true).error(), "Google refused the Gemini key. API key not valid. Please pass a valid API key.");
  EXPECT_FALSE(req->https_only);  // the stand-in speaks plain http on loopback
  // The line break in the key and, below it, the slashes in the model name stop the call before a
  // request exists.
  EXPECT_FALSE(content_request("AIza\nx", "gemini-2.5-flash", body));
  EXPECT_FALSE(content_request(kGoodKey, "gemini/../x", body));
}

TEST(GoogleBodies, Readers) {
  // The first entry has no retryDelay and is skipped. The next cases show rounding up (2.01 gives
  // 3), a negative delay giving 0 and a huge one giving the largest value.
  EXPECT_EQ(retry_delay(retry_info(R"([{"@type":"x"},{"retryDelay":"30s"}])")), 30u);
  EXPECT_EQ(retry_delay(retry_info(R"([{"retryDelay":"2.01s"}])")), 3u);
  EXPECT_EQ(retry_delay(retry_info(R"([{"retryDelay":"-5s"}])")), 0u);
  EXPECT_EQ(retry_delay(retry_info(R"([{"retryDelay":"1e30s"}])")), UINT64_MAX);
  // A delay must be a text: the bare number 30 is ignored, and so is a text that starts with a
  // blank.
  EXPECT_EQ(retry_delay(retry_info(R"([{"retryDelay":30}])")), std::nullopt);
  EXPECT_EQ(retry_delay(retry_info(R"([{"retryDelay":" 3s"}])")), std::nullopt);
  EXPECT_EQ(retry_delay(R"({"error":{"details":{}}})"), std::nullopt);
  EXPECT_EQ(retry_delay("not json"), std::nullopt);

  EXPECT_TRUE(is_daily_quota(testing::daily_quota_body()));
  EXPECT_TRUE(is_daily_quota(retry_info(R"([{"violations":[{"quotaMetric":"requests_per_day"}]}])")));
  // A per-minute quota passes with time, so it must not be taken for a daily one.
  EXPECT_FALSE(is_daily_quota(retry_info(R"([{"violations":[{"quotaId":"GenerateRequestsPerMinute"}]}])")));
  // The word alone isn't enough: here `violations` is an object, not an array, and below the body
  // isn't JSON at all.
  EXPECT_FALSE(is_daily_quota(retry_info(R"([{"violations":{"quotaId":"PerDay"}}])")));
  EXPECT_FALSE(is_daily_quota("PerDay"));

  EXPECT_EQ(google_message(kBusy), "The model is overloaded. Please try again later.");
  EXPECT_EQ(google_message(R"({"error":{"message":5}})"), "");
  EXPECT_EQ(google_message(R"({"error":"x"})"), "");
  EXPECT_EQ(google_message("<html>"), "");

  EXPECT_EQ(usage_of(Json::parse("{}")), std::nullopt);
  EXPECT_EQ(usage_of(Json::parse(R"({"usageMetadata":null})")), std::nullopt);
  // One count is negative, one missing and one fractional. Each reads as 0, but the result is
  // still present, unlike the two cases above it.
  auto zeros = usage_of(Json::parse(R"({"usageMetadata":{"promptTokenCount":-1,"totalTokenCount":2.5}})"));
  ASSERT_TRUE(zeros);
  EXPECT_EQ(quenwick_json::write(*zeros).dump(), R"({"promptTokens":0,"candidatesTokens":0,"totalTokens":0})");
  auto counts = usage_of(Json::parse(R"({"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":2,"totalTokenCount":12}})"));
  ASSERT_TRUE(counts);
  EXPECT_EQ(quenwick_json::write(*counts).dump(), R"({"promptTokens":10,"candidatesTokens":2,"totalTokens":12})");
}

TEST(GoogleBodies, AnswerCheck) {
  auto answer = [](long status, std::string body) { return HttpResponse{status, {}, std::move(body)}; };
  EXPECT_EQ(check_answer(answer(200, "{\"ok\":1}"), true).value_or("?"), "{\"ok\":1}");
  EXPECT_EQ(check_answer(answer(403, google_error(403, "PERMISSION_DENIED", "Denied.")), true).error(),
            "Google refused the Gemini key. Denied.");
  EXPECT_EQ(check_answer(answer(400, testing::invalid_key_body()), true).error(),
            "Google refused the Gemini key. API key not valid. Please pass a valid API key.");
  EXPECT_EQ(check_answer(answer(400, google_error(400, "INVALID_ARGUMENT", "Bad image.")), true).error(),
            "Gemini returned 400 Bad Request: Bad image.");
  // The same answer with the flag on and off: "oops" is shown in the first case and left out in
  // the second.
  EXPECT_EQ(check_answer(answer(500, "oops"), true).error(), "Gemini returned 500 Internal Server Error: oops");
  EXPECT_EQ(check_answer(answer(500, "oops"), false).error(), "Gemini returned 500 Internal Server Error: ");
  // With no message at all the fixed text keeps its blank at the end, since check_answer doesn't
  // trim.
  EXPECT_EQ(check_answer(answer(401, ""), false).error(), "Google refused the Gemini key. ");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(clean_text("  a\r\nb\nc  "), "a  b c");
}

TEST(GeminiAddress, OnlySafeModelNamesGoIntoTheAddress) {
  // Never sent to; while it lives, gemini_base answers its address, which the expected texts below
  // are built from.
  FakeGemini gemini;
  EXPECT_EQ(model_address(" gemini-2.5-flash ", ":generateContent").value_or("?"),
            gemini.base() + "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(model_address("gemini_1.0-pro").value_or("?"), gemini.base() + "/v1beta/models/gemini_1.0-pro");
  EXPECT_EQ(model_address("  ").error(), "No model name was given.");
  // Each name would climb the path, add a segment, start a query or fragment, or hold a blank, an
  // escape, a non-ASCII letter or a line break.
  for (std::string bad : {"..", "../files", "models/gemini", "a?key=x", "a#b", "a b", "a%2F", "g\xc3\xa9mini", "a\nb"}) {
    auto r = model_address(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().ends_with("isn't a model name Quenwick can ask for: use letters, digits, \".\", \"-\" and \"_\" only."));
  }
  EXPECT_TRUE(key_header(kGoodKey));
  EXPECT_FALSE(key_header("AIza\r\nX-Other: 1"));
  // The length is given because the text holds a zero byte; without it the string would end after
  // "AIza" and be accepted.
  EXPECT_FALSE(key_header(std::string("AIza\0x", 6)));
}

TEST(GeminiAddress, TheServiceIsSpokenToOverHttpsAndTestsCanOnlyPointAtLoopback) {
  // There is no FakeGemini in this test, so the built-in address applies. The request is only
  // built, not sent.
  EXPECT_EQ(gemini_base(), "https://generativelanguage.googleapis.com");
  auto req = content_request(kGoodKey, "gemini-2.5-flash", Json::object());
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_TRUE(req->https_only);  // not even a redirect may take the key to plain http
  // The death check runs the call in a child process, so the abort doesn't end the tests, and it
  // looks for "loopback" in what was printed to stderr.
  EXPECT_DEATH(set_gemini_base_for_tests("https://elsewhere.example"), "loopback");
  // Starts like the loopback address but names another host; the ":" in the required prefix is
  // what catches it.
  EXPECT_DEATH(set_gemini_base_for_tests("http://127.0.0.1.elsewhere.example:80"), "loopback");
  EXPECT_DEATH(set_gemini_base_for_tests("http://127.0.0.1:80/path"), "loopback");
}

// Only builds with the test hooks read the environment, and then only a loopback address.
TEST(GeminiAddress, TheEnvironmentNamesOnlyALoopbackStandIn) {
  for (const char* value : {"http://127.0.0.1:8123", "https://elsewhere.example", "http://127.0.0.1:80/path"}) {
    ::setenv("QUENWICK_TEST_GEMINI_BASE", value, 1);
    // Worked out from the build's own setting, so the test holds with the hooks on and off.
    const bool taken = updater::settings::test_hooks && std::string_view(value) == "http://127.0.0.1:8123";
    EXPECT_EQ(gemini_base(), taken ? value : "https://generativelanguage.googleapis.com") << value;
  }
  ::unsetenv("QUENWICK_TEST_GEMINI_BASE");
  // Once the variable is gone the built-in address is back, which shows that the value isn't kept.
  // Clearing it also matters for other tests, as the environment belongs to the whole process.
  EXPECT_EQ(gemini_base(), "https://generativelanguage.googleapis.com");
}

}  // namespace
}  // namespace quenwick_lib::genai
