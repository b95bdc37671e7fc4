#include "host/net/service_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/test_ca.hpp"

namespace uvy::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using dev::Answer;
using dev::DevService;

constexpr std::uint64_t kCap = kMaxAnswerBodyBytes;

std::unique_ptr<DevService> start_service(dev::DevServiceOptions options = {}) {
  options.default_handlers = false;
  auto service = DevService::start(std::move(options));
  EXPECT_TRUE(service.has_value()) << service.error();
  return std::move(*service);
}

class SendApiRequest : public ::testing::Test {
 protected:
  void SetUp() override { service_ = start_service(); }

  std::shared_ptr<ServiceHttp> client(ServiceHttpOptions options = {}) {
    if (options.base_url == build::kServiceBaseUrl) options.base_url = service_->base_url();
    if (options.app_version.empty()) options.app_version = "1.4.0";
    auto http = ServiceHttp::create(std::move(options));
    EXPECT_TRUE(http.has_value()) << (http ? "" : http.error().detail);
    return std::move(*http);
  }

  std::expected<ApiAnswer, IpcError> send(const ServiceHttp& http, ApiRequest request) {
    auto result = runtime_.block_on(send_api_request(http, std::move(request)));
    EXPECT_TRUE(result.has_value());
    return std::move(*result);
  }

  ApiRequest get(const ServiceHttp& http, std::string_view path) {
    ApiRequest request;
    request.url = http.join(path);
    return request;
  }

  ApiRequest post(const ServiceHttp& http, std::string_view path, std::string body = "{}") {
    ApiRequest request;
    request.method = HttpMethod::Post;
    request.url = http.join(path);
    request.body = ApiBody{std::move(body), "application/json"};
    return request;
  }

  runtime::Runtime runtime_;
  std::unique_ptr<DevService> service_;
};

TEST_F(SendApiRequest, SendsHeadersInOrderAndNothingCurlWouldAdd) {
  auto http = client({.app_version = "2.0.1-beta+7"});
  service_->enqueue("POST", "/v1/things", Answer::json(201, R"({"ok":true})"));
  ApiRequest request = post(*http, "/v1/things", std::string(2 << 20, 'x'));
  request.headers = {{"x-first", "1"}, {"x-second", ""}, {"x-first", "2"}};
  request.bearer_token = "tok\x80\xff";
  auto answer = send(*http, std::move(request));
  ASSERT_TRUE(answer.has_value()) << ipc_error_debug(answer.error());
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"ok":true})");

  const auto recorded = service_->requests();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& sent = recorded[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/things");
  EXPECT_EQ(sent.body.size(), std::size_t{2 << 20});
  EXPECT_EQ(sent.header("user-agent"), "UVY-desktop/2.0.1-beta+7");
  const std::string time = *sent.header("x-client-time");
  EXPECT_EQ(sent.own_headers(),
            (std::vector<std::string>{"x-first: 1", "x-second: ", "x-first: 2",
                                      "x-client-time: " + time, "x-uvy-app-version: 2.0.1-beta+7",
                                      "authorization: Bearer tok\x80\xff",
                                      "content-type: application/json"}));
}

TEST_F(SendApiRequest, EachRequestCarriesOnlyItsOwnMethodBodyAndHeaders) {
  // One after another on one client, so each reuses the handle of the one before.
  struct Case {
    HttpMethod method;
    std::optional<ApiBody> body;
    HttpHeaders headers;
    std::optional<std::string> bearer;
    const char* method_sent;
    std::vector<std::string> own;  // without the time headers, which change
  };
  const Case cases[] = {
      {HttpMethod::Post,
       ApiBody{R"({"a":1})", "application/json"},
       {{"x-one", "1"}},
       "t1",
       "POST",
       {"x-one: 1", "x-uvy-app-version: 1.4.0", "authorization: Bearer t1",
        "content-type: application/json"}},
      {HttpMethod::Get, std::nullopt, {}, std::nullopt, "GET", {"x-uvy-app-version: 1.4.0"}},
      {HttpMethod::Put,
       ApiBody{"plain", "text/plain"},
       {{"x-two", ""}},
       std::nullopt,
       "PUT",
       {"x-two: ", "x-uvy-app-version: 1.4.0", "content-type: text/plain"}},
      {HttpMethod::Delete,
       std::nullopt,
       {},
       "t2",
       "DELETE",
       {"x-uvy-app-version: 1.4.0", "authorization: Bearer t2"}},
      {HttpMethod::Post, std::nullopt, {}, std::nullopt, "POST", {"x-uvy-app-version: 1.4.0"}},
      {HttpMethod::Patch,
       ApiBody{"[]", "application/json"},
       {},
       std::nullopt,
       "PATCH",
       {"x-uvy-app-version: 1.4.0", "content-type: application/json"}},
      {HttpMethod::Get,
       ApiBody{"q", "text/plain"},
       {},
       std::nullopt,
       "GET",
       {"x-uvy-app-version: 1.4.0", "content-type: text/plain"}},
      {HttpMethod::Delete,
       std::nullopt,
       {{"x-three", "3"}},
       std::nullopt,
       "DELETE",
       {"x-three: 3", "x-uvy-app-version: 1.4.0"}},
      {HttpMethod::Get,
       std::nullopt,
       {{"x-a", "1"}, {"x-b", "2"}, {"x-c", "3"}, {"x-d", "4"}, {"x-e", "5"}, {"x-f", "6"}},
       "t3",
       "GET",
       {"x-a: 1", "x-b: 2", "x-c: 3", "x-d: 4", "x-e: 5", "x-f: 6", "x-uvy-app-version: 1.4.0",
        "authorization: Bearer t3"}},
      {HttpMethod::Get, std::nullopt, {}, std::nullopt, "GET", {"x-uvy-app-version: 1.4.0"}},
  };
  auto http = client();
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    service_->route(method, "/x",
                    [](const dev::RecordedRequest& r) { return Answer::text(200, r.body); });
  }
  for (const auto& c : cases) {
    ApiRequest request = get(*http, "/x");
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    request.bearer_token = c.bearer;
    auto answer = send(*http, std::move(request));
    ASSERT_TRUE(answer.has_value()) << c.method_sent << " " << ipc_error_debug(answer.error());
    const auto sent = service_->requests().back();
    const std::string body = c.body ? c.body->bytes : "";
    EXPECT_EQ(sent.method, c.method_sent);
    EXPECT_EQ(sent.body, body) << c.method_sent;
    EXPECT_EQ(answer->body, body) << c.method_sent;
    if (!c.body && c.method != HttpMethod::Post) {
      EXPECT_FALSE(sent.header("content-length").has_value()) << c.method_sent;
    }
    std::vector<std::string> own;
    for (auto& line : sent.own_headers()) {
      if (!line.starts_with("x-client-")) own.push_back(line);
    }
    EXPECT_EQ(own, c.own) << c.method_sent;
  }

  // A short time-out of one request does not stay for the next.
  service_->enqueue("GET", "/late", Answer::text(200, "late").delayed(300ms));
  service_->enqueue("GET", "/late", Answer::text(200, "late").delayed(300ms));
  ApiRequest hurried = get(*http, "/late");
  hurried.timeout_ms = 100;
  auto timed_out = send(*http, std::move(hurried));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, IpcErrorKind::Timeout);
  auto patient = send(*http, get(*http, "/late"));
  ASSERT_TRUE(patient.has_value()) << ipc_error_debug(patient.error());
  EXPECT_EQ(patient->body, "late");
}

TEST_F(SendApiRequest, VersionHeaderOnlyForAShortPlainVersion) {
  for (std::string version : {std::string(33, '1'), std::string("1.0 beta"), std::string("1/2")}) {
    auto http = client({.app_version = version});
    ASSERT_TRUE(send(*http, get(*http, "/v1/me")).has_value());
    const auto sent = service_->requests().back();
    EXPECT_FALSE(sent.header("x-uvy-app-version").has_value()) << version;
  }
  EXPECT_EQ(app_version_header_value(std::string(32, '9')), std::string(32, '9'));
  EXPECT_EQ(app_version_header_value(""), std::nullopt);
}

TEST_F(SendApiRequest, RoundTripIsMeasuredAtTheHeadOfBodylessRequests) {
  // Every clock reading is `step` ms after the one before: 7, and 500 around the POST.
  auto now = std::make_shared<std::atomic<std::int64_t>>(1000);
  auto step = std::make_shared<std::atomic<std::int64_t>>(7);
  auto http = client({.clock = [now, step] { return now->fetch_add(step->load()); }});

  ASSERT_TRUE(send(*http, get(*http, "/a")).has_value());  // send 1000, head 1007
  step->store(500);
  ASSERT_TRUE(send(*http, post(*http, "/b")).has_value());  // a body: not measured
  step->store(7);
  now->store(50000);
  ASSERT_TRUE(send(*http, get(*http, "/c")).has_value());  // send 50000, head 50007
  ASSERT_TRUE(send(*http, get(*http, "/d")).has_value());

  const auto sent = service_->requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header("x-client-time"), "1000");
  EXPECT_FALSE(sent[0].header("x-client-rtt-ms").has_value());
  EXPECT_EQ(sent[1].header("x-client-rtt-ms"), "7");
  EXPECT_EQ(sent[2].header("x-client-rtt-ms"), "7");
  EXPECT_EQ(sent[2].header("x-client-time"), "50000");
  EXPECT_EQ(sent[3].header("x-client-rtt-ms"), "7");
  EXPECT_EQ(http->last_round_trip_ms(), 7);
}

TEST_F(SendApiRequest, RoundTripIsHeadTimeMinusSendTimeOfTheSameRequest) {
  // Uneven readings: send, head; send, head; ...
  const std::int64_t readings[] = {1000, 1013, 5000, 5100, 9000, 9021, 12000};
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  auto http = client({.clock = [next, &readings] {
    return readings[std::min(next->fetch_add(1), std::size(readings) - 1)];
  }});
  ASSERT_TRUE(send(*http, get(*http, "/a")).has_value());
  ASSERT_TRUE(send(*http, get(*http, "/b")).has_value());
  ASSERT_TRUE(send(*http, get(*http, "/c")).has_value());
  const auto sent = service_->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].header("x-client-rtt-ms"), "13");
  EXPECT_EQ(sent[2].header("x-client-rtt-ms"), "100");
  EXPECT_EQ(http->last_round_trip_ms(), 21);
}

TEST_F(SendApiRequest, ClockBelowZeroIsSentAsZeroAndRoundTripNeverNegative) {
  auto readings = std::make_shared<std::atomic<int>>(0);
  // Send time -5, head time -20: a clock that stepped back gives a round trip of 0.
  auto http = client({.clock = [readings] { return readings->fetch_add(1) % 2 == 0 ? -5 : -20; }});
  ASSERT_TRUE(send(*http, get(*http, "/a")).has_value());
  ASSERT_TRUE(send(*http, get(*http, "/b")).has_value());
  const auto sent = service_->requests();
  EXPECT_EQ(sent[0].header("x-client-time"), "0");
  EXPECT_EQ(sent[1].header("x-client-rtt-ms"), "0");
}

TEST_F(SendApiRequest, BearerWithAControlByteIsRefusedBeforeSending) {
  auto http = client();
  for (const std::string& token :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    ApiRequest request = get(*http, "/v1/me");
    request.bearer_token = token;
    auto answer = send(*http, std::move(request));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), (IpcError{IpcErrorKind::SignedOut, "The session is unusable.",
                                        std::nullopt, std::nullopt}));
  }
  EXPECT_TRUE(service_->requests().empty());
  // A refused token is not a measured round trip.
  EXPECT_EQ(http->last_round_trip_ms(), -1);

  ApiRequest tab = get(*http, "/v1/me");
  tab.bearer_token = "a\tb";
  ASSERT_TRUE(send(*http, std::move(tab)).has_value());
  ASSERT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(service_->requests()[0].header("authorization"), "Bearer a\tb");
}

TEST_F(SendApiRequest, EveryStatusIsAnAnswer) {
  auto http = client();
  service_->enqueue("GET", "/x", Answer::error(401, "unauthorized", "Sign in."));
  service_->enqueue("GET", "/x", Answer::text(500, "boom"));
  service_->enqueue("GET", "/x", Answer::text(302, "").with_header("location", "/elsewhere"));
  service_->route("GET", "/elsewhere",
                  [](const dev::RecordedRequest&) { return Answer::text(200, "followed"); });
  const std::pair<std::uint16_t, std::string> expected[] = {
      {401, R"({"error":"unauthorized","message":"Sign in."})"}, {500, "boom"}, {302, ""}};
  for (const auto& [status, body] : expected) {
    auto answer = send(*http, get(*http, "/x"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, body);
  }
  // The redirect was not followed.
  EXPECT_TRUE(service_->requests("GET", "/elsewhere").empty());
}

TEST_F(SendApiRequest, KeepsOnlyThreeAnswerHeaders) {
  auto http = client();
  Answer answer = Answer::text(429, "slow down", "text/plain");
  answer.with_header("Retry-After", "30")
      .with_header("Set-Cookie", "session=1")
      .with_header("Location", "https://elsewhere.example/")
      .with_header("Content-Disposition", "attachment; filename=\"caf\xc3\xa9.txt\"")
      .with_header("retry-after", "60\tish")
      .with_header("X-Other", "1");
  service_->enqueue("GET", "/x", answer);
  auto got = send(*http, get(*http, "/x"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->headers, (HttpHeaders{{"content-type", "text/plain"},
                                       {"retry-after", "30"},
                                       {"retry-after", "60\tish"}}));
}

TEST_F(SendApiRequest, BodyOfExactlyTheCapIsAcceptedOneMoreIsTooLarge) {
  auto http = client();
  const IpcError too_large{IpcErrorKind::TooLarge, "The answer is too large.", std::nullopt,
                           std::nullopt};
  for (bool chunked : {false, true}) {
    Answer exact = Answer::filled(200, kCap, 'z');
    Answer over = Answer::filled(200, kCap + 1, 'z');
    if (chunked) {
      exact.chunked(1 << 20);
      over.chunked(1 << 20);
    }
    service_->enqueue("GET", "/big", exact);
    service_->enqueue("GET", "/big", over);
    auto accepted = send(*http, get(*http, "/big"));
    ASSERT_TRUE(accepted.has_value()) << chunked << " " << ipc_error_debug(accepted.error());
    EXPECT_EQ(accepted->body.size(), kCap);
    EXPECT_EQ(accepted->body.find_first_not_of('z'), std::string::npos);
    auto refused = send(*http, get(*http, "/big"));
    ASSERT_FALSE(refused.has_value()) << chunked;
    EXPECT_EQ(refused.error(), too_large);
  }
  // A refused body does not spoil the client.
  EXPECT_TRUE(send(*http, get(*http, "/after")).has_value());

  // A declared length over the cap fails at the head, not once the body has come.
  service_->enqueue("GET", "/held", Answer::filled(200, kCap + 1, 'z').paused(0, 5s));
  const auto start = std::chrono::steady_clock::now();
  auto held = send(*http, get(*http, "/held"));
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error(), too_large);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(SendApiRequest, TimeOutsDefaultByBodyAndAGivenOneAppliesToBoth) {
  auto http = client({.bodyless_timeout_ms = 150, .body_timeout_ms = 600});
  const IpcError timeout{IpcErrorKind::Timeout, "The api didn't answer in time.", std::nullopt,
                         std::nullopt};
  auto delayed = [](std::chrono::milliseconds delay) {
    return Answer::text(200, "late").delayed(delay);
  };

  service_->enqueue("GET", "/slow", delayed(350ms));
  const auto start = std::chrono::steady_clock::now();
  auto bodyless = send(*http, get(*http, "/slow"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(bodyless.has_value());
  EXPECT_EQ(bodyless.error(), timeout);
  EXPECT_GE(waited, 140ms);
  EXPECT_LT(waited, 340ms);

  service_->enqueue("POST", "/slow", delayed(350ms));
  auto with_body = send(*http, post(*http, "/slow"));
  ASSERT_TRUE(with_body.has_value()) << ipc_error_debug(with_body.error());

  for (bool has_body : {false, true}) {
    ApiRequest request = has_body ? post(*http, "/given") : get(*http, "/given");
    request.timeout_ms = 100;
    service_->enqueue(has_body ? "POST" : "GET", "/given", delayed(350ms));
    auto answer = send(*http, std::move(request));
    ASSERT_FALSE(answer.has_value()) << has_body;
    EXPECT_EQ(answer.error(), timeout);
  }
}

TEST_F(SendApiRequest, TimeOutCoversTheBodyAndCutBodiesAreNetworkFailures) {
  auto http = client();
  ApiRequest request = get(*http, "/stall");
  request.timeout_ms = 200;
  service_->enqueue("GET", "/stall", Answer::filled(200, 1000).paused(10, 2s));
  auto stalled = send(*http, std::move(request));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, IpcErrorKind::Timeout);

  service_->enqueue("GET", "/cut", Answer::filled(200, 1000).cut_after(10));
  auto cut = send(*http, get(*http, "/cut"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), (IpcError{IpcErrorKind::Network, "The api can't be reached.", std::nullopt,
                                   std::nullopt}));
}

TEST_F(SendApiRequest, UnsendableRequestsAreNetworkFailuresWithNothingSent) {
  auto http = client();
  ApiRequest bad_type = post(*http, "/x");
  bad_type.body->content_type = "application/json\r\nx-injected: 1";
  ApiRequest bad_header = get(*http, "/x");
  bad_header.headers = {{"x-a", "1\n2"}};
  ApiRequest bad_name = get(*http, "/x");
  bad_name.headers = {{"x a", "1"}};
  ApiRequest refused_port;
  refused_port.url = "http://127.0.0.1:1/";
  for (auto* request : {&bad_type, &bad_header, &bad_name, &refused_port}) {
    auto answer = send(*http, *request);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, IpcErrorKind::Network);
    EXPECT_EQ(answer.error().message, "The api can't be reached.");
  }
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(SendApiRequest, ConnectionsAreReused) {
  auto http = client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(*http, get(*http, "/x")).has_value());
  const auto sent = service_->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].connection, sent[2].connection);
}

TEST_F(SendApiRequest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  auto http = client();
  service_->route("GET", "/echo/*", [](const dev::RecordedRequest& r) {
    return Answer::text(200, r.path).delayed(r.path.ends_with("0") ? 50ms : 0ms);
  });
  auto all = [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<runtime::TaskHandle<std::expected<ApiAnswer, IpcError>>> tasks;
    for (int i = 0; i < 20; ++i) {
      tasks.push_back(
          runtime_.spawn(send_api_request(*http, get(*http, "/echo/" + std::to_string(i)))));
    }
    std::vector<std::string> bodies;
    for (auto& task : tasks) {
      auto result = co_await task.join();
      bodies.push_back(result && *result ? (*result)->body : "failed");
    }
    co_return bodies;
  };
  auto bodies = runtime_.block_on(all());
  ASSERT_TRUE(bodies.has_value());
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*bodies)[i], "/echo/" + std::to_string(i));
}

TEST_F(SendApiRequest, AbortingTheTaskGivesTheExchangeUp) {
  auto http = client();
  service_->enqueue("GET", "/hang", Answer::hang());
  auto task = runtime_.spawn(send_api_request(*http, get(*http, "/hang")));
  ASSERT_TRUE(service_->wait_for_requests(1, 2s));
  task.abort();
  EXPECT_FALSE(task.join_blocking().has_value());
  // The client goes on serving.
  EXPECT_TRUE(send(*http, get(*http, "/after")).has_value());
}

TEST(ServiceHttpBase, BaseAddressHasPathSlashAndPathsReplaceIt) {
  auto http = ServiceHttp::create({.base_url = "https://api.example.test/ignored?q=1#f"});
  ASSERT_TRUE(http.has_value());
  EXPECT_EQ((*http)->base_url(), "https://api.example.test/");
  EXPECT_EQ((*http)->join("/v1/auth/verify"), "https://api.example.test/v1/auth/verify");
  EXPECT_FALSE(ServiceHttp::create({.base_url = "not a url"}).has_value());
  EXPECT_FALSE(ServiceHttp::create({.base_url = "ftp://example.test/"}).has_value());
  // Built in, not read from the environment.
  const ServiceHttpOptions defaults;
  EXPECT_EQ(defaults.base_url, std::string(build::kServiceBaseUrl));
  EXPECT_EQ(defaults.bodyless_timeout_ms, 30000u);
  EXPECT_EQ(defaults.body_timeout_ms, 120000u);
  EXPECT_EQ(defaults.connect_timeout, 10000ms);
}

class ServiceTls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = dev::TestCa::create();
    ASSERT_TRUE(ca.has_value()) << ca.error();
    ca_.emplace(std::move(*ca));
    service_ = start_service({.tls = ca_->server_files()});
  }

  std::expected<ApiAnswer, IpcError> get(ServiceHttpOptions options, std::string url) {
    auto http = ServiceHttp::create(std::move(options));
    EXPECT_TRUE(http.has_value());
    ApiRequest request;
    request.url = std::move(url);
    return *runtime_.block_on(send_api_request(**http, std::move(request)));
  }

  runtime::Runtime runtime_;
  std::optional<dev::TestCa> ca_;
  std::unique_ptr<DevService> service_;
};

TEST_F(ServiceTls, UntrustedCertificateIsRefusedAndTheTestCaIsAccepted) {
  auto untrusted = get({.base_url = service_->base_url()}, service_->url("/v1/me"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind, IpcErrorKind::Network);
  EXPECT_TRUE(service_->requests().empty());

  auto trusted = get({.base_url = service_->base_url(), .extra_ca_file = ca_->ca_file()},
                     service_->url("/v1/me"));
  ASSERT_TRUE(trusted.has_value()) << ipc_error_debug(trusted.error());
  EXPECT_EQ(service_->requests().size(), 1u);
}

TEST_F(ServiceTls, CertificateForAnotherHostIsRefused) {
  auto ca = dev::TestCa::create({"other.example"});
  ASSERT_TRUE(ca.has_value());
  auto other = start_service({.tls = ca->server_files()});
  auto answer =
      get({.base_url = other->base_url(), .extra_ca_file = ca->ca_file()}, other->url("/v1/me"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, IpcErrorKind::Network);
}

TEST_F(ServiceTls, HttpsBaseRefusesPlainHttpUrls) {
  auto plain = start_service();
  auto answer = get({.base_url = service_->base_url(), .extra_ca_file = ca_->ca_file()},
                    plain->url("/v1/me"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, IpcErrorKind::Network);
  EXPECT_TRUE(plain->requests().empty());
}

TEST_F(ServiceTls, ConnectTimeOutIsATimeout) {
  // A peer that accepts and never answers the TLS handshake.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket held(io);
  acceptor.async_accept(held, [](boost::system::error_code) {});
  std::thread thread([&] { io.run(); });
  const std::string url =
      "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/v1/me";

  const auto start = std::chrono::steady_clock::now();
  auto answer = get({.base_url = url, .connect_timeout = 150ms}, url);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, IpcErrorKind::Timeout);
  EXPECT_LT(waited, 2s);
  io.stop();
  thread.join();
}

}  // namespace
}  // namespace uvy::host
