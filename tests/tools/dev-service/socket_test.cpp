#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>

#include "tests/tools/dev-service/clients.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/test_ca.hpp"

namespace uvy::dev {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

// Runs a client coroutine to its end on the test's thread, failing instead of hanging.
template <class T>
T run_client(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run_for(10s);
  if (future.wait_for(0s) != std::future_status::ready) throw std::runtime_error("client hung");
  return future.get();
}

asio::awaitable<tcp::socket> connect(std::uint16_t port) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  co_return socket;
}

struct Session {
  unsigned status = 0;  // of the handshake's answer
  std::string error;    // of the handshake, or of a read other than the close
  std::vector<WsMessage> messages;
  std::optional<std::uint16_t> close_code;
};

// Reads messages until the server closes, or until `count` have arrived.
template <class Stream>
asio::awaitable<void> read_messages(websocket::stream<Stream>& ws, Session& out,
                                    std::size_t count = SIZE_MAX) {
  while (out.messages.size() < count) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, kUse);
    if (ec == websocket::error::closed) {
      out.close_code = ws.reason().code;
      co_return;
    }
    if (ec) {
      out.error = ec.message();
      co_return;
    }
    out.messages.push_back({ws.got_text(), beast::buffers_to_string(buffer.data())});
  }
}

asio::awaitable<Session> read_until_closed(std::uint16_t port, std::string target) {
  websocket::stream<tcp::socket> ws(co_await connect(port));
  websocket::response_type answer;
  Session out;
  auto [ec] = co_await ws.async_handshake(answer, "127.0.0.1", target, kUse);
  out.status = answer.result_int();
  if (ec) {
    out.error = ec.message();
    co_return out;
  }
  co_await read_messages(ws, out);
  co_return out;
}

std::unique_ptr<DevService> service(bool default_handlers = true) {
  auto started = DevService::start({.default_handlers = default_handlers});
  EXPECT_TRUE(started.has_value()) << started.error();
  return std::move(*started);
}

std::string live_target(DevService& service) {
  return "/v1/live?token=" + service.auth().sign_in("a@b.c").access_token;
}

TEST(DevServiceSocket, LiveSocketSaysHelloToAValidTokenAndRefusesOthers) {
  auto svc = service();
  const std::string target = live_target(*svc);
  const Session live = run_client([&]() -> asio::awaitable<Session> {
    websocket::stream<tcp::socket> ws(co_await connect(svc->port()));
    Session out;
    co_await ws.async_handshake("127.0.0.1", target, asio::use_awaitable);
    co_await read_messages(ws, out, 1);
    co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
    co_return out;
  }());
  EXPECT_EQ(live.messages, (std::vector<WsMessage>{{true, R"({"type":"hello"})"}}));
  const auto peer = svc->wait_for_socket(0, 1s);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->request().target, target);
  EXPECT_EQ(peer->request().header("authorization"), std::nullopt);
  EXPECT_TRUE(peer->wait_ended(1s));
  EXPECT_EQ(peer->client_close_code(), 1000);

  for (const std::string bad : {"/v1/live?token=wrong", "/v1/live"}) {
    const Session refused = run_client(read_until_closed(svc->port(), bad));
    EXPECT_EQ(refused.status, 401) << bad;
    EXPECT_FALSE(refused.error.empty()) << bad;
  }
  EXPECT_EQ(svc->requests("GET", "/v1/live").size(), 3u);
  EXPECT_EQ(svc->sockets().size(), 1u);
}

TEST(DevServiceSocket, ScriptedStepsReachTheClientInOrder) {
  auto svc = service(false);
  svc->enqueue_socket("/v1/live", WsScript::accept({
                                      ws::Text{hello_message()},
                                      ws::Binary{std::string("\x01\x00\x02", 3)},
                                      ws::Pause{50ms},
                                      ws::Text{"abcdefgh", 3},
                                      ws::Close{4001, "token expired"},
                                  }));
  const Session s = run_client(read_until_closed(svc->port(), "/v1/live?token=t"));
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.messages, (std::vector<WsMessage>{{true, hello_message()},
                                                {false, std::string("\x01\x00\x02", 3)},
                                                {true, "abcdefgh"}}));
  EXPECT_EQ(s.close_code, 4001);
  const auto peer = svc->wait_for_socket(0, 1s);
  ASSERT_NE(peer, nullptr);
  EXPECT_TRUE(peer->wait_ended(2s));
  // A queued script is used once; the path has no route after it.
  const Session next = run_client(read_until_closed(svc->port(), "/v1/live?token=t"));
  EXPECT_EQ(next.status, 404);
}

TEST(DevServiceSocket, PushedStepsAndClientMessagesWhileOpen) {
  auto svc = service();
  const std::string target = live_target(*svc);
  const Session s = run_client([&]() -> asio::awaitable<Session> {
    websocket::stream<tcp::socket> ws(co_await connect(svc->port()));
    Session out;
    co_await ws.async_handshake("127.0.0.1", target, asio::use_awaitable);
    co_await read_messages(ws, out, 1);
    ws.text(true);
    co_await ws.async_write(asio::buffer(std::string_view("one")), asio::use_awaitable);
    ws.binary(true);
    co_await ws.async_write(asio::buffer(std::string_view("two")), asio::use_awaitable);
    const auto peer = svc->wait_for_socket(0, 1s);
    if (!peer) co_return out;
    peer->send_text(account_changed_message("settings"));
    peer->close(1012, "restart");
    co_await read_messages(ws, out);
    co_return out;
  }());
  EXPECT_EQ(s.messages, (std::vector<WsMessage>{{true, hello_message()},
                                                {true, account_changed_message("settings")}}));
  EXPECT_EQ(s.close_code, 1012);
  const auto peer = svc->wait_for_socket(0, 1s);
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->wait_for_messages(2, 1s));
  EXPECT_EQ(peer->received(), (std::vector<WsMessage>{{true, "one"}, {false, "two"}}));
  EXPECT_TRUE(peer->wait_ended(2s));
  // Steps for a socket that has ended go nowhere.
  peer->send_text("late");
}

TEST(DevServiceSocket, WritesExactFramesOnTheWire) {
  auto svc = service(false);
  const std::string handshake =
      "GET /v1/live?token=t HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "\r\n";
  const std::string big(65537, 'x');
  struct Case {
    const char* what;
    WsStep step;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty close", ws::Close{}, std::string("\x88\x00", 2)},
      {"close code not allowed in a frame", ws::Close{1006}, "\x88\x02\x03\xee"},
      {"close code and reason", ws::Close{4001, "x"}, "\x88\x03\x0f\xa1x"},
      {"oversize single frame", ws::Text{big},
       std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x01", 10) + big},
      {"fragments", ws::Text{"abcdef", 4},
       "\x01\x04"
       "abcd\x80\x02"
       "ef"},
      {"binary", ws::Binary{"ab"},
       "\x82\x02"
       "ab"},
      {"reserved bit", ws::Raw{frame_bytes(0xC1, "x")}, "\xc1\x01x"},
      {"garbage", ws::Raw{std::string("\xff\x00zz", 4)}, std::string("\xff\x00zz", 4)},
  };
  for (const auto& c : cases) {
    svc->enqueue_socket("/v1/live", WsScript::accept({c.step, ws::Drop{}}));
    const std::string raw = testing::raw_exchange(svc->port(), handshake);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << c.what;
    EXPECT_EQ(testing::after_head(raw), c.bytes) << c.what;
  }
}

TEST(DevServiceSocket, RefusesOrNeverFinishesTheHandshakeWhenScripted) {
  auto svc = service(false);
  svc->enqueue_socket("/v1/live",
                      WsScript::refuse(Answer::error(403, "forbidden", "No.").delayed(50ms)));
  const Session refused = run_client(read_until_closed(svc->port(), "/v1/live?token=t"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.error.empty());

  svc->enqueue_socket("/v1/live", WsScript::never_handshake());
  const std::string raw = testing::raw_exchange(svc->port(),
                                                "GET /v1/live?token=t HTTP/1.1\r\n"
                                                "Host: 127.0.0.1\r\n"
                                                "Upgrade: websocket\r\n"
                                                "Connection: Upgrade\r\n"
                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                "Sec-WebSocket-Version: 13\r\n"
                                                "\r\n",
                                                300ms);
  EXPECT_EQ(raw, "");
  EXPECT_EQ(svc->requests("GET", "/v1/live").size(), 2u);
  EXPECT_TRUE(svc->sockets().empty());
}

asio::awaitable<Session> read_over_tls(std::uint16_t port, std::string target,
                                       std::filesystem::path ca_file) {
  ssl::context context(ssl::context::tls_client);
  context.set_verify_mode(ssl::verify_peer);
  context.load_verify_file(ca_file.string());
  websocket::stream<ssl::stream<tcp::socket>> ws(co_await connect(port), context);
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
  ws.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
  Session out;
  if (auto [ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, kUse); ec) {
    out.error = ec.message();
    co_return out;
  }
  co_await ws.async_handshake("localhost", target, asio::use_awaitable);
  co_await read_messages(ws, out, 1);
  co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
  co_return out;
}

TEST(DevServiceSocketTls, WssWorksWithTheTestCaAndFailsWithAnother) {
  auto ca = TestCa::create();
  auto other = TestCa::create();
  ASSERT_TRUE(ca && other);
  auto started = DevService::start({.tls = ca->server_files()});
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& svc = *started;
  const std::string target = live_target(*svc);

  const Session trusted = run_client(read_over_tls(svc->port(), target, ca->ca_file()));
  EXPECT_EQ(trusted.error, "");
  EXPECT_EQ(trusted.messages, (std::vector<WsMessage>{{true, hello_message()}}));

  const Session foreign = run_client(read_over_tls(svc->port(), target, other->ca_file()));
  EXPECT_NE(foreign.error.find("certificate verify failed"), std::string::npos) << foreign.error;
  EXPECT_EQ(svc->sockets().size(), 1u);
}

}  // namespace
}  // namespace uvy::dev
