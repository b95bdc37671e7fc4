#include <fmt/format.h>
#include <pthread.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <ctime>
#include <deque>
#include <thread>

#include "tools/dev-service/state.hpp"

namespace uvy::dev {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using State = DevService::State;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kSocketMessageLimit = 64 * 1024 * 1024;
// How long a close frame waits for the client's before the connection is dropped.
constexpr auto kCloseGrace = std::chrono::milliseconds(1000);

using TlsStream = ssl::stream<tcp::socket>;

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(TlsStream& s) { return s.next_layer(); }
template <class Next>
tcp::socket& lowest(websocket::stream<Next>& s) {
  return lowest(s.next_layer());
}

template <class Stream>
void close_connection(Stream& s) {
  boost::system::error_code ignored;
  lowest(s).shutdown(tcp::socket::shutdown_both, ignored);
  lowest(s).close(ignored);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kUse);
}

// IMF-fixdate, as HTTP writes dates.
std::string http_date(std::int64_t now_ms) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = static_cast<std::time_t>(std::max<std::int64_t>(now_ms, 0) / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool body_allowed(std::uint16_t status) { return status >= 200 && status != 204 && status != 304; }

bool closes_connection(const Answer& answer) {
  for (const auto& h : answer.headers) {
    if (iequals(h.name, "connection") && iequals(h.value, "close")) return true;
  }
  return false;
}

std::string answer_head(const Answer& answer, bool closing, std::int64_t now_ms) {
  std::string_view reason = http::obsolete_reason(http::int_to_status(answer.status));
  if (reason.starts_with('<')) reason = "Unknown";
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason);
  bool has_framing = false;
  bool has_date = false;
  bool has_connection = false;
  for (const auto& h : answer.headers) {
    head += fmt::format("{}: {}\r\n", h.name, h.value);
    has_framing |= iequals(h.name, "content-length") || iequals(h.name, "transfer-encoding");
    has_date |= iequals(h.name, "date");
    has_connection |= iequals(h.name, "connection");
  }
  if (!has_framing && body_allowed(answer.status)) {
    head += answer.framing == Framing::Chunked
                ? std::string("transfer-encoding: chunked\r\n")
                : fmt::format("content-length: {}\r\n", answer.body_size());
  }
  if (answer.add_date && !has_date) head += fmt::format("date: {}\r\n", http_date(now_ms));
  if (closing && !has_connection) head += "connection: close\r\n";
  head += "\r\n";
  return head;
}

// Reads and drops whatever arrives until the peer goes away.
template <class Stream>
asio::awaitable<void> hold_open(Stream& stream) {
  std::array<char, 4096> sink;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUse);
    if (ec) co_return;
  }
}

// Writes one answer; false when the connection must not be used again (cut short or failed).
template <class Stream>
asio::awaitable<bool> write_answer(Stream& stream, const Answer& answer, bool closing,
                                   std::int64_t now_ms) {
  co_await sleep_for(answer.delay_before_head);
  const std::string head = answer_head(answer, closing, now_ms);
  if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), kUse); ec) {
    co_return false;
  }
  if (!body_allowed(answer.status)) co_return true;

  const bool chunked = answer.framing == Framing::Chunked;
  const std::uint64_t total = answer.body_size();
  const std::uint64_t limit =
      answer.close_after_bytes ? std::min(total, *answer.close_after_bytes) : total;
  const std::uint64_t piece = std::max<std::size_t>(answer.piece_bytes, 1);
  const std::uint64_t pause_at =
      answer.pause_after_bytes ? *answer.pause_after_bytes : std::uint64_t(-1);
  std::string fill;
  if (answer.fill_size) fill.assign(std::min(piece, total), answer.fill_byte);

  std::uint64_t pos = 0;
  bool paused = false;
  for (;;) {
    if (!paused && pos >= pause_at) {
      co_await sleep_for(answer.pause);
      paused = true;
    }
    if (pos >= limit) break;
    std::uint64_t end = std::min(limit, pos + piece);
    if (!paused && pause_at > pos) end = std::min(end, pause_at);
    const std::size_t n = end - pos;
    const asio::const_buffer data = answer.fill_size
                                        ? asio::buffer(static_cast<const char*>(fill.data()), n)
                                        : asio::buffer(answer.body.data() + pos, n);
    boost::system::error_code ec;
    if (chunked) {
      const std::string size_line = fmt::format("{:x}\r\n", n);
      const std::array<asio::const_buffer, 3> pieces = {asio::buffer(size_line), data,
                                                        asio::buffer("\r\n", 2)};
      std::tie(ec, std::ignore) = co_await asio::async_write(stream, pieces, kUse);
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(stream, data, kUse);
    }
    if (ec) co_return false;
    pos = end;
  }
  if (answer.close_after_bytes) co_return false;
  if (chunked) {
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), kUse); ec) {
      co_return false;
    }
  }
  co_return true;
}

// Beast's field container groups repeated names together; tests need the order as sent.
class RecordingParser final : public http::parser<true, http::string_body> {
 public:
  std::vector<Header> fields;

 private:
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code&) override {
    fields.emplace_back(std::string(name_string), std::string(value));
    get().insert(name, name_string, value);
  }
};

RecordedRequest to_record(const http::request<http::string_body>& req, std::vector<Header> fields,
                          std::uint64_t connection) {
  RecordedRequest r;
  r.connection = connection;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  const auto question = r.target.find('?');
  r.path = r.target.substr(0, question);
  if (question != std::string::npos) r.query = r.target.substr(question + 1);
  r.version = req.version();
  r.headers = std::move(fields);
  r.body = req.body();
  return r;
}

// One accepted WebSocket: the reader records what the client sends, the step runner writes.
template <class Stream>
struct WsSession {
  WsSession(Stream stream, asio::any_io_executor executor)
      : ws(std::move(stream)), wake(executor), grace(executor) {}
  websocket::stream<Stream> ws;
  std::deque<WsStep> steps;
  asio::steady_timer wake;
  asio::steady_timer grace;
  bool reader_done = false;
};

template <class Stream>
asio::awaitable<void> read_socket(std::shared_ptr<WsSession<Stream>> s,
                                  std::shared_ptr<WsPeer> peer) {
  // A client may drop TCP right after its close frame, before our answer goes out (which then
  // fails the read), so the code is noted as soon as the frame is read.
  s->ws.control_callback([ws = &s->ws, peer](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) return;
    const auto code = static_cast<std::uint16_t>(ws->reason().code);
    peer->note_client_close(code == 0 ? 1005 : code);
  });
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await s->ws.async_read(buffer, kUse);
    if (ec) {
      if (ec == websocket::error::closed) {
        const auto code = static_cast<std::uint16_t>(s->ws.reason().code);
        peer->note_client_close(code == 0 ? 1005 : code);
      }
      break;
    }
    peer->note_message(s->ws.got_text(), beast::buffers_to_string(buffer.data()));
  }
  s->ws.control_callback();
  s->reader_done = true;
  s->wake.cancel();
  s->grace.cancel();
}

template <class Stream>
asio::awaitable<void> write_message(WsSession<Stream>& s, bool text, const std::string& data,
                                    std::size_t fragment_bytes) {
  s.ws.text(text);
  if (fragment_bytes == 0 || data.size() <= fragment_bytes) {
    co_await s.ws.async_write(asio::buffer(data), kUse);
    co_return;
  }
  for (std::size_t pos = 0; pos < data.size(); pos += fragment_bytes) {
    const std::size_t n = std::min(fragment_bytes, data.size() - pos);
    const bool fin = pos + n == data.size();
    auto [ec, written] =
        co_await s.ws.async_write_some(fin, asio::buffer(data.data() + pos, n), kUse);
    if (ec) co_return;
  }
}

template <class Stream>
asio::awaitable<void> run_steps(std::shared_ptr<WsSession<Stream>> s) {
  while (!s->reader_done) {
    if (s->steps.empty()) {
      s->wake.expires_at(asio::steady_timer::time_point::max());
      co_await s->wake.async_wait(kUse);
      continue;
    }
    WsStep step = std::move(s->steps.front());
    s->steps.pop_front();
    if (auto* text = std::get_if<ws::Text>(&step)) {
      co_await write_message(*s, true, text->data, text->fragment_bytes);
    } else if (auto* binary = std::get_if<ws::Binary>(&step)) {
      co_await write_message(*s, false, binary->data, binary->fragment_bytes);
    } else if (auto* raw = std::get_if<ws::Raw>(&step)) {
      co_await asio::async_write(s->ws.next_layer(), asio::buffer(raw->bytes), kUse);
    } else if (auto* close = std::get_if<ws::Close>(&step)) {
      const std::string bytes = close_frame_bytes(close->code, close->reason);
      co_await asio::async_write(s->ws.next_layer(), asio::buffer(bytes), kUse);
      s->grace.expires_after(kCloseGrace);
      s->grace.async_wait([s](boost::system::error_code ec) {
        if (!ec && !s->reader_done) close_connection(s->ws);
      });
    } else if (auto* pause = std::get_if<ws::Pause>(&step)) {
      co_await sleep_for(pause->duration);
    } else if (std::holds_alternative<ws::Drop>(step)) {
      close_connection(s->ws);
    }
  }
}

template <class Stream>
asio::awaitable<void> serve_socket(Stream stream, http::request<http::string_body> req,
                                   RecordedRequest record, WsScript script,
                                   std::shared_ptr<State> state) {
  if (script.handshake == WsScript::Handshake::Never ||
      (script.handshake == WsScript::Handshake::Refuse && script.refusal.never_answer)) {
    co_await hold_open(stream);
    co_return;
  }
  if (script.handshake == WsScript::Handshake::Refuse) {
    co_await write_answer(stream, script.refusal, true, state->now_ms());
    close_connection(stream);
    co_return;
  }
  const auto executor = co_await asio::this_coro::executor;
  auto s = std::make_shared<WsSession<Stream>>(std::move(stream), executor);
  s->ws.auto_fragment(false);
  s->ws.read_message_max(kSocketMessageLimit);
  if (auto [ec] = co_await s->ws.async_accept(req, kUse); ec) co_return;

  auto peer = std::make_shared<WsPeer>(std::move(record));
  s->steps.assign(std::make_move_iterator(script.steps.begin()),
                  std::make_move_iterator(script.steps.end()));
  peer->attach([weak = std::weak_ptr(s), executor](WsStep step) {
    asio::post(executor, [weak, step = std::move(step)]() mutable {
      if (auto session = weak.lock()) {
        session->steps.push_back(std::move(step));
        session->wake.cancel();
      }
    });
  });
  state->add_socket(peer);
  asio::co_spawn(executor, read_socket(s, peer), asio::detached);
  co_await run_steps(s);
  close_connection(s->ws);
  peer->note_ended();
}

template <class Stream>
asio::awaitable<void> serve_http(Stream stream, std::uint64_t connection,
                                 std::shared_ptr<State> state) {
  beast::flat_buffer buffer;
  for (;;) {
    RecordingParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kRequestBodyLimit);
    if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kUse); ec) break;
    if (iequals(parser.get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), kUse); ec) {
        break;
      }
    }
    if (!parser.is_done()) {
      if (auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse); ec) break;
    }
    http::request<http::string_body> req = parser.release();
    RecordedRequest record = to_record(req, std::move(parser.fields), connection);
    state->record(record);
    if (websocket::is_upgrade(req)) {
      if (auto script = state->socket_script_for(record)) {
        co_await serve_socket(std::move(stream), std::move(req), std::move(record),
                              std::move(*script), state);
        co_return;
      }
    }
    const Answer answer = state->answer_for(record);
    if (answer.never_answer) {
      co_await hold_open(stream);
      break;
    }
    if (answer.close_before_head) break;
    const bool keep_alive = req.keep_alive() && !closes_connection(answer);
    if (!co_await write_answer(stream, answer, !keep_alive, state->now_ms()) || !keep_alive) break;
  }
  close_connection(stream);
}

asio::awaitable<void> serve_tls(tcp::socket socket, ssl::context& context, std::uint64_t connection,
                                std::shared_ptr<State> state) {
  TlsStream stream(std::move(socket), context);
  if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kUse); ec) {
    close_connection(stream);
    co_return;
  }
  co_await serve_http(std::move(stream), connection, std::move(state));
}

class AsioServer final : public DevService::Server {
 public:
  AsioServer(std::shared_ptr<State> state, std::optional<ssl::context> tls)
      : state_(std::move(state)), tls_(std::move(tls)), acceptor_(io_) {}

  ~AsioServer() override { stop(); }

  std::expected<void, std::string> listen(std::uint16_t port) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    if (acceptor_.open(endpoint.protocol(), ec); ec) return fail("open", ec);
    if (acceptor_.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail("reuse", ec);
    if (acceptor_.bind(endpoint, ec); ec) return fail(fmt::format("bind port {}", port), ec);
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) {
      return fail("listen", ec);
    }
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "uvy-dev-service");
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception&) {
          // A failed connection must not take the others down.
        }
      }
    });
    return {};
  }

  std::uint16_t port() const override { return port_; }

  void stop() override {
    if (stopped_.exchange(true)) return;
    io_.stop();
    if (thread_.joinable()) thread_.join();
    std::vector<std::shared_ptr<WsPeer>> peers;
    {
      std::lock_guard lock(state_->mutex);
      peers = state_->sockets;
    }
    for (const auto& peer : peers) peer->note_ended();
  }

 private:
  static std::unexpected<std::string> fail(std::string_view what, boost::system::error_code ec) {
    return std::unexpected(fmt::format("dev service: {} failed: {}", what, ec.message()));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kUse);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      const std::uint64_t connection = ++connections_;
      if (tls_) {
        asio::co_spawn(io_, serve_tls(std::move(socket), *tls_, connection, state_),
                       asio::detached);
      } else {
        asio::co_spawn(io_, serve_http(std::move(socket), connection, state_), asio::detached);
      }
    }
  }

  std::shared_ptr<State> state_;
  std::optional<ssl::context> tls_;  // outlives the connections that io_ destroys
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::uint64_t connections_ = 0;
  std::atomic<bool> stopped_ = false;
  std::thread thread_;
};

std::expected<ssl::context, std::string> tls_context(const TlsFiles& files) {
  ssl::context context(ssl::context::tls_server);
  boost::system::error_code ec;
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1,
                      ec);
  if (context.use_certificate_chain_file(files.cert_chain.string(), ec); ec) {
    return std::unexpected("dev service: cannot load the certificate " + files.cert_chain.string() +
                           ": " + ec.message());
  }
  if (context.use_private_key_file(files.private_key.string(), ssl::context::pem, ec); ec) {
    return std::unexpected("dev service: cannot load the private key " +
                           files.private_key.string() + ": " + ec.message());
  }
  return context;
}

}  // namespace

std::expected<std::unique_ptr<DevService::Server>, std::string> DevService::Server::start(
    std::shared_ptr<State> state, std::uint16_t port, const std::optional<TlsFiles>& tls) {
  std::optional<ssl::context> context;
  if (tls) {
    auto made = tls_context(*tls);
    if (!made) return std::unexpected(made.error());
    context.emplace(std::move(*made));
  }
  auto server = std::make_unique<AsioServer>(std::move(state), std::move(context));
  if (auto listening = server->listen(port); !listening) {
    return std::unexpected(listening.error());
  }
  return server;
}

}  // namespace uvy::dev
