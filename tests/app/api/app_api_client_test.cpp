#include "app/api/app_api_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "core/time/time.hpp"
#include "host/net/service_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/test_ca.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using dev::Answer;

// Serves a fixed grant (or none) and counts what it is asked.
class FakeTokenSource final : public host::SessionTokenSource {
 public:
  explicit FakeTokenSource(std::optional<AccessGrant> grant) : grant_(std::move(grant)) {}

  boost::asio::awaitable<std::optional<AccessGrant>> fresh_access_token() override {
    ++fresh_calls;
    co_return grant_;
  }
  boost::asio::awaitable<bool> refresh_rejected_token(std::string) override {
    ++refresh_calls;
    co_return false;
  }

  std::atomic<int> fresh_calls = 0;
  std::atomic<int> refresh_calls = 0;

 private:
  std::optional<AccessGrant> grant_;
};

class AppApiSend : public ::testing::Test {
 protected:
  void SetUp() override {
    auto service = dev::DevService::start({.default_handlers = false});
    ASSERT_TRUE(service.has_value()) << service.error();
    service_ = std::move(*service);
  }

  std::shared_ptr<AppApiClient> client(AppApiClientOptions options = {}) {
    if (options.base_url == build::kServiceBaseUrl) options.base_url = service_->base_url();
    if (options.app_version.empty()) options.app_version = "3.1.0";
    if (!options.token_source) options.token_source = tokens_;
    auto made = AppApiClient::create(std::move(options));
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  std::expected<ApiReply, ApiSendError> send(const AppApiClient& c, HttpMethod method,
                                             std::string path,
                                             std::optional<std::string> body = std::nullopt,
                                             std::uint64_t timeout_ms = 5000,
                                             std::string token = "tok") {
    return *runtime_.block_on(
        api_send(c, method, std::move(path), std::move(token), std::move(body), timeout_ms));
  }

  runtime::Runtime runtime_;
  std::unique_ptr<dev::DevService> service_;
  std::shared_ptr<FakeTokenSource> tokens_ =
      std::make_shared<FakeTokenSource>(AccessGrant{"session-token", "user-1", 4});
};

TEST_F(AppApiSend, SendsHeadersInOrderOnThePathOfTheBase) {
  auto now = std::make_shared<std::atomic<std::int64_t>>(1700000000000);
  auto c = client({.base_url = service_->base_url(), .clock = [now] { return now->fetch_add(5); }});
  EXPECT_EQ(c->base_url(), service_->origin());
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/v1/a?x=1").has_value());
  ASSERT_TRUE(send(*c, HttpMethod::Post, "/v1/b", R"({"n":1})").has_value());

  const auto sent = service_->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1/a?x=1");
  EXPECT_EQ(sent[0].header("user-agent"), "UVY-desktop/3.1.0");
  EXPECT_EQ(sent[0].own_headers(),
            (std::vector<std::string>{"authorization: Bearer tok", "x-client-time: 1700000000000",
                                      "x-uvy-app-version: 3.1.0"}));
  // The first request was read whole at the second reading, 5 ms after it was sent.
  EXPECT_EQ(sent[1].own_headers(),
            (std::vector<std::string>{"authorization: Bearer tok", "x-client-time: 1700000000010",
                                      "x-client-rtt-ms: 5", "x-uvy-app-version: 3.1.0",
                                      "content-type: application/json"}));
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].body, R"({"n":1})");
}

TEST_F(AppApiSend, RoundTripOnlyFromBodylessRequestsAndNotThroughAPoisonedLock) {
  auto now = std::make_shared<std::atomic<std::int64_t>>(100);
  auto c = client({.clock = [now] { return now->fetch_add(3); }});
  ASSERT_TRUE(send(*c, HttpMethod::Put, "/v1/x", "{}").has_value());
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/v1/x").has_value());
  ASSERT_TRUE(send(*c, HttpMethod::Patch, "/v1/x", "{}").has_value());
  ASSERT_TRUE(send(*c, HttpMethod::Delete, "/v1/x").has_value());
  const auto sent = service_->requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_FALSE(sent[0].header("x-client-rtt-ms").has_value());
  EXPECT_FALSE(sent[1].header("x-client-rtt-ms").has_value());
  EXPECT_EQ(sent[2].header("x-client-rtt-ms"), "3");
  EXPECT_EQ(sent[3].header("x-client-rtt-ms"), "3");
  EXPECT_EQ(sent[3].method, "DELETE");

  c->last_round_trip().poison_for_test();
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/v1/x").has_value());
  EXPECT_FALSE(service_->requests().back().header("x-client-rtt-ms").has_value());
}

TEST_F(AppApiSend, RoundTripIsReceiptMinusSendOfTheSameBodylessRequest) {
  // Uneven readings, each request reads the clock twice: when sent and when read whole.
  const std::int64_t readings[] = {1000, 1013, 5000, 5100, 9000, 9021, 12000, 12500, 13000};
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  auto c = client({.clock = [next, &readings] {
    return readings[std::min(next->fetch_add(1), std::size(readings) - 1)];
  }});
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/a").has_value());         // 13
  ASSERT_TRUE(send(*c, HttpMethod::Post, "/b", "{}").has_value());  // a body: not measured
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/c").has_value());         // 21
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/d").has_value());
  const auto sent = service_->requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].header("x-client-rtt-ms"), "13");
  EXPECT_EQ(sent[2].header("x-client-rtt-ms"), "13");
  EXPECT_EQ(sent[3].header("x-client-rtt-ms"), "21");
}

// A path that does not start at the root could carry the bearer token to another host or port:
// the base "http://127.0.0.1:1" and "@127.0.0.1:<port>/v1/x" reach <port>.
TEST_F(AppApiSend, PathNotFromTheRootIsRefusedWithNothingSent) {
  auto c = client({.base_url = "http://127.0.0.1:1"});
  const std::string port = std::to_string(service_->port());
  for (const std::string& path :
       {"@127.0.0.1:" + port + "/v1/x", std::string("v1/x"), std::string(""), std::string("?x=1"),
        ".127.0.0.1:" + port + "/v1/x"}) {
    auto reply = send(*c, HttpMethod::Get, path);
    ASSERT_FALSE(reply.has_value()) << path;
    EXPECT_EQ(reply.error(), ApiSendError::NetworkError) << path;
  }
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(AppApiSend, UntrustedCertificateIsANetworkError) {
  auto ca = dev::TestCa::create();
  ASSERT_TRUE(ca.has_value()) << ca.error();
  auto tls = dev::DevService::start({.tls = ca->server_files(), .default_handlers = false});
  ASSERT_TRUE(tls.has_value()) << tls.error();
  auto c = client({.base_url = (*tls)->base_url()});
  EXPECT_EQ(send(*c, HttpMethod::Get, "/v1/me").error(), ApiSendError::NetworkError);
  EXPECT_TRUE((*tls)->requests().empty());
  auto trusted = client({.base_url = (*tls)->base_url(), .extra_ca_file = ca->ca_file()});
  EXPECT_TRUE(send(*trusted, HttpMethod::Get, "/v1/me").has_value());
}

TEST(ApiSendErrorText, ShowsTheLoopsTexts) {
  EXPECT_EQ(api_send_error_text(ApiSendError::NoToken), "signed out");
  EXPECT_EQ(api_send_error_text(ApiSendError::NetworkError), "network error");
  EXPECT_EQ(api_send_error_text(ApiSendError::TimedOut), "timed out");
}

TEST_F(AppApiSend, TimeOutBelowTwoBecomesOneMillisecond) {
  auto c = client();
  for (std::uint64_t timeout : {0, 1}) {
    service_->enqueue("GET", "/slow", Answer::text(200, "late").delayed(300ms));
    const auto start = std::chrono::steady_clock::now();
    auto reply = send(*c, HttpMethod::Get, "/slow", std::nullopt, timeout);
    ASSERT_FALSE(reply.has_value()) << timeout;
    EXPECT_EQ(reply.error(), ApiSendError::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 280ms);
  }
  service_->enqueue("GET", "/slow", Answer::filled(200, 1000).paused(10, 1s));
  auto stalled = send(*c, HttpMethod::Get, "/slow", std::nullopt, 150);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(), ApiSendError::TimedOut);
}

TEST_F(AppApiSend, FailuresOtherThanTimeOutsAreNetworkErrors) {
  auto c = client();
  service_->enqueue("GET", "/cut", Answer::filled(200, 1000).cut_after(10));
  EXPECT_EQ(send(*c, HttpMethod::Get, "/cut").error(), ApiSendError::NetworkError);
  EXPECT_EQ(send(*c, HttpMethod::Get, "/bad path\n").error(), ApiSendError::NetworkError);
  auto refused = client({.base_url = "http://127.0.0.1:1"});
  EXPECT_EQ(send(*refused, HttpMethod::Get, "/v1/me").error(), ApiSendError::NetworkError);
}

// As the service client: an answer past 32 MiB is refused rather than held (a 2 GiB answer would
// take the program's memory with it).
TEST_F(AppApiSend, AnswerBodyPastTheCapIsANetworkError) {
  auto c = client();
  constexpr std::uint64_t kCap = host::kMaxAnswerBodyBytes;
  for (bool chunked : {false, true}) {
    Answer exact = Answer::filled(200, kCap, 'z');
    Answer over = Answer::filled(200, kCap + 1, 'z');
    if (chunked) {
      exact.chunked(1 << 20);
      over.chunked(1 << 20);
    }
    service_->enqueue("GET", "/big", exact);
    service_->enqueue("GET", "/big", over);
    auto accepted = send(*c, HttpMethod::Get, "/big", std::nullopt, 20000);
    ASSERT_TRUE(accepted.has_value()) << chunked;
    EXPECT_EQ(accepted->body.size(), kCap);
    auto refused = send(*c, HttpMethod::Get, "/big", std::nullopt, 20000);
    ASSERT_FALSE(refused.has_value()) << chunked;
    EXPECT_EQ(refused.error(), ApiSendError::NetworkError);
  }
  // A declared length over the cap fails at the head, not once the body has come.
  service_->enqueue("GET", "/held", Answer::filled(200, kCap + 1, 'z').paused(0, 5s));
  const auto start = std::chrono::steady_clock::now();
  auto held = send(*c, HttpMethod::Get, "/held", std::nullopt, 20000);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error(), ApiSendError::NetworkError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(AppApiSend, ConnectTimeOutIsTimedOut) {
  EXPECT_EQ(AppApiClientOptions{}.connect_timeout, 15000ms);
  // A peer that accepts and never answers the TLS handshake.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket held(io);
  acceptor.async_accept(held, [](boost::system::error_code) {});
  std::thread thread([&] { io.run(); });
  auto c =
      client({.base_url = "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
              .connect_timeout = 150ms});
  const auto start = std::chrono::steady_clock::now();
  auto reply = send(*c, HttpMethod::Get, "/v1/me", std::nullopt, 5000);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), ApiSendError::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  io.stop();
  thread.join();
}

TEST_F(AppApiSend, TokenThatCannotBeAHeaderIsLeftOut) {
  auto c = client();
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/x", std::nullopt, 5000, "a\nb").has_value());
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/x", std::nullopt, 5000, "a\tb\x80").has_value());
  const auto sent = service_->requests();
  EXPECT_FALSE(sent[0].header("authorization").has_value());
  EXPECT_EQ(sent[1].header("authorization"), "Bearer a\tb\x80");
}

TEST_F(AppApiSend, SendTimeBeyondFifteenDigitsIsLeftOut) {
  auto c = client({.clock = [] { return std::int64_t{1000000000000000}; }});
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/x").has_value());
  ASSERT_TRUE(send(*c, HttpMethod::Get, "/x").has_value());
  const auto sent = service_->requests();
  EXPECT_FALSE(sent[0].header("x-client-time").has_value());
  EXPECT_EQ(sent[1].header("x-client-rtt-ms"), "0");
}

TEST_F(AppApiSend, ReplyCarriesStatusBodyServerTimeAndReceiptTime) {
  auto c = client({.clock = [] { return std::int64_t{42}; }});
  service_->enqueue("GET", "/x",
                    Answer::error(401, "unauthorized", "Sign in.")
                        .with_header("Date", "Tue, 15 Nov 1994 08:12:31 GMT"));
  Answer odd_date = Answer::text(200, "ok").with_header("date", "Tue, 15 Nov 1994 08:12:31 UTC");
  odd_date.add_date = false;
  service_->enqueue("GET", "/x", odd_date);

  auto first = send(*c, HttpMethod::Get, "/x");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 401);
  EXPECT_EQ(first->body, R"({"error":"unauthorized","message":"Sign in."})");
  EXPECT_EQ(first->server_time, *parse_rfc3339_ms("1994-11-15T08:12:31Z"));
  EXPECT_EQ(first->received_at, 42);
  auto second = send(*c, HttpMethod::Get, "/x");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->server_time, std::nullopt);
  // The 401 was not repeated.
  EXPECT_EQ(service_->requests().size(), 2u);
}

TEST_F(AppApiSend, WithSessionUsesTheGrantOrSendsNothing) {
  auto c = client();
  auto reply =
      *runtime_.block_on(api_send_with_session(*c, HttpMethod::Get, "/v1/me", std::nullopt, 5000));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->grant, (AccessGrant{"session-token", "user-1", 4}));
  EXPECT_EQ(service_->requests().at(0).header("authorization"), "Bearer session-token");

  auto none = std::make_shared<FakeTokenSource>(std::nullopt);
  auto signed_out = client({.token_source = none});
  auto refused = *runtime_.block_on(
      api_send_with_session(*signed_out, HttpMethod::Post, "/v1/events", "[]", 5000));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ApiSendError::NoToken);
  EXPECT_EQ(none->fresh_calls, 1);
  EXPECT_EQ(none->refresh_calls, 0);
  EXPECT_EQ(service_->requests().size(), 1u);
}

}  // namespace
}  // namespace uvy::app
