#include "host/live/live_socket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/live/live_message.hpp"
#include "platform/runtime/oneshot.hpp"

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

// A name lookup runs on a thread of its own: getaddrinfo cannot be cancelled, and the connect
// limit and the close signal must hold whatever it does. A late answer finds nobody waiting.
struct Lookup {
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
};

struct LookupSlot {
  std::mutex mutex;
  std::optional<runtime::OneshotSender<Lookup>> answer;

  void give(Lookup lookup) {
    std::lock_guard lock(mutex);
    if (answer) answer->send(std::move(lookup));
    answer.reset();
  }
  // Dropping the sender wakes the waiting connect, which then gives up.
  void abandon() {
    std::lock_guard lock(mutex);
    answer.reset();
  }
};

bool start_lookup(std::shared_ptr<LookupSlot> slot, std::string host, std::string port,
                  std::function<void()> before) {
  try {
    std::thread([slot, host = std::move(host), port = std::move(port), before = std::move(before)] {
      if (before) before();
      Lookup lookup;
      asio::io_context io;
      tcp::resolver resolver(io);
      for (const auto& entry : resolver.resolve(host, port, lookup.ec)) {
        lookup.endpoints.push_back(entry.endpoint());
      }
      slot->give(std::move(lookup));
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The layer under the WebSocket stream. Beast answers a close frame and then waits for the peer
// to end TCP, which a peer that keeps the connection open never does: here the teardown drops
// the connection at once, our answer goes out with 1002 in place of a code no close frame may
// carry, and the owner hears when a close frame leaves, to bound that write.
struct CloseHooks {
  std::function<void()> close_frame_leaving;
  std::optional<std::uint16_t> answer_code;
};

template <class Next>
class LiveStream {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit LiveStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() { return next_.get_executor(); }
  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  CloseHooks& hooks() { return hooks_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    const std::size_t size = asio::buffer_size(buffers);
    std::string frame;
    if (size >= 2 && size <= 2 + 4 + 125) {
      frame.resize(size);
      asio::buffer_copy(asio::buffer(frame), buffers);
    }
    // A client's close frame: FIN and opcode 8, then the mask bit and a short length.
    const bool close_frame = !frame.empty() && static_cast<unsigned char>(frame[0]) == 0x88;
    if (close_frame && hooks_.close_frame_leaving) hooks_.close_frame_leaving();
    const std::size_t length = close_frame ? static_cast<unsigned char>(frame[1]) & 0x7F : 0;
    if (!close_frame || !hooks_.answer_code || length < 2 || frame.size() < 8) {
      return next_.async_write_some(buffers, std::forward<Token>(token));
    }
    const std::uint16_t code = *hooks_.answer_code;
    frame[6] = static_cast<char>((code >> 8) ^ static_cast<unsigned char>(frame[2]));
    frame[7] = static_cast<char>((code & 0xFF) ^ static_cast<unsigned char>(frame[3]));
    auto bytes = std::make_shared<std::string>(std::move(frame));
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this, bytes](auto handler) {
          asio::async_write(next_, asio::buffer(*bytes),
                            [bytes, handler = std::move(handler)](boost::system::error_code ec,
                                                                  std::size_t) mutable {
                              std::move(handler)(ec, ec ? 0 : bytes->size());
                            });
        },
        token);
  }

 private:
  Next next_;
  CloseHooks hooks_;
};

template <class Next>
void drop_connection(LiveStream<Next>& stream) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().close(ignored);
}

template <class Next>
void teardown(beast::role_type, LiveStream<Next>& stream, boost::system::error_code& ec) {
  drop_connection(stream);
  ec = {};
}

template <class Next, class Handler>
void async_teardown(beast::role_type, LiveStream<Next>& stream, Handler&& handler) {
  drop_connection(stream);
  asio::post(stream.get_executor(), [handler = std::forward<Handler>(handler)]() mutable {
    std::move(handler)(boost::system::error_code{});
  });
}

using PlainStream = LiveStream<beast::tcp_stream>;
using TlsStream = LiveStream<beast::ssl_stream<beast::tcp_stream>>;

enum class Phase { Connecting, Open, Closing, Ended };

template <class Ws>
class Connection : public std::enable_shared_from_this<Connection<Ws>> {
 public:
  static constexpr bool kTls = std::is_same_v<Ws, websocket::stream<TlsStream>>;

  Connection(Strand strand, Target target, std::shared_ptr<ssl::context> tls, LiveEventPost post,
             std::uint64_t generation, LiveSocketTimeouts timeouts)
      : strand_(strand),
        target_(std::move(target)),
        tls_(std::move(tls)),
        ws_(make_stream(strand, tls_)),
        deadline_(strand),
        close_timer_(strand),
        post_(std::move(post)),
        generation_(generation),
        timeouts_(std::move(timeouts)) {}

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
      bound_close_write();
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
    if (lookup_) lookup_->abandon();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // A close frame on its way out gets the close time-out; then the connection is dropped.
  void bound_close_write() {
    if (close_write_bounded_) return;
    close_write_bounded_ = true;
    close_timer_.expires_after(timeouts_.close);
    close_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->abort();
    });
  }

  bool still_connecting(const boost::system::error_code& ec) const {
    return !ec && phase_ == Phase::Connecting;
  }

  asio::awaitable<bool> connect() {
    auto [answer, waiter] = runtime::oneshot<Lookup>();
    lookup_ = std::make_shared<LookupSlot>();
    lookup_->answer.emplace(std::move(answer));
    if (!start_lookup(lookup_, target_.host, target_.port, timeouts_.before_lookup)) {
      co_return false;
    }
    auto lookup = co_await waiter.receive();
    lookup_.reset();
    if (!lookup || !still_connecting(lookup->ec)) co_return false;

    auto& socket = beast::get_lowest_layer(ws_);
    auto [connect_ec, endpoint] =
        co_await asio::async_connect(socket.socket(), lookup->endpoints, kTuple);
    if (!still_connecting(connect_ec)) co_return false;
    boost::system::error_code nodelay_ec;
    socket.socket().set_option(tcp::no_delay(true), nodelay_ec);
    if (!still_connecting(nodelay_ec)) co_return false;
    set_live_keep_alive(socket.socket().native_handle());

    if constexpr (kTls) {
      auto& tls_stream = ws_.next_layer().next_layer();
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
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = timeouts_.close;
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    CloseHooks& hooks = ws_.next_layer().hooks();
    hooks.close_frame_leaving = [this] { bound_close_write(); };
    ws_.control_callback([this, &hooks](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close || phase_ != Phase::Open) return;
      phase_ = Phase::Ended;
      const std::uint16_t received = ws_.reason().code;
      const std::uint16_t code = live_close_code_from_frame(received);
      // Our answer must not repeat a code no close frame may carry.
      if (code == 1002 && received != 1002) hooks.answer_code = 1002;
      post_(live_event::Closed{generation_, code});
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
    hooks.close_frame_leaving = nullptr;
    // After the close signal the closing write ends the connection; otherwise it ends here.
    if (phase_ != Phase::Closing) {
      close_timer_.cancel();
      abort();
    }
  }

  Strand strand_;
  Target target_;
  std::shared_ptr<ssl::context> tls_;
  Ws ws_;
  asio::steady_timer deadline_;
  asio::steady_timer close_timer_;
  LiveEventPost post_;
  std::uint64_t generation_;
  LiveSocketTimeouts timeouts_;
  std::shared_ptr<LookupSlot> lookup_;
  Phase phase_ = Phase::Connecting;
  bool silent_ = false;
  bool close_write_bounded_ = false;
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

bool set_live_keep_alive(int native_socket) {
  const int on = 1, idle = 60, interval = 10, probes = 3;
  bool ok = setsockopt(native_socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  ok = setsockopt(native_socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 && ok;
  ok = setsockopt(native_socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 && ok;
  ok = setsockopt(native_socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
  return ok;
}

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
                            run_connection<websocket::stream<TlsStream>>(
                                strand, std::move(*target), std::move(tls), std::move(post),
                                std::move(close_wait), generation, timeouts, deadline),
                            asio::use_awaitable);
  } else {
    co_await asio::co_spawn(strand,
                            run_connection<websocket::stream<PlainStream>>(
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
