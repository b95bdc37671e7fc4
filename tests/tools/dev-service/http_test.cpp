#include <gtest/gtest.h>

#include "tests/tools/dev-service/clients.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/test_ca.hpp"

namespace uvy::dev {
namespace {

using namespace std::chrono_literals;
using testing::CurlClient;
using testing::CurlReply;
using testing::CurlRequest;

std::unique_ptr<DevService> bare_service() {
  auto service = DevService::start({.default_handlers = false});
  EXPECT_TRUE(service.has_value()) << service.error();
  return std::move(*service);
}

CurlReply get(CurlClient& client, const std::string& url, long timeout_ms = 10000) {
  return client.perform({.url = url, .timeout_ms = timeout_ms});
}

TEST(DevServiceHttp, QueuedAnswersComeFirstThenRoutesThen404) {
  auto service = bare_service();
  service->route("GET", "/thing",
                 [](const RecordedRequest&) { return Answer::text(200, "route"); });
  service->route("GET", "/v1/nudges/*",
                 [](const RecordedRequest& r) { return Answer::text(200, "prefix " + r.path); });
  service->route("GET", "/v1/nudges/special",
                 [](const RecordedRequest&) { return Answer::text(200, "exact"); });
  service->enqueue("GET", "/thing", Answer::text(201, "first").with_header("X-Extra", "1"));
  service->enqueue("GET", "/thing", Answer::error(503, "busy", "Try later."));

  CurlClient client;
  struct Case {
    std::string method;
    std::string path;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/thing", 201, "first"},
      {"GET", "/thing", 503, R"({"error":"busy","message":"Try later."})"},
      {"GET", "/thing", 200, "route"},
      {"GET", "/thing?q=1", 200, "route"},
      {"POST", "/thing", 404, R"({"error":"not_found","message":"No such endpoint."})"},
      {"GET", "/v1/nudges/n1/answer", 200, "prefix /v1/nudges/n1/answer"},
      {"GET", "/v1/nudges/special", 200, "exact"},
      {"GET", "/v1/nudge", 404, R"({"error":"not_found","message":"No such endpoint."})"},
  };
  for (const auto& c : cases) {
    const auto reply = client.perform({.method = c.method, .url = service->url(c.path)});
    EXPECT_EQ(reply.code, CURLE_OK) << c.path;
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
  }
  // The first queued answer's own header goes out as written, next to the added ones.
  service->enqueue("GET", "/thing", Answer::text(200, "x").with_header("X-Extra", "1"));
  const auto reply = get(client, service->url("/thing"));
  ASSERT_GE(reply.headers.size(), 4u);
  EXPECT_EQ(reply.headers[0], (Header{"content-type", "text/plain; charset=utf-8"}));
  EXPECT_EQ(reply.headers[1], (Header{"X-Extra", "1"}));
  EXPECT_EQ(reply.headers[2], (Header{"content-length", "1"}));
  EXPECT_EQ(reply.headers[3].name, "date");
}

TEST(DevServiceHttp, RecordsEveryRequestAsSent) {
  auto service = bare_service();
  const std::string raw = testing::raw_exchange(service->port(),
                                                "POST /v1/events?x=1&token=a%2Bb+c HTTP/1.1\r\n"
                                                "Host: 127.0.0.1\r\n"
                                                "X-Second: 2\r\n"
                                                "x-first: 1\r\n"
                                                "X-Second: 3\r\n"
                                                "Content-Length: 4\r\n"
                                                "Connection: close\r\n"
                                                "\r\n"
                                                "body");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 404 Not Found\r\n")) << raw;

  ASSERT_TRUE(service->wait_for_requests(1, 1s));
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/events?x=1&token=a%2Bb+c");
  EXPECT_EQ(r.path, "/v1/events");
  EXPECT_EQ(r.query, "x=1&token=a%2Bb+c");
  EXPECT_EQ(r.query_param("token"), "a+b c");
  EXPECT_EQ(r.query_param("missing"), std::nullopt);
  EXPECT_EQ(r.headers, (std::vector<Header>{{"Host", "127.0.0.1"},
                                            {"X-Second", "2"},
                                            {"x-first", "1"},
                                            {"X-Second", "3"},
                                            {"Content-Length", "4"},
                                            {"Connection", "close"}}));
  EXPECT_EQ(r.header("x-second"), "2");
  EXPECT_EQ(r.header_values("X-SECOND"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(r.body, "body");
  EXPECT_EQ(service->requests("POST", "/v1/events").size(), 1u);
  EXPECT_TRUE(service->requests("GET", "/v1/events").empty());
}

TEST(DevServiceHttp, WaitForRequestsGivesUpAfterItsTimeout) {
  auto service = bare_service();
  EXPECT_FALSE(service->wait_for_requests(1, 50ms));
  CurlClient client;
  get(client, service->url("/a"));
  get(client, service->url("/b"));
  EXPECT_TRUE(service->wait_for_requests(2, 1s));
  EXPECT_TRUE(service->wait_for_requests("GET", "/b", 1, 1s));
  EXPECT_FALSE(service->wait_for_requests("GET", "/b", 2, 50ms));
  service->clear_requests();
  EXPECT_TRUE(service->requests().empty());
}

TEST(DevServiceHttp, KeepsConnectionsAliveUntilAnAnswerCloses) {
  auto service = bare_service();
  service->enqueue("GET", "/a", Answer::text(200, "1"));
  service->enqueue("GET", "/a", Answer::text(200, "2").with_header("Connection", "close"));
  service->enqueue("GET", "/a", Answer::text(200, "3"));
  CurlClient client;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(client, service->url("/a")).status, 200);
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, requests[1].connection);
  EXPECT_NE(requests[1].connection, requests[2].connection);
}

TEST(DevServiceHttp, FramesBodiesWithLengthOrChunks) {
  auto service = bare_service();
  const std::string request = "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    Answer answer;
    std::string head_line;
    std::string body_bytes;
  };
  const std::vector<Case> cases = {
      {Answer::text(200, "abcdefghij"), "content-length: 10\r\n", "abcdefghij"},
      {Answer::text(200, "abcdefghij").chunked(4), "transfer-encoding: chunked\r\n",
       "4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n"},
      {Answer::text(200, "").chunked(), "transfer-encoding: chunked\r\n", "0\r\n\r\n"},
      {Answer::filled(200, 5, 'z'), "content-length: 5\r\n", "zzzzz"},
      // An answer that states its own framing is not given a second one.
      {Answer::text(200, "abc").with_header("Content-Length", "3"), "Content-Length: 3\r\n", "abc"},
  };
  for (const auto& c : cases) {
    service->enqueue("GET", "/a", c.answer);
    const std::string raw = testing::raw_exchange(service->port(), request);
    EXPECT_NE(raw.find(c.head_line), std::string::npos) << raw;
    EXPECT_EQ(testing::after_head(raw), c.body_bytes) << raw;
    const bool has_length = raw.find("content-length:") != std::string::npos ||
                            raw.find("Content-Length:") != std::string::npos;
    EXPECT_NE(has_length, raw.find("transfer-encoding:") != std::string::npos) << raw;
    EXPECT_NE(raw.find("connection: close\r\n"), std::string::npos) << raw;
  }
}

TEST(DevServiceHttp, ServesBodiesPastThirtyTwoMebibytes) {
  constexpr std::uint64_t kSize = 33554433;
  auto service = bare_service();
  service->enqueue("GET", "/big", Answer::filled(200, kSize, 'q'));
  service->enqueue("GET", "/big", Answer::filled(200, kSize, 'r').chunked());
  CurlClient client;
  for (const char expected : {'q', 'r'}) {
    const auto reply = get(client, service->url("/big"), 60000);
    EXPECT_EQ(reply.code, CURLE_OK);
    ASSERT_EQ(reply.body.size(), kSize);
    EXPECT_EQ(reply.body.front(), expected);
    EXPECT_EQ(reply.body.back(), expected);
  }
}

TEST(DevServiceHttp, DelaysTheHeadAndPausesInsideTheBody) {
  auto service = bare_service();
  service->enqueue("GET", "/slow-head", Answer::text(200, "x").delayed(200ms));
  service->enqueue("GET", "/slow-body", Answer::text(200, "helloworld").paused(5, 200ms));
  service->enqueue("GET", "/slow-chunks",
                   Answer::text(200, "helloworld").chunked(2).paused(5, 200ms));
  CurlClient client;

  const auto head = get(client, service->url("/slow-head"));
  ASSERT_TRUE(head.head_at.has_value());
  EXPECT_GE(*head.head_at - head.started, 200ms);

  for (const char* path : {"/slow-body", "/slow-chunks"}) {
    const auto reply = get(client, service->url(path));
    EXPECT_EQ(reply.body, "helloworld") << path;
    const auto first_half = reply.ms_until_body(5);
    const auto whole = reply.ms_until_body(10);
    ASSERT_GE(first_half, 0) << path;
    EXPECT_LT(first_half, 150) << path;
    EXPECT_GE(whole - first_half, 190) << path;
  }
}

TEST(DevServiceHttp, CutsBodiesShortAndNeverAnswers) {
  auto service = bare_service();
  service->enqueue("GET", "/cut", Answer::text(200, "abcdefghij").cut_after(3));
  service->enqueue("GET", "/cut-chunked", Answer::text(200, "abcdefghij").chunked(2).cut_after(4));
  service->enqueue("GET", "/hang", Answer::hang());
  CurlClient client;

  const auto cut = get(client, service->url("/cut"));
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, "abc");

  const auto cut_chunked = get(client, service->url("/cut-chunked"));
  EXPECT_NE(cut_chunked.code, CURLE_OK);
  EXPECT_EQ(cut_chunked.body, "abcd");

  const auto hung = get(client, service->url("/hang"), 200);
  EXPECT_EQ(hung.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_FALSE(hung.head_at.has_value());
  EXPECT_EQ(service->requests("GET", "/hang").size(), 1u);
}

TEST(DevServiceHttp, AnswersExpectContinueAtOnce) {
  auto service = bare_service();
  service->enqueue("POST", "/upload", Answer::json(200, "{}"));
  CurlClient client;
  // libcurl asks "Expect: 100-continue" for a body this large and waits a second for it.
  const std::string body(2 * 1024 * 1024, 'b');
  const auto reply = client.perform({.method = "POST",
                                     .url = service->url("/upload"),
                                     .headers = {"content-type: application/octet-stream"},
                                     .body = body});
  EXPECT_EQ(reply.status, 200);
  ASSERT_TRUE(reply.head_at.has_value());
  EXPECT_LT(*reply.head_at - reply.started, 900ms);
  const auto requests = service->requests("POST", "/upload");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("expect"), "100-continue");
  EXPECT_EQ(requests[0].body, body);
}

TEST(DevServiceTls, ClientsTrustingTheTestCaConnect) {
  auto ca = TestCa::create();
  ASSERT_TRUE(ca.has_value()) << ca.error();
  auto service = DevService::start({.tls = ca->server_files()});
  ASSERT_TRUE(service.has_value()) << service.error();
  EXPECT_TRUE((*service)->origin().starts_with("https://127.0.0.1:"));

  CurlClient client;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const auto reply = client.perform(
        {.url = "https://" + host + ":" + std::to_string((*service)->port()) + "/v1/me",
         .ca_file = ca->ca_file()});
    EXPECT_EQ(reply.code, CURLE_OK) << host << ": " << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 401) << host;
  }
}

TEST(DevServiceTls, OtherCasAndOtherNamesAreRefused) {
  auto ca = TestCa::create();
  auto other_ca = TestCa::create();
  auto misnamed = TestCa::create({"other.example"});
  ASSERT_TRUE(ca && other_ca && misnamed);
  struct Case {
    const char* what;
    const TestCa* server;
    std::optional<std::filesystem::path> trusted;
  };
  const std::vector<Case> cases = {
      {"foreign CA", &*ca, other_ca->ca_file()},
      {"system roots", &*ca, std::nullopt},
      {"wrong host name", &*misnamed, misnamed->ca_file()},
  };
  for (const auto& c : cases) {
    auto service = DevService::start({.tls = c.server->server_files()});
    ASSERT_TRUE(service.has_value()) << service.error();
    CurlClient client;
    const auto reply = client.perform({.url = (*service)->url("/v1/me"), .ca_file = c.trusted});
    EXPECT_EQ(reply.code, CURLE_PEER_FAILED_VERIFICATION) << c.what;
    EXPECT_TRUE((*service)->requests().empty()) << c.what;
  }
}

TEST(DevServiceStart, FailsOnMissingTlsFilesOrABusyPort) {
  auto no_files = DevService::start({.tls = TlsFiles{"/nonexistent/cert.pem", "/nonexistent/key"}});
  ASSERT_FALSE(no_files.has_value());
  EXPECT_NE(no_files.error().find("/nonexistent/cert.pem"), std::string::npos);

  auto first = bare_service();
  auto second = DevService::start({.port = first->port()});
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find(std::to_string(first->port())), std::string::npos);
}

}  // namespace
}  // namespace uvy::dev
