#include "host/live/live_socket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json/writer.hpp"
#include "host/net/tls_library.hpp"
#include "platform/runtime/runtime.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/test_ca.hpp"

namespace uvy::host {
namespace {

using namespace std::chrono_literals;
namespace ws = dev::ws;

constexpr std::uint64_t kGeneration = 7;

// Events as short texts, so a test compares whole sequences.
std::string text(const LiveEvent& event) {
  EXPECT_EQ(live_event_generation(event), kGeneration);
  if (std::holds_alternative<live_event::SocketOpened>(event)) return "opened";
  if (auto* m = std::get_if<live_event::Message>(&event))
    return "message " + json::to_text(m->object);
  if (auto* c = std::get_if<live_event::Closed>(&event)) return "closed " + std::to_string(c->code);
  return "unexpected";
}

// One socket task on the runtime, with the supervisor's side of its channel and close signal.
struct SocketRun {
  runtime::Receiver<LiveEvent> events;
  std::optional<runtime::OneshotSender<std::monostate>> close;
  runtime::TaskHandle<void> task;

  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto event = events.try_receive()) out.push_back(text(*event));
    return out;
  }

  // Waits until `count` events have come (or two seconds passed) and returns all taken so far.
  std::vector<std::string> wait_events(std::size_t count) {
    std::vector<std::string> out;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
      if (auto event = events.try_receive()) {
        out.push_back(text(*event));
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    return out;
  }

  bool wait_finished(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!task.is_finished()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

class LiveSocket : public ::testing::Test {
 protected:
  void SetUp() override { start_service({}); }

  void start_service(dev::DevServiceOptions options) {
    auto started = dev::DevService::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    service = std::move(*started);
  }

  std::string ws_url() const {
    const char* scheme = service->tls() ? "wss" : "ws";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(service->port()) +
           "/v1/live?token=secret";
  }

  SocketRun start(std::string url, std::shared_ptr<boost::asio::ssl::context> tls = nullptr,
                  LiveSocketTimeouts timeouts = {}) {
    auto [sender, receiver] = runtime::channel<LiveEvent>();
    auto [close_sender, close_receiver] = runtime::oneshot<std::monostate>();
    auto task = rt.spawn(live_socket_task(std::move(url), std::move(sender), std::move(tls),
                                          std::move(close_receiver), kGeneration, timeouts));
    return SocketRun{std::move(receiver), std::move(close_sender), std::move(task)};
  }

  // Runs one scripted socket to its end.
  std::vector<std::string> run_script(dev::WsScript script) {
    service->enqueue_socket("/v1/live", std::move(script));
    SocketRun run = start(ws_url());
    EXPECT_TRUE(run.wait_finished(3s));
    return run.drain();
  }

  runtime::Runtime rt;
  std::unique_ptr<dev::DevService> service;
};

std::string hello() { return dev::hello_message(); }

TEST_F(LiveSocket, HelloThenPeerCloseReportsOpeningMessageAndCode) {
  auto events = run_script(dev::WsScript::accept({ws::Text{hello()}, ws::Close{4001, "bye"}}));
  EXPECT_EQ(events,
            (std::vector<std::string>{"opened", R"(message {"type":"hello"})", "closed 4001"}));
  auto requests = service->requests("GET", "/v1/live");
  ASSERT_EQ(requests.size(), 1u);
  // The token travels in the URL only.
  EXPECT_FALSE(requests[0].header("authorization").has_value());
  EXPECT_EQ(requests[0].query_param("token"), "secret");
}

TEST_F(LiveSocket, FilterDropsWhatIsNotALiveMessageAndIgnoresBinary) {
  const std::string nudge = dev::nudge_message("n1", "T", "B", {{"a", "Open", true}});
  auto events = run_script(dev::WsScript::accept({
      ws::Text{R"({"type":"Hello"})"},
      ws::Text{"not json"},
      ws::Text{R"(["hello"])"},
      ws::Binary{hello()},
      ws::Text{nudge, 7},  // fragmented
      ws::Text{R"({"type":"hello"} x)"},
      ws::Close{1000, ""},
  }));
  EXPECT_EQ(events, (std::vector<std::string>{"opened", "message " + nudge, "closed 1000"}));
}

TEST_F(LiveSocket, CloseCodesAsReported) {
  struct Row {
    std::optional<std::uint16_t> code;
    std::string reason;
    std::string expected;
  };
  const Row rows[] = {
      {1000, "", "closed 1000"},
      {1003, "", "closed 1003"},
      {1012, "x", "closed 1012"},
      {1013, "", "closed 1013"},
      {3000, "", "closed 3000"},
      {4001, "", "closed 4001"},
      {4999, "", "closed 4999"},
      {999, "", "closed 1002"},
      {1004, "", "closed 1002"},
      {1005, "", "closed 1002"},
      {1006, "", "closed 1002"},
      {1014, "", "closed 1002"},
      {1016, "", "closed 1002"},
      {2500, "", "closed 1002"},
      {2999, "", "closed 1002"},
      {5000, "", "closed 1002"},
      {65535, "", "closed 1002"},
      {0, "", "closed 1002"},
      {std::nullopt, "", "closed 1005"},
      {4000, "\xff\xfe", "closed 1006"},  // a reason that is not UTF-8
  };
  for (const Row& row : rows) {
    auto events = run_script(dev::WsScript::accept({ws::Close{row.code, row.reason}}));
    EXPECT_EQ(events, (std::vector<std::string>{"opened", row.expected}))
        << (row.code ? std::to_string(*row.code) : "none");
  }
}

TEST_F(LiveSocket, OversizeAndInvalidFramesEndTheConnection) {
  const std::string pad = R"({"type":"hello","pad":")";
  auto sized = [&](std::size_t size) {
    return pad + std::string(size - pad.size() - 2, 'a') + "\"}";
  };
  const std::string at_limit = sized(kLiveMessageLimit);
  const std::string over_limit = sized(kLiveMessageLimit + 1);
  struct Row {
    std::string name;
    std::vector<dev::WsStep> steps;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> failed{"opened", "closed 1006"};
  const Row rows[] = {
      {"a message of exactly the limit, then a drop",
       {ws::Text{at_limit}, ws::Drop{}},
       {"opened", "message " + at_limit, "closed 1006"}},
      {"one byte over the limit", {ws::Text{over_limit}}, failed},
      {"over the limit in fragments", {ws::Text{over_limit, 1000}}, failed},
      {"binary over the limit", {ws::Binary{std::string(kLiveMessageLimit + 1, 'b')}}, failed},
      {"text that is not UTF-8", {ws::Raw{dev::frame_bytes(0x81, "\xff\xfe")}}, failed},
      {"a reserved opcode", {ws::Raw{dev::frame_bytes(0x83, "x")}}, failed},
      {"a close frame with one byte of payload", {ws::Raw{dev::frame_bytes(0x88, "x")}}, failed},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(run_script(dev::WsScript::accept(row.steps)), row.expected) << row.name;
  }
}

// Against a peer that keeps TCP open after its close frame, the task used to live on until the
// peer ended the connection. It now answers, drops the connection and ends at once.
TEST_F(LiveSocket, CloseFrameEndsTheTaskWhileThePeerKeepsTcpOpen) {
  struct Row {
    std::string name;
    std::string frame;
    std::string expected;
    std::optional<std::uint16_t> answer;  // our close frame's code, when checked
  };
  const Row rows[] = {
      {"4001", dev::close_frame_bytes(4001), "closed 4001", 4001},
      {"no payload", dev::close_frame_bytes(std::nullopt), "closed 1005", std::nullopt},
      {"5000", dev::close_frame_bytes(5000), "closed 1002", 1002},
      {"65535", dev::close_frame_bytes(65535), "closed 1002", 1002},
      {"2500", dev::close_frame_bytes(2500), "closed 1002", 1002},
      {"one byte of payload", dev::frame_bytes(0x88, "x"), "closed 1006", std::nullopt},
      {"a reason that is not UTF-8", dev::close_frame_bytes(4000, "\xff\xfe"), "closed 1006",
       std::nullopt},
  };
  for (const Row& row : rows) {
    service->enqueue_socket("/v1/live",
                            dev::WsScript::accept({ws::Raw{row.frame}, ws::Pause{3000ms}}));
    const auto started = std::chrono::steady_clock::now();
    SocketRun run = start(ws_url());
    ASSERT_TRUE(run.wait_finished(2500ms)) << row.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms) << row.name;
    EXPECT_EQ(run.drain(), (std::vector<std::string>{"opened", row.expected})) << row.name;
    if (row.answer) {
      auto peer = service->wait_for_socket(service->requests("GET", "/v1/live").size() - 1, 1s);
      ASSERT_TRUE(peer) << row.name;
      for (int i = 0; i < 200 && !peer->client_close_code(); ++i) std::this_thread::sleep_for(5ms);
      EXPECT_EQ(peer->client_close_code(), row.answer) << row.name;
    }
  }
}

TEST_F(LiveSocket, PingIsAnsweredAndNotReported) {
  auto events = run_script(dev::WsScript::accept(
      {ws::Raw{dev::frame_bytes(0x89, "are you there")}, ws::Text{hello()}, ws::Close{1000, ""}}));
  EXPECT_EQ(events,
            (std::vector<std::string>{"opened", R"(message {"type":"hello"})", "closed 1000"}));
}

// Asio's resolver cannot be cancelled once getaddrinfo runs; the connect limit and the close
// signal hold all the same.
TEST_F(LiveSocket, HangingNameLookupKeepsTheConnectLimitAndTheCloseSignal) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  const LiveSocketTimeouts held{
      .connect = 300ms, .close = 1000ms, .before_lookup = [gate] { gate.wait(); }};

  const auto started = std::chrono::steady_clock::now();
  SocketRun timed_out = start(ws_url(), nullptr, held);
  ASSERT_TRUE(timed_out.wait_finished(2s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(timed_out.drain(), std::vector<std::string>{"closed 1006"});

  LiveSocketTimeouts long_limit = held;
  long_limit.connect = 20000ms;
  SocketRun signalled = start(ws_url(), nullptr, long_limit);
  std::this_thread::sleep_for(50ms);
  signalled.close->send(std::monostate{});
  EXPECT_TRUE(signalled.wait_finished(500ms));
  EXPECT_TRUE(signalled.drain().empty());

  // The late answers find nobody waiting.
  release.set_value();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(service->requests("GET", "/v1/live").empty());
}

TEST(LiveKeepAlive, IdleSixtySecondsThenThreeProbesTenSecondsApart) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(set_live_keep_alive(fd));
  auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &size), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
  ::close(fd);
}

// The socket the task opened, found among this process's descriptors by its peer's port.
TEST_F(LiveSocket, TheOpenSocketProbesAnIdleConnection) {
  service->enqueue_socket("/v1/live", dev::WsScript::accept({ws::Text{hello()}}));
  SocketRun run = start(ws_url());
  ASSERT_EQ(run.wait_events(2).size(), 2u);
  int found = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != service->port()) continue;
    ++found;
    auto option = [fd](int level, int name) {
      int value = -1;
      socklen_t size = sizeof value;
      EXPECT_EQ(getsockopt(fd, level, name, &value, &size), 0);
      return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
  }
  EXPECT_EQ(found, 1);
  run.close->send(std::monostate{});
  EXPECT_TRUE(run.wait_finished(2s));
}

TEST_F(LiveSocket, FailedConnectsReportOnly1006) {
  // A refused upgrade.
  EXPECT_EQ(run_script(dev::WsScript::refuse(dev::Answer::error(401, "unauthorized", "No."))),
            std::vector<std::string>{"closed 1006"});

  // Nothing listening.
  const std::uint16_t port = service->port();
  service.reset();
  SocketRun refused = start("ws://127.0.0.1:" + std::to_string(port) + "/v1/live?token=t");
  ASSERT_TRUE(refused.wait_finished(3s));
  EXPECT_EQ(refused.drain(), std::vector<std::string>{"closed 1006"});

  // Not a WebSocket URL at all.
  SocketRun bad = start("http://127.0.0.1/v1/live");
  ASSERT_TRUE(bad.wait_finished(3s));
  EXPECT_EQ(bad.drain(), std::vector<std::string>{"closed 1006"});
}

TEST_F(LiveSocket, HandshakeNeverAnsweredTimesOutAtTheConnectDeadline) {
  service->enqueue_socket("/v1/live", dev::WsScript::never_handshake());
  const auto started = std::chrono::steady_clock::now();
  SocketRun run = start(ws_url(), nullptr, {.connect = 300ms, .close = 1000ms});
  ASSERT_TRUE(run.wait_finished(3s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(run.drain(), std::vector<std::string>{"closed 1006"});
}

TEST_F(LiveSocket, CloseSignalWhileConnectingEndsSilently) {
  for (bool drop_sender : {false, true}) {
    service->enqueue_socket("/v1/live", dev::WsScript::never_handshake());
    SocketRun run = start(ws_url());
    ASSERT_TRUE(service->wait_for_requests("GET", "/v1/live", 1, 2s));
    if (drop_sender) {
      run.close.reset();
    } else {
      run.close->send(std::monostate{});
    }
    EXPECT_TRUE(run.wait_finished(1s)) << drop_sender;
    EXPECT_TRUE(run.drain().empty()) << drop_sender;
    service->clear_requests();
  }
}

TEST_F(LiveSocket, CloseSignalWhileOpenSendsACloseFrameWithoutStatus) {
  for (bool drop_sender : {false, true}) {
    service->enqueue_socket("/v1/live", dev::WsScript::accept({ws::Text{hello()}}));
    SocketRun run = start(ws_url());
    EXPECT_EQ(run.wait_events(2).size(), 2u);
    auto peer = service->wait_for_socket(drop_sender ? 1 : 0, 2s);
    ASSERT_TRUE(peer);
    const auto signalled = std::chrono::steady_clock::now();
    if (drop_sender) {
      run.close.reset();
    } else {
      run.close->send(std::monostate{});
    }
    ASSERT_TRUE(run.wait_finished(1500ms)) << drop_sender;
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1200ms);
    EXPECT_TRUE(peer->wait_ended(2s));
    EXPECT_EQ(peer->client_close_code(), 1005);
    // The closing frame reaches the peer, which answers it; nothing is reported after the signal.
    EXPECT_TRUE(run.drain().empty()) << drop_sender;
  }
}

TEST_F(LiveSocket, ClosedEventChannelLeavesTheSocketRunning) {
  service->enqueue_socket("/v1/live", dev::WsScript::accept({ws::Text{hello()}}));
  SocketRun run = start(ws_url());
  auto peer = service->wait_for_socket(0, 2s);
  ASSERT_TRUE(peer);
  run.events = runtime::Receiver<LiveEvent>();  // the supervisor is gone
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(run.task.is_finished());
  peer->close(1000);
  EXPECT_TRUE(run.wait_finished(2s));
}

class LiveSocketTls : public LiveSocket {
 protected:
  void SetUp() override {}

  void start_tls(const std::vector<std::string>& names) {
    auto ca = dev::TestCa::create(names);
    ASSERT_TRUE(ca.has_value()) << ca.error();
    ca_.emplace(std::move(*ca));
    dev::DevServiceOptions options;
    options.tls = ca_->server_files();
    start_service(std::move(options));
  }

  std::shared_ptr<boost::asio::ssl::context> trusting_test_ca() {
    auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    ctx->load_verify_file(ca_->ca_file().string());
    return ctx;
  }

  std::string url_for(const std::string& host) const {
    return "wss://" + host + ":" + std::to_string(service->port()) + "/v1/live?token=secret";
  }

  std::vector<std::string> run_tls(const std::string& host,
                                   std::shared_ptr<boost::asio::ssl::context> tls) {
    service->enqueue_socket("/v1/live",
                            dev::WsScript::accept({ws::Text{hello()}, ws::Close{1000, ""}}));
    SocketRun run = start(url_for(host), std::move(tls));
    EXPECT_TRUE(run.wait_finished(3s));
    return run.drain();
  }

  std::optional<dev::TestCa> ca_;
};

TEST_F(LiveSocketTls, VerifiedConnectionWithTheGivenTrust) {
  start_tls({"localhost", "127.0.0.1"});
  const std::vector<std::string> ok{"opened", R"(message {"type":"hello"})", "closed 1000"};
  EXPECT_EQ(run_tls("localhost", trusting_test_ca()), ok);
  EXPECT_EQ(run_tls("127.0.0.1", trusting_test_ca()), ok);
}

// In the program the HTTP client sets OpenSSL up first, without its error texts.
TEST_F(LiveSocketTls, VerifiedAfterTheHttpClientsSetUp) {
  init_tls_library();
  start_tls({"localhost"});
  const std::vector<std::string> ok{"opened", R"(message {"type":"hello"})", "closed 1000"};
  EXPECT_EQ(run_tls("localhost", trusting_test_ca()), ok);
  EXPECT_EQ(run_tls("localhost", nullptr), std::vector<std::string>{"closed 1006"});
}

TEST_F(LiveSocketTls, UntrustedOrMisnamedCertificateIsRefused) {
  start_tls({"localhost"});
  // The system's roots do not know the test CA.
  EXPECT_EQ(run_tls("localhost", nullptr), std::vector<std::string>{"closed 1006"});
  // The certificate names localhost only.
  EXPECT_EQ(run_tls("127.0.0.1", trusting_test_ca()), std::vector<std::string>{"closed 1006"});
  // A configuration that would verify nothing is verified all the same.
  auto lax = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  lax->set_verify_mode(boost::asio::ssl::verify_none);
  EXPECT_EQ(run_tls("localhost", lax), std::vector<std::string>{"closed 1006"});
}

}  // namespace
}  // namespace uvy::host
