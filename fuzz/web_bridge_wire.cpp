// The web bridge on its loopback port: the input is what up to four connections of a page send at
// once (split at 0x05), with 0x01 standing for the window's ticket, 0x02 for its origin, 0x03 for
// its host and 0x04 for its current launch code. Commands only ever run for a request that
// carried the ticket and the origin, under the name of a command path the input holds; the
// launch code is the only way to the ticket; event streams carry whole, named records.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "fuzz/support/check.hpp"
#include "platform/shell/bridge/bridge.hpp"
#include "platform/shell/bridge/request.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace {

using namespace uvy;
using namespace uvy::shell;
using namespace std::chrono_literals;

struct Called {
  std::string name;
  std::string window;
  std::string page_origin;
};

// One application with its bridge for the whole run; "main" stays open (its close is turned
// into a hide, as the program does).
struct Wire {
  std::optional<testing::RunningApp> app;
  std::shared_ptr<bridge::Bridge> bridge;
  std::mutex mutex;
  std::vector<Called> calls;
  std::uint16_t port = 0;
  std::string host;
  std::string origin;
  std::string ticket;
};

bool route(Wire& wire, CommandCall& call) {
  {
    std::lock_guard lock(wire.mutex);
    wire.calls.push_back({call.name, call.window_label, call.page_origin});
  }
  if (call.name == "emit") {
    // Every page hears it; the name is the page's own text.
    std::string event = "test://emit";
    if (auto found = call.args.find("event"); found != call.args.end() && found->is_string()) {
      event = found->get<std::string>();
    }
    (void)call.app.emit(event, call.args);
    call.resolver.resolve(Json(nullptr));
  } else if (call.name == "send") {
    auto channel = call.channel("channel");
    if (!channel) {
      call.resolver.reject(Json(channel.error()));
      return true;
    }
    (void)channel->send(call.args.dump());
    call.resolver.resolve(Json(nullptr));
  } else if (call.name == "bytes") {
    // Answers are wrapped, so that none reads as the ticket trade's.
    const std::string text = "b" + call.args.dump();
    call.resolver.resolve_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
  } else if (call.name == "fail") {
    call.resolver.reject(Json{{"failed", call.args}});
  } else {
    call.resolver.resolve(Json{{"args", call.args}});
  }
  return true;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    FUZZ_CHECK(errno == EINPROGRESS);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct Connection {
  int fd = -1;
  std::string out;
  std::size_t sent = 0;
  // A connection that asks for an event stream ends its side only once the others are done and
  // a few keep-alive intervals passed, so that what they emit and the keep-alives reach it.
  bool lingers = false;
  bool write_closed = false;
  bool ended = false;
  std::string received;
};

constexpr auto kLinger = 6ms;

// Writes each connection's bytes while reading what comes back, until the bridge has closed
// every connection; false when one stays open past the limit.
bool exchange(std::vector<Connection>& connections, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::chrono::steady_clock::time_point> others_done;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!others_done && std::all_of(connections.begin(), connections.end(),
                                    [](const auto& c) { return c.lingers || c.ended; })) {
      others_done = now;
    }
    const bool may_end_lingering = others_done && now - *others_done >= kLinger;
    std::vector<pollfd> polls;
    for (auto& c : connections) {
      if (c.ended) continue;
      if (!c.write_closed && c.sent == c.out.size() && (!c.lingers || may_end_lingering)) {
        ::shutdown(c.fd, SHUT_WR);
        c.write_closed = true;
      }
      short events = POLLIN;
      if (!c.write_closed && c.sent < c.out.size()) events |= POLLOUT;
      polls.push_back({c.fd, events, 0});
    }
    if (polls.empty()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left <= 0ms) return false;
    if (others_done && !may_end_lingering) left = std::min(left, 1ms);
    if (::poll(polls.data(), polls.size(), static_cast<int>(left.count())) < 0) continue;
    for (const auto& p : polls) {
      auto& c = *std::find_if(connections.begin(), connections.end(),
                              [&](const Connection& x) { return x.fd == p.fd; });
      if ((p.revents & POLLOUT) && !c.write_closed) {
        const auto n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) c.sent += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ::shutdown(c.fd, SHUT_WR);
          c.write_closed = true;
        }
      }
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        std::array<char, 16384> buffer;
        const auto n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          c.received.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          c.ended = true;
          c.write_closed = true;
        }
      }
    }
  }
}

std::string request(std::string_view method, std::string_view path, const Wire& wire,
                    std::string_view extra, std::string_view body) {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + wire.host +
         "\r\nOrigin: " + wire.origin + "\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string launch_code(Wire& wire) {
  const auto address = wire.bridge->page_address("main");
  FUZZ_CHECK(address.has_value());
  return address->substr(address->find("#launch=") + 8);
}

Wire& wire() {
  static Wire* made = [] {
    auto* w = new Wire;
    Builder builder;
    builder.invoke_handler([w](CommandCall& call) { return route(*w, call); });
    builder.on_window_event([](Window& window, WindowEvent& event) {
      if (event.kind() == WindowEvent::Kind::CloseRequested) {
        event.prevent_close();
        (void)window.hide();
      }
    });
    auto built = builder.build(testing::test_config({WindowConfig{}}));
    FUZZ_CHECK(built.has_value());
    w->app.emplace(std::move(*built));
    FUZZ_CHECK(w->app->ready());
    bridge::BridgeOptions options;
    options.serve = [](std::string_view path,
                       std::string_view host) -> std::optional<bridge::PageAnswer> {
      if (path == "/missing") return std::nullopt;
      return bridge::PageAnswer{"page " + std::string(path) + " of " + std::string(host),
                                "text/html", "default-src 'self'"};
    };
    options.body_limit = 8192;
    options.header_timeout = 2000ms;
    options.body_timeout = 2000ms;
    options.keep_alive_interval = 2ms;
    options.close_grace = 1ms;
    auto attached = bridge::Bridge::attach(w->app->handle(), std::move(options));
    FUZZ_CHECK(attached.has_value());
    w->bridge = *attached;
    w->port = *w->bridge->port("main");
    w->origin = *w->bridge->origin("main");
    w->host = w->origin.substr(std::string_view("http://").size());

    std::vector<Connection> trade(1);
    trade[0].fd = connect_to(w->port);
    trade[0].out =
        request("POST", "/__uvy/ticket", *w, "", "{\"launch\":\"" + launch_code(*w) + "\"}");
    FUZZ_CHECK(exchange(trade, 5000ms));
    ::close(trade[0].fd);
    const auto& answer = trade[0].received;
    const auto at = answer.find("{\"ticket\":\"");
    FUZZ_CHECK(answer.starts_with("HTTP/1.1 200") && at != std::string::npos);
    w->ticket = answer.substr(at + 11, answer.find('"', at + 11) - at - 11);
    FUZZ_CHECK(!w->ticket.empty());
    return w;
  }();
  return *made;
}

std::string substituted(std::string_view input, const Wire& wire, const std::string& code) {
  std::string out;
  for (const char c : input) {
    switch (c) {
      case '\x01':
        out += wire.ticket;
        break;
      case '\x02':
        out += wire.origin;
        break;
      case '\x03':
        out += wire.host;
        break;
      case '\x04':
        out += code;
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The names of the command paths in `text`, decoded as the bridge decodes them.
std::vector<std::string> command_paths(std::string_view text) {
  constexpr std::string_view kInvoke = "/__uvy/invoke/";
  std::vector<std::string> names;
  for (auto at = text.find(kInvoke); at != std::string_view::npos;
       at = text.find(kInvoke, at + 1)) {
    auto segment = text.substr(at + kInvoke.size());
    segment = segment.substr(0, segment.find_first_of(" ?#\r\n\t"));
    if (auto name = bridge::command_name(segment)) names.push_back(std::move(*name));
  }
  return names;
}

constexpr std::string_view kStreamType = "\r\nContent-Type: text/event-stream\r\n";

// After its head, an event stream holds only whole records: a keep-alive comment, or a named event
// with one line of data.
// The stream is the last answer on its connection, after any answers to pages before it.
void check_stream(std::string_view received) {
  const auto head_end = received.find("\r\n\r\n", received.find(kStreamType));
  FUZZ_CHECK(head_end != std::string_view::npos);
  std::string_view rest = received.substr(head_end + 4);
  // A NUL byte opening a line makes it no field for the page.
  FUZZ_CHECK(!rest.starts_with('\0') && !rest.contains(std::string_view("\n\0", 2)));
  while (!rest.empty()) {
    const auto end = rest.find("\n\n");
    FUZZ_CHECK(end != std::string_view::npos);
    const auto record = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (record == ": keep-alive") continue;
    FUZZ_CHECK(record.starts_with("event: "));
    const auto data = record.find('\n');
    FUZZ_CHECK(data != std::string_view::npos && data > 7);
    FUZZ_CHECK(record.substr(data + 1).starts_with("data: "));
    FUZZ_CHECK(!record.substr(data + 1).contains('\n'));
    FUZZ_CHECK(!record.substr(0, data).contains('\r'));
  }
}

}  // namespace

// The bridge's and the app's threads allocate while an input runs, so the engine's check for a
// leak after each input would run after nearly every one (15 ms each); leaks are still looked for
// when the run ends.
extern "C" void uvy_fuzz_flags(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char no_leak_check_per_input[] = "-detect_leaks=0";
  args.insert(args.begin() + 1, no_leak_check_per_input);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = wire();
  const std::string_view input = fuzz::as_text(data, size);
  const std::string code = launch_code(w);
  const std::string text = substituted(input, w, code);

  std::vector<Connection> connections;
  std::string_view rest = text;
  for (int i = 0; i < 4 && !(i > 0 && rest.empty()); ++i) {
    const auto cut = i == 3 ? std::string_view::npos : rest.find('\x05');
    Connection c;
    c.out = std::string(rest.substr(0, cut));
    c.lingers = c.out.contains("/__uvy/events");
    c.fd = connect_to(w.port);
    connections.push_back(std::move(c));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  std::size_t before;
  {
    std::lock_guard lock(w.mutex);
    before = w.calls.size();
  }
  FUZZ_CHECK(exchange(connections, 8000ms));
  for (auto& c : connections) ::close(c.fd);

  std::vector<Called> calls;
  {
    std::lock_guard lock(w.mutex);
    calls.assign(w.calls.begin() + static_cast<std::ptrdiff_t>(before), w.calls.end());
    w.calls.clear();
  }
  if (!calls.empty()) {
    // The ticket cannot be guessed: only its stand-in brings it, and the origin with it.
    FUZZ_CHECK(input.contains('\x01'));
    FUZZ_CHECK(text.contains(w.origin));
    const auto names = command_paths(text);
    FUZZ_CHECK(calls.size() <= names.size());
    for (const auto& call : calls) {
      FUZZ_CHECK(call.window == "main");
      FUZZ_CHECK(call.page_origin == w.origin);
      FUZZ_CHECK(std::find(names.begin(), names.end(), call.name) != names.end());
    }
  }
  for (const auto& c : connections) {
    // Whatever a connection sent, it is answered, refusals too: the bridge reads the rest of a
    // refused request before it closes.
    if (c.out.find_first_not_of("\r\n") != std::string::npos) FUZZ_CHECK(!c.received.empty());
    if (c.received.empty()) continue;
    FUZZ_CHECK(c.received.starts_with("HTTP/1.1 ") || c.received.starts_with("HTTP/1.0 "));
    // The ticket goes out only in trade for the launch code.
    if (c.received.contains("\r\n\r\n{\"ticket\":\"" + w.ticket + "\"")) {
      FUZZ_CHECK(input.contains('\x04'));
    }
    if (c.received.contains(kStreamType)) check_stream(c.received);
  }
  return 0;
}
