#include "host/live/live_socket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <optional>
#include <type_traits>

#include "host/live/live_message.hpp"

namespace uvy::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Target {
  bool tls = false;
  std::string host;  // for resolution, SNI and the certificate check
  std::string port;
  std::string host_header;  // host and port as the URL writes them
  std::string resource;     // path and query
};

std::optional<Target> parse_target(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  Target target;
  if (url.scheme_id() == boost::urls::scheme::wss) {
    target.tls = true;
  } else if (url.scheme_id() != boost::urls::scheme::ws) {
    return std::nullopt;
  }
  target.host = url.host_address();
  if (target.host.empty()) return std::nullopt;
  target.port = url.has_port() ? std::string(url.port()) : (target.tls ? "443" : "80");
  target.host_header = url.encoded_host_and_port();
  target.resource = url.encoded_target();
  if (target.resource.empty() || target.resource.front() != '/') {
    target.resource.insert(0, "/");
  }
  return target;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Without a configuration of its own the socket trusts the system's root certificates.
std::shared_ptr<ssl::context> default_tls_context() {
  static const std::shared_ptr<ssl::context> context = [] {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
  }();
  return context;
}

enum class Phase { Connecting, Open, Closing, Ended };

template <class Ws>
class Connection : public std::enable_shared_from_this<Connection<Ws>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>;

  Connection(Strand strand, Target target, std::shared_ptr<ssl::context> tls, LiveEventPost post,
             std::uint64_t generation, LiveSocketTimeouts timeouts)
      : strand_(strand),
        target_(std::move(target)),
        tls_(std::move(tls)),
        ws_(make_stream(strand, tls_)),
        resolver_(strand),
        deadline_(strand),
        close_timer_(strand),
        post_(std::move(post)),
        generation_(generation),
        timeouts_(timeouts) {}

  asio::awaitable<void> run(std::chrono::steady_clock::time_point deadline) {
    deadline_.expires_at(deadline);
    deadline_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      if (!ec && self->phase_ == Phase::Connecting) {
        self->phase_ = Phase::Ended;
        self->abort();
      }
    });

    const bool opened = co_await connect();
    deadline_.cancel();
    if (!opened) {
      // Timed out or failed; a close signal taken while connecting ends silently.
      if (!silent_) post_(live_event::Closed{generation_, 1006});
      phase_ = Phase::Ended;
      co_return;
    }
    phase_ = Phase::Open;
    post_(live_event::SocketOpened{generation_});
    co_await read_loop();
  }

  // Runs on the strand when the supervisor fires the close signal or drops it. From here on the
  // task posts nothing, even when a failed or timed-out connect is still unwinding.
  void on_close_signal() {
    if (phase_ == Phase::Open) {
      phase_ = Phase::Closing;
      auto self = this->shared_from_this();
      close_timer_.expires_after(timeouts_.close);
      close_timer_.async_wait([self](boost::system::error_code ec) {
        if (!ec) self->abort();
      });
      ws_.async_close(websocket::close_code::none, [self](boost::system::error_code) {
        self->close_timer_.cancel();
        self->abort();
      });
      return;
    }
    silent_ = true;
    if (phase_ == Phase::Connecting) {
      phase_ = Phase::Ended;
      abort();
    }
  }

 private:
  static Ws make_stream(Strand strand, const std::shared_ptr<ssl::context>& tls) {
    if constexpr (kTls) {
      return Ws(strand, *tls);
    } else {
      return Ws(strand);
    }
  }

  void abort() {
    resolver_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  bool still_connecting(const boost::system::error_code& ec) const {
    return !ec && phase_ == Phase::Connecting;
  }

  asio::awaitable<bool> connect() {
    auto [resolve_ec, endpoints] =
        co_await resolver_.async_resolve(target_.host, target_.port, kTuple);
    if (!still_connecting(resolve_ec)) co_return false;

    auto [connect_ec, endpoint] =
        co_await beast::get_lowest_layer(ws_).async_connect(endpoints, kTuple);
    if (!still_connecting(connect_ec)) co_return false;
    boost::system::error_code nodelay_ec;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), nodelay_ec);
    if (!still_connecting(nodelay_ec)) co_return false;

    if constexpr (kTls) {
      auto& tls_stream = ws_.next_layer();
      // Never an unverified connection, whatever configuration was handed in.
      tls_stream.set_verify_mode(ssl::verify_peer);
      tls_stream.set_verify_callback(ssl::host_name_verification(target_.host));
      if (!is_ip_literal(target_.host) &&
          SSL_set_tlsext_host_name(tls_stream.native_handle(), target_.host.c_str()) != 1) {
        co_return false;
      }
      auto [tls_ec] = co_await tls_stream.async_handshake(ssl::stream_base::client, kTuple);
      if (!still_connecting(tls_ec)) co_return false;
    }

    ws_.read_message_max(kLiveMessageLimit);
    ws_.auto_fragment(false);
    auto [ws_ec] = co_await ws_.async_handshake(target_.host_header, target_.resource, kTuple);
    co_return still_connecting(ws_ec);
  }

  asio::awaitable<void> read_loop() {
    // Bounds Beast's own closing handshake and teardown when the peer closes.
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = timeouts_.close;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close || phase_ != Phase::Open) return;
      phase_ = Phase::Ended;
      post_(live_event::Closed{generation_, live_close_code_from_frame(ws_.reason().code)});
    });

    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await ws_.async_read(buffer, kTuple);
      if (phase_ != Phase::Open) break;
      if (ec) {
        // Beast refuses a close frame with a code no close frame may carry.
        const std::uint16_t code = ec == websocket::error::bad_close_code ? 1002 : 1006;
        phase_ = Phase::Ended;
        post_(live_event::Closed{generation_, code});
        break;
      }
      if (ws_.got_text()) {
        auto object = filter_live_message(beast::buffers_to_string(buffer.data()));
        if (object) post_(live_event::Message{generation_, std::move(*object)});
      }
      buffer.consume(size);
    }
    ws_.control_callback();
  }

  Strand strand_;
  Target target_;
  std::shared_ptr<ssl::context> tls_;
  Ws ws_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  asio::steady_timer close_timer_;
  LiveEventPost post_;
  std::uint64_t generation_;
  LiveSocketTimeouts timeouts_;
  Phase phase_ = Phase::Connecting;
  bool silent_ = false;
};

template <class Ws>
asio::awaitable<void> run_connection(Strand strand, Target target,
                                     std::shared_ptr<ssl::context> tls, LiveEventPost post,
                                     LiveCloseWait close_wait, std::uint64_t generation,
                                     LiveSocketTimeouts timeouts,
                                     std::chrono::steady_clock::time_point deadline) {
  auto connection = std::make_shared<Connection<Ws>>(strand, std::move(target), std::move(tls),
                                                     std::move(post), generation, timeouts);
  // The waiter may outlast the socket (until the supervisor fires or drops the signal), so it
  // holds the connection weakly and keeps nothing of it alive.
  asio::co_spawn(
      strand,
      [weak = std::weak_ptr(connection),
       close_wait = std::move(close_wait)]() -> asio::awaitable<void> {
        try {
          co_await close_wait();
        } catch (...) {
          // Ended with the runtime; treated as the signal.
        }
        if (auto alive = weak.lock()) alive->on_close_signal();
      },
      asio::detached);

  co_await connection->run(deadline);
}

}  // namespace

std::uint16_t live_close_code_from_frame(std::uint16_t code) {
  if (code == 0) return 1005;
  const bool allowed = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
                       (code >= 3000 && code <= 4999);
  return allowed ? code : 1002;
}

asio::awaitable<void> run_live_socket(std::string url, LiveEventPost post,
                                      std::shared_ptr<ssl::context> tls, LiveCloseWait close_wait,
                                      std::uint64_t generation, LiveSocketTimeouts timeouts) {
  const auto deadline = std::chrono::steady_clock::now() + timeouts.connect;
  auto target = parse_target(url);
  if (!target) {
    post(live_event::Closed{generation, 1006});
    co_return;
  }
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  if (target->tls) {
    if (!tls) tls = default_tls_context();
    co_await asio::co_spawn(strand,
                            run_connection<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(
                                strand, std::move(*target), std::move(tls), std::move(post),
                                std::move(close_wait), generation, timeouts, deadline),
                            asio::use_awaitable);
  } else {
    co_await asio::co_spawn(strand,
                            run_connection<websocket::stream<beast::tcp_stream>>(
                                strand, std::move(*target), nullptr, std::move(post),
                                std::move(close_wait), generation, timeouts, deadline),
                            asio::use_awaitable);
  }
}

asio::awaitable<void> live_socket_task(std::string url, LiveEventSender events,
                                       std::shared_ptr<ssl::context> tls,
                                       LiveCloseSignal close_signal, std::uint64_t generation,
                                       LiveSocketTimeouts timeouts) {
  auto signal = std::make_shared<LiveCloseSignal>(std::move(close_signal));
  LiveEventPost post = [events = std::move(events)](LiveEvent event) {
    events.send(std::move(event));
  };
  LiveCloseWait wait = [signal]() -> asio::awaitable<void> { (void)co_await signal->receive(); };
  co_await run_live_socket(std::move(url), std::move(post), std::move(tls), std::move(wait),
                           generation, timeouts);
}

}  // namespace uvy::host
