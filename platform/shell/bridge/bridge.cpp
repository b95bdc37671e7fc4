#include "platform/shell/bridge/bridge.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/json/document.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/thread_name.hpp"
#include "platform/shell/bridge/request.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/origin.hpp"

namespace uvy::shell::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kLogTarget = "uvy_shell::bridge";
constexpr std::size_t kTicketBytes = 32;
constexpr std::size_t kLaunchCodeBytes = 16;
// After the loop has run a handler it polls this long before it blocks: a page's next request
// usually follows the answer to its last within this time, and a sleeping thread takes longer
// than that to wake.
constexpr std::chrono::microseconds kPollAfterWork{100};

// Runs the loop until it is out of work or stopped.
void run_loop(asio::io_context& io) {
  while (io.run_one() > 0) {
    auto until = std::chrono::steady_clock::now() + kPollAfterWork;
    while (!io.stopped() && std::chrono::steady_clock::now() < until) {
      if (io.poll_one() > 0) until = std::chrono::steady_clock::now() + kPollAfterWork;
    }
  }
}

std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (auto byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3f];
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

std::optional<std::string> random_token(const runtime::RandomSource& random, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  if (!random || !random(bytes)) return std::nullopt;
  return base64url(bytes);
}

// One line of JSON text, safe inside a "data:" field.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The event stream of one page: what the window sends it, queued in order for the writer.
class StreamPage final : public PageSink, public std::enable_shared_from_this<StreamPage> {
 public:
  explicit StreamPage(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void deliver_event(std::string_view event, const Json& payload) override {
    push("event: " + one_line(event) + "\ndata: " + dump(payload) + "\n\n");
  }
  bool deliver_channel(std::uint64_t channel, std::string_view json_text) override {
    return push("event: __channel__\ndata: {\"channel\":" + std::to_string(channel) +
                ",\"message\":" + one_line(json_text) + "}\n\n");
  }
  bool is_open() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }

  bool push(std::string record) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) return false;
      queue_.push_back(std::move(record));
    }
    wake();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      open_ = false;
    }
    wake();
  }
  // Everything queued, or none once closed and drained.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      if (!open_) return std::nullopt;
      return std::string();
    }
    std::string out;
    while (!queue_.empty()) {
      out += queue_.front();
      queue_.pop_front();
    }
    return out;
  }

  // Set on the bridge's thread by the stream's writer.
  asio::steady_timer* timer = nullptr;

 private:
  void wake() {
    asio::post(executor_, [self = shared_from_this()] {
      if (self->timer != nullptr) self->timer->cancel();
    });
  }

  asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  bool open_ = true;
};

// One window's port and secrets. Fields are guarded by the bridge's mutex; the acceptor and
// sockets are used on the bridge's thread only.
struct Site {
  std::string label;
  std::uint16_t port = 0;
  std::string host;    // "uvy-app.localhost:<port>"
  std::string origin;  // "http://" + host
  std::string page_path;
  std::string ticket;
  std::optional<std::string> launch_code;  // unused
  bool code_opened = false;                // the unused code went to a browser already
  std::shared_ptr<StreamPage> page;
  std::uint64_t stream_generation = 0;
  std::size_t connections = 0;
  bool closed = false;
  std::unique_ptr<tcp::acceptor> acceptor;
};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response make_response(http::status status, unsigned version, bool keep_alive) {
  Response response(status, version);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(keep_alive);
  return response;
}

}  // namespace

std::string origin_for_port(std::uint16_t port) {
  return "http://" + std::string(kLocalHostName) + ":" + std::to_string(port);
}

struct Bridge::Impl {
  AppHandle app;
  BridgeOptions options;
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Site>, std::less<>> sites;
  bool stopped = false;
  std::condition_variable ended;
  bool loop_ended = false;

  Impl(AppHandle a, BridgeOptions o) : app(std::move(a)), options(std::move(o)) {}

  std::shared_ptr<Site> site(std::string_view label) const {
    std::lock_guard lock(mutex);
    auto found = sites.find(label);
    return found == sites.end() ? nullptr : found->second;
  }

  std::string address_locked(Site& s) {
    if (!s.launch_code) {
      s.launch_code = random_token(options.random, kLaunchCodeBytes);
      s.code_opened = false;
      if (!s.launch_code) return {};
    }
    return s.origin + "/" + s.page_path + "#launch=" + *s.launch_code;
  }

  void refuse_log(Refusal refusal) {
    log::warn(kLogTarget, "refused a request: {}", refusal_text(refusal));
  }

  // ---- connections ----

  asio::awaitable<void> accept_loop(std::shared_ptr<Site> s) {
    for (;;) {
      auto [ec, socket] = co_await s->acceptor->async_accept(kUse);
      if (ec) {
        if (ec == asio::error::operation_aborted || !s->acceptor->is_open()) co_return;
        continue;
      }
      bool admitted = false;
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      {
        std::lock_guard lock(mutex);
        if (!s->closed && s->connections < options.max_connections) {
          ++s->connections;
          admitted = true;
        }
      }
      if (!admitted) {
        boost::system::error_code ignored;
        shared->close(ignored);
        continue;
      }
      asio::co_spawn(io, serve_connection(s, shared), asio::detached);
    }
  }

  asio::awaitable<void> serve_connection(std::shared_ptr<Site> s,
                                         std::shared_ptr<tcp::socket> socket) {
    beast::tcp_stream stream(std::move(*socket));
    beast::flat_buffer buffer;
    for (;;) {
      RequestParser parser;
      limit_parser(parser, options.body_limit);
      stream.expires_after(options.header_timeout);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kUse);
      if (ec) {
        if (ec == http::error::body_limit) {
          co_await refuse(stream, Refusal::TooLarge, 11);
        } else if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                   ec != asio::error::eof && ec != asio::error::connection_reset &&
                   ec != asio::error::operation_aborted) {
          co_await refuse(stream, Refusal::BadRequest, 11);
        }
        break;
      }
      bool gone;
      {
        std::lock_guard lock(mutex);
        gone = s->closed;
      }
      if (gone) {
        co_await refuse(stream, Refusal::GoneWindow, parser.get().version());
        break;
      }
      const bool keep = co_await handle(s, stream, buffer, parser);
      if (!keep) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    std::lock_guard lock(mutex);
    --s->connections;
  }

  asio::awaitable<void> refuse(beast::tcp_stream& stream, Refusal refusal, unsigned version) {
    refuse_log(refusal);
    auto response = make_response(refusal_status(refusal), version, false);
    response.prepare_payload();
    stream.expires_after(options.header_timeout);
    co_await http::async_write(stream, response, kUse);
  }

  asio::awaitable<bool> send(beast::tcp_stream& stream, Response& response) {
    response.prepare_payload();
    stream.expires_after(options.body_timeout);
    auto [ec, n] = co_await http::async_write(stream, response, kUse);
    co_return !ec && response.keep_alive();
  }

  // One request whose header has been read; false when the connection ends after it.
  asio::awaitable<bool> handle(std::shared_ptr<Site> s, beast::tcp_stream& stream,
                               beast::flat_buffer& buffer, RequestParser& parser) {
    const auto& header = parser.get();
    const unsigned version = header.version();
    auto route = [&] {
      std::lock_guard lock(mutex);
      return route_request(
          header, SiteKeys{s->host, s->origin, s->closed ? std::string_view() : s->ticket});
    }();
    if (!route) {
      co_await refuse(stream, route.error(), version);
      co_return false;
    }
    if (route->endpoint == Endpoint::Page) {
      const bool read = co_await read_body(stream, buffer, parser, version);
      if (!read) co_return false;
      const bool kept = co_await serve_page(s, stream, route->path, route->head, version,
                                            parser.get().keep_alive());
      co_return kept;
    }
    const bool read = co_await read_body(stream, buffer, parser, version);
    if (!read) co_return false;
    std::string page_origin(header[http::field::origin]);
    Request request = parser.release();
    const bool keep_alive = request.keep_alive();

    if (route->endpoint == Endpoint::Events) {
      co_await event_stream(s, stream, version);
      co_return false;
    }
    if (route->endpoint == Endpoint::Channel) {
      auto window = app.get_window(s->label);
      if (!window) {
        co_await refuse(stream, Refusal::GoneWindow, version);
        co_return false;
      }
      auto response = make_response(http::status::ok, version, keep_alive);
      response.set(http::field::content_type, "application/json");
      response.body() = dump(Json{{"channel", window->open_channel()}});
      {
        const bool kept = co_await send(stream, response);
        co_return kept;
      }
    }

    auto call = read_call(*route, request.body());
    if (!call) {
      co_await refuse(stream, call.error(), version);
      co_return false;
    }
    if (route->endpoint == Endpoint::Ticket) {
      const bool kept = co_await trade_ticket(s, stream, call->launch_code, version);
      co_return kept;
    }
    if (route->endpoint == Endpoint::Window) {
      const bool kept = co_await window_event(s, stream, call->window_event, version);
      co_return kept;
    }
    {
      const bool kept =
          co_await invoke(s, stream, std::move(call->command), std::move(call->arguments),
                          std::move(page_origin), version, keep_alive);
      co_return kept;
    }
  }

  asio::awaitable<bool> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                  RequestParser& parser, unsigned version) {
    if (parser.is_done()) co_return true;
    stream.expires_after(options.body_timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse);
    if (!ec) co_return true;
    if (ec == http::error::body_limit) {
      co_await refuse(stream, Refusal::TooLarge, version);
    } else if (ec != beast::error::timeout && ec != http::error::end_of_stream) {
      co_await refuse(stream, Refusal::BadRequest, version);
    }
    co_return false;
  }

  asio::awaitable<bool> serve_page(std::shared_ptr<Site> s, beast::tcp_stream& stream,
                                   const std::string& path, bool head, unsigned version,
                                   bool keep_alive) {
    std::optional<PageAnswer> answer;
    if (options.serve) answer = options.serve(path, s->host);
    if (!answer) {
      auto response = make_response(http::status::not_found, version, keep_alive);
      {
        const bool kept = co_await send(stream, response);
        co_return kept;
      }
    }
    auto response = make_response(http::status::ok, version, keep_alive);
    response.set(http::field::content_type, answer->content_type);
    if (!answer->content_security_policy.empty()) {
      response.set("Content-Security-Policy", answer->content_security_policy);
    }
    if (head) {
      response.content_length(answer->body.size());
      stream.expires_after(options.body_timeout);
      http::response_serializer<http::string_body> serializer(response);
      auto [ec, n] = co_await http::async_write_header(stream, serializer, kUse);
      co_return !ec && keep_alive;
    }
    response.body() = std::move(answer->body);
    {
      const bool kept = co_await send(stream, response);
      co_return kept;
    }
  }

  asio::awaitable<bool> trade_ticket(std::shared_ptr<Site> s, beast::tcp_stream& stream,
                                     const std::string& code, unsigned version) {
    std::string ticket;
    {
      std::lock_guard lock(mutex);
      if (!s->closed && s->launch_code && same_secret(code, *s->launch_code)) {
        s->launch_code.reset();
        ticket = s->ticket;
      }
    }
    if (ticket.empty()) {
      co_await refuse(stream, Refusal::UsedLaunchCode, version);
      co_return false;
    }
    auto response = make_response(http::status::ok, version, false);
    response.set(http::field::content_type, "application/json");
    response.body() = dump(Json{{"ticket", ticket}, {"window", s->label}});
    {
      const bool kept = co_await send(stream, response);
      co_return kept;
    }
  }

  // `event` is "focus", "blur" or "close" (read_call).
  asio::awaitable<bool> window_event(std::shared_ptr<Site> s, beast::tcp_stream& stream,
                                     const std::string& event, unsigned version) {
    auto window = app.get_window(s->label);
    if (!window) {
      co_await refuse(stream, Refusal::GoneWindow, version);
      co_return false;
    }
    if (event == "close") {
      schedule_close(s);
    } else {
      const bool focus = event == "focus";
      app.run_on_main(
          [window = *window, focus] { (void)(focus ? window.set_focus() : window.lose_focus()); });
    }
    auto response = make_response(http::status::no_content, version, true);
    {
      const bool kept = co_await send(stream, response);
      co_return kept;
    }
  }

  // The close request waits a moment: a reload says "close" too, and comes back at once.
  void schedule_close(std::shared_ptr<Site> s) {
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex);
      generation = s->stream_generation;
    }
    auto timer = std::make_shared<asio::steady_timer>(io, options.close_grace);
    timer->async_wait([this, s, timer, generation](boost::system::error_code) {
      std::shared_ptr<StreamPage> page;
      {
        std::lock_guard lock(mutex);
        if (s->closed || s->stream_generation != generation) return;
        page = std::exchange(s->page, nullptr);
      }
      auto window = app.get_window(s->label);
      if (!window) return;
      if (page) {
        page->close();
        if (window->page() == page) window->detach_page();
      }
      app.run_on_main([window = *window] { (void)window.close(); });
    });
  }

  // The answer is written by the thread that gives it, straight to the socket (the connection
  // waits for it and has nothing else in flight), so a round trip costs no hop back to this
  // thread; what the socket does not take at once is written from here.
  struct AnswerSlot {
    explicit AnswerSlot(asio::any_io_executor ex)
        : timer(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    std::mutex mutex;
    int fd = -1;  // writable while set
    bool answered = false;
    std::string unsent;
  };
  struct SlotClosed {
    std::shared_ptr<AnswerSlot> slot;
    ~SlotClosed() {
      std::lock_guard lock(slot->mutex);
      slot->fd = -1;
    }
  };

  static std::string answer_text(const InvokeResponse& answer, unsigned version, bool keep_alive) {
    std::optional<Response> response;
    if (const auto* bytes = std::get_if<InvokeResponse::Bytes>(&answer.body)) {
      response.emplace(make_response(http::status::ok, version, keep_alive));
      response->set(http::field::content_type, "application/octet-stream");
      response->body().assign(bytes->data.begin(), bytes->data.end());
    } else {
      response.emplace(
          make_response(answer.is_ok() ? http::status::ok : http::status::unprocessable_entity,
                        version, keep_alive));
      response->set(http::field::content_type, "application/json");
      response->body() = dump(answer.json());
    }
    response->prepare_payload();
    std::ostringstream out;
    out << *response;
    return std::move(out).str();
  }

  asio::awaitable<bool> invoke(std::shared_ptr<Site> s, beast::tcp_stream& stream, std::string name,
                               json::Document document, std::string page_origin, unsigned version,
                               bool keep_alive) {
    auto executor = co_await asio::this_coro::executor;
    auto slot = std::make_shared<AnswerSlot>(executor);
    slot->fd = stream.socket().native_handle();
    SlotClosed closed{slot};
    InvokeRequest request;
    request.name = std::move(name);
    request.args = std::move(document.root);
    request.repeated_keys = std::move(document.repeated);
    request.window_label = s->label;
    request.page_origin = std::move(page_origin);
    request.served_origin = s->origin;
    app.invoke(std::move(request), [slot, executor, version, keep_alive](InvokeResponse answer) {
      std::string text = answer_text(answer, version, keep_alive);
      {
        std::lock_guard lock(slot->mutex);
        std::size_t done = 0;
        while (slot->fd >= 0 && done < text.size()) {
          auto n =
              ::send(slot->fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0) {
            done += static_cast<std::size_t>(n);
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else {
            break;
          }
        }
        text.erase(0, done);
        slot->unsent = std::move(text);
        slot->answered = true;
      }
      asio::post(executor, [slot] { slot->timer.cancel(); });
    });
    for (;;) {
      {
        std::lock_guard lock(slot->mutex);
        if (slot->answered) {
          slot->fd = -1;
          break;
        }
      }
      auto [ec] = co_await slot->timer.async_wait(kUse);
      (void)ec;
    }
    if (!slot->unsent.empty()) {
      stream.expires_after(options.body_timeout);
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(slot->unsent), kUse);
      if (ec) co_return false;
    }
    co_return keep_alive;
  }

  asio::awaitable<void> event_stream(std::shared_ptr<Site> s, beast::tcp_stream& stream,
                                     unsigned version) {
    auto window = app.get_window(s->label);
    if (!window) {
      co_await refuse(stream, Refusal::GoneWindow, version);
      co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    auto page = std::make_shared<StreamPage>(executor);
    asio::steady_timer timer(stream.get_executor());
    page->timer = &timer;
    page->push("event: __open__\ndata: {}\n\n");
    std::shared_ptr<StreamPage> replaced;
    {
      std::lock_guard lock(mutex);
      if (s->closed) {
        page->timer = nullptr;
        co_return;
      }
      replaced = std::exchange(s->page, page);
      ++s->stream_generation;
    }
    if (replaced) replaced->close();
    window->attach_page(page);

    stream.expires_never();
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
        "Connection: close\r\n\r\n";
    auto& socket = stream.socket();
    bool alive = true;
    {
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), kUse);
      alive = !ec;
    }
    // The page going away shows only as the end of its connection.
    auto reader_done = std::make_shared<bool>(false);
    asio::co_spawn(
        stream.get_executor(),
        [&socket, page, reader_done]() -> asio::awaitable<void> {
          std::array<char, 512> sink;
          for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kUse);
            if (ec) break;
          }
          *reader_done = true;
          page->close();
        },
        asio::detached);

    while (alive) {
      auto records = page->take();
      if (!records) break;
      if (records->empty()) {
        timer.expires_after(options.keep_alive_interval);
        auto [ec] = co_await timer.async_wait(kUse);
        if (!ec) {
          // Not asio::buffer of the literal itself, which would send its NUL too.
          constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
          auto [wec, n] = co_await asio::async_write(socket, asio::buffer(kKeepAlive), kUse);
          if (wec) break;
        }
        continue;
      }
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*records), kUse);
      if (ec) break;
    }
    page->close();
    {
      std::lock_guard lock(mutex);
      if (s->page == page) s->page.reset();
    }
    if (window->page() == page) window->detach_page();
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // The reader holds the socket by reference: wait for it to finish with it.
    while (!*reader_done) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(kUse);
    }
    page->timer = nullptr;
  }

  // ---- sites ----

  void close_site(const std::shared_ptr<Site>& s) {
    std::shared_ptr<StreamPage> page;
    {
      std::lock_guard lock(mutex);
      s->closed = true;
      s->ticket.clear();
      s->launch_code.reset();
      page = std::exchange(s->page, nullptr);
    }
    // Kept connections find the window gone at their next request.
    if (page) page->close();
    asio::post(io, [s] {
      boost::system::error_code ignored;
      if (s->acceptor) s->acceptor->close(ignored);
    });
  }
};

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

Result<std::shared_ptr<Bridge>> Bridge::attach(const AppHandle& app, BridgeOptions options) {
  auto impl = std::make_unique<Impl>(app, std::move(options));
  auto* raw = impl.get();
  raw->thread = std::thread([raw] {
    runtime::set_thread_name("uvy-bridge");
    run_loop(raw->io);
    std::lock_guard lock(raw->mutex);
    raw->loop_ended = true;
    raw->ended.notify_all();
  });
  std::shared_ptr<Bridge> bridge(new Bridge(std::move(impl)));
  app.set_page_host(bridge);
  return bridge;
}

void Bridge::stop() {
  std::vector<std::shared_ptr<Site>> sites;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    for (auto& [label, site] : impl_->sites) sites.push_back(site);
    impl_->sites.clear();
  }
  for (auto& site : sites) impl_->close_site(site);
  impl_->work.reset();
  // Connections end once their sockets are closed and the loop runs dry; a call still waiting
  // for its command's answer is not waited for long.
  if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->ended.wait_for(lock, std::chrono::milliseconds(500),
                               [&] { return impl_->loop_ended; })) {
      impl_->io.stop();
    }
  }
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

std::optional<std::string> Bridge::page_address(std::string_view label) {
  auto site = impl_->site(label);
  if (!site) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  if (site->closed) return std::nullopt;
  auto address = impl_->address_locked(*site);
  if (address.empty()) return std::nullopt;
  return address;
}

std::optional<std::uint16_t> Bridge::port(std::string_view label) const {
  auto site = impl_->site(label);
  if (!site) return std::nullopt;
  return site->port;
}

std::optional<std::string> Bridge::origin(std::string_view label) const {
  auto site = impl_->site(label);
  if (!site) return std::nullopt;
  return site->origin;
}

void Bridge::window_built(const Window& window) {
  auto site = std::make_shared<Site>();
  site->label = window.label();
  const auto& page = window.options().page;
  site->page_path = page.kind == PageRef::Kind::App ? page.value : "index.html";
  if (site->page_path.starts_with('/')) site->page_path.erase(0, 1);
  auto ticket = random_token(impl_->options.random, kTicketBytes);
  if (!ticket) {
    log::error(kLogTarget, "no random bytes for the window {}: it gets no page", site->label);
    return;
  }
  site->ticket = std::move(*ticket);
  boost::system::error_code ec;
  site->acceptor = std::make_unique<tcp::acceptor>(impl_->io);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  site->acceptor->open(endpoint.protocol(), ec);
  if (!ec) site->acceptor->bind(endpoint, ec);
  if (!ec) site->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::error(kLogTarget, "the window {} gets no port: {}", site->label, ec.message());
    return;
  }
  site->port = site->acceptor->local_endpoint().port();
  site->host = std::string(kLocalHostName) + ":" + std::to_string(site->port);
  site->origin = "http://" + site->host;
  std::string address;
  std::shared_ptr<Site> replaced;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    auto& slot = impl_->sites[site->label];
    replaced = std::exchange(slot, site);
    address = impl_->address_locked(*site);
  }
  if (replaced) impl_->close_site(replaced);
  asio::co_spawn(impl_->io, impl_->accept_loop(site), asio::detached);
  if (!address.empty() && impl_->options.on_address) {
    impl_->options.on_address(site->label, address);
  }
}

void Bridge::window_shown(const Window& window) {
  auto site = impl_->site(window.label());
  if (!site) return;
  std::string address;
  bool renewed = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (site->closed) return;
    if (site->page && site->page->is_open()) return;
    if (site->launch_code && site->code_opened) return;  // a browser is on its way
    renewed = !site->launch_code;
    address = impl_->address_locked(*site);
    site->code_opened = true;
  }
  if (address.empty()) return;
  if (renewed && impl_->options.on_address) impl_->options.on_address(site->label, address);
  if (impl_->options.open_page) impl_->options.open_page(site->label, address);
}

void Bridge::window_destroyed(const Window& window) {
  std::shared_ptr<Site> site;
  {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->sites.find(window.label());
    if (found == impl_->sites.end()) return;
    site = found->second;
    impl_->sites.erase(found);
  }
  impl_->close_site(site);
}

}  // namespace uvy::shell::bridge
