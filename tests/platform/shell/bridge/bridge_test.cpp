#include "platform/shell/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"
#include "tests/support/http_client.hpp"

namespace uvy::shell::bridge {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;
using uvy::testing::HttpAnswer;
using uvy::testing::HttpConnection;

template <class F>
bool eventually(F ready, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One window's page as a browser holds it after the ticket trade.
struct PageKeys {
  std::string label;
  std::uint16_t port = 0;
  std::string host;
  std::string origin;
  std::string ticket;
};

std::string launch_code_of(const std::string& url) { return url.substr(url.find("#launch=") + 8); }

// An app with `main` built at start and `tray` built by the test, a test router, and the bridge.
class BridgeTest : public ::testing::Test {
 protected:
  void start(BridgeOptions options = {}) {
    Builder builder;
    builder.invoke_handler([this](CommandCall& call) { return route(call); });
    builder.on_window_event([this](Window& window, WindowEvent& event) {
      {
        std::lock_guard lock(mutex_);
        window_events_.push_back(window.label() + " " +
                                 std::string(window_event_name(event.kind())));
      }
      if (event.kind() == WindowEvent::Kind::CloseRequested && window.label() == "main") {
        event.prevent_close();
        (void)window.hide();
      }
    });
    auto built = builder.build(testing::test_config({WindowConfig{}}));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    ASSERT_TRUE(app_->ready());
    options.serve = [](std::string_view path, std::string_view host) -> std::optional<PageAnswer> {
      return PageAnswer{"page " + std::string(path) + " of " + std::string(host), "text/html",
                        "default-src 'self'"};
    };
    options.on_address = [this](const std::string& label, const std::string& url) {
      std::lock_guard lock(mutex_);
      addresses_.emplace_back(label, url);
    };
    auto attached = Bridge::attach(app_->handle(), std::move(options));
    ASSERT_TRUE(attached) << attached.error();
    bridge_ = *attached;
  }

  void TearDown() override {
    if (bridge_) bridge_->stop();
    bridge_.reset();
    app_.reset();
  }

  bool route(CommandCall& call) {
    calls_.fetch_add(1);
    if (call.name == "echo") {
      call.resolver.resolve(Json{{"args", call.args}, {"window", call.window_label}});
    } else if (call.name == "fail") {
      call.resolver.reject(Json{{"kind", "refused"}, {"message", "no"}});
    } else if (call.name == "bytes") {
      std::vector<std::uint8_t> all(256);
      for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
      call.resolver.resolve_bytes(std::move(all));
    } else if (call.name == "emit_then_send") {
      // An event, then three channel messages, then the answer: the page sees them in order.
      auto channel = call.channel("channel");
      if (!channel) {
        call.resolver.reject(Json(channel.error()));
        return true;
      }
      (void)call.app.emit_to(call.window_label, "test://ping", Json{{"n", 0}});
      for (int i = 1; i <= 3; ++i) (void)channel->send(Json{{"n", i}}.dump());
      call.resolver.resolve(Json("sent"));
    } else if (call.name == "size") {
      call.resolver.resolve(Json(call.args["text"].get_ref<const std::string&>().size()));
    } else if (call.name == "slow") {
      std::thread([resolver = std::move(call.resolver)]() mutable {
        std::this_thread::sleep_for(200ms);
        resolver.resolve(Json("late"));
      }).detach();
    } else {
      return false;
    }
    return true;
  }

  PageKeys keys(const std::string& label) {
    PageKeys keys;
    keys.label = label;
    keys.port = *bridge_->port(label);
    keys.origin = *bridge_->origin(label);
    keys.host = keys.origin.substr(std::string("http://").size());
    auto code = launch_code_of(*bridge_->page_address(label));
    auto traded = post(keys, "/__uvy/ticket", Json{{"launch", code}}.dump(), /*ticket=*/false);
    EXPECT_EQ(traded.status, 200) << label;
    auto body = Json::parse(traded.body);
    EXPECT_EQ(body["window"], label);
    keys.ticket = body["ticket"].get<std::string>();
    return keys;
  }

  static Headers headers(const PageKeys& keys, bool ticket = true) {
    Headers out = {{"Host", keys.host}, {"Origin", keys.origin}};
    if (ticket) out.emplace_back("X-Uvy-Ticket", keys.ticket);
    return out;
  }

  static HttpAnswer post(const PageKeys& keys, const std::string& path, const std::string& body,
                         bool ticket = true) {
    HttpConnection connection(keys.port);
    EXPECT_TRUE(connection.send("POST", path, headers(keys, ticket), body));
    auto answer = connection.read_answer();
    return answer.value_or(HttpAnswer{});
  }

  static HttpAnswer invoke(const PageKeys& keys, const std::string& command,
                           const std::string& args = "{}") {
    return post(keys, "/__uvy/invoke/" + command, args);
  }

  Window tray() {
    auto built = app_->handle().build_window(WindowOptions{.label = "tray", .visible = false});
    EXPECT_TRUE(built) << built.error();
    return *built;
  }

  std::vector<std::string> window_events() {
    std::lock_guard lock(mutex_);
    return window_events_;
  }

  std::optional<testing::RunningApp> app_;
  std::shared_ptr<Bridge> bridge_;
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> addresses_;
  std::vector<std::string> window_events_;
};

// Reads one event stream; every record as "name data".
class EventStream {
 public:
  explicit EventStream(const PageKeys& keys) : connection_(keys.port) {
    Headers h = {{"Host", keys.host}, {"Origin", keys.origin}, {"X-Uvy-Ticket", keys.ticket}};
    connection_.send("POST", "/__uvy/events", h, "");
    head_ = connection_.read_answer(10s, /*head_only=*/true);
  }
  const std::optional<HttpAnswer>& head() const { return head_; }
  // Waits for `count` records in all.
  std::vector<std::string> records(std::size_t count) {
    connection_.read_until([&](const std::string& text) { return parse(text).size() >= count; });
    return parse(connection_.received());
  }
  bool ended() { return connection_.closed_by_peer(); }
  bool wait_for(std::string_view text) {
    return connection_.read_until(
        [&](const std::string& received) { return received.find(text) != std::string::npos; });
  }
  const std::string& received() const { return connection_.received(); }

 private:
  static std::vector<std::string> parse(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
      auto end = text.find("\n\n", at);
      if (end == std::string::npos) break;
      std::string record = text.substr(at, end - at);
      at = end + 2;
      if (record.starts_with(":")) continue;
      auto data = record.find("\ndata: ");
      out.push_back(record.substr(7, data - 7) + " " + record.substr(data + 7));
    }
    return out;
  }
  HttpConnection connection_;
  std::optional<HttpAnswer> head_;
};

TEST_F(BridgeTest, CallsAnswerTheirValueFailureOrBytesOnceEach) {
  start();
  auto main = keys("main");
  struct Case {
    std::string command;
    std::string args;
    int status;
    std::string type;
    std::string body;
  };
  std::string all_bytes(256, '\0');
  for (int i = 0; i < 256; ++i) all_bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  const Case cases[] = {
      {"echo", R"({"x":[1,"é"]})", 200, "application/json",
       R"({"args":{"x":[1,"é"]},"window":"main"})"},
      {"fail", "{}", 422, "application/json", R"({"kind":"refused","message":"no"})"},
      {"bytes", "{}", 200, "application/octet-stream", all_bytes},
      {"nothing%7Chere", "{}", 422, "application/json", R"("unknown command: nothing|here")"},
      {"slow", "{}", 200, "application/json", R"("late")"},
  };
  for (const auto& c : cases) {
    auto answer = invoke(main, c.command, c.args);
    EXPECT_EQ(answer.status, c.status) << c.command;
    EXPECT_EQ(answer.header("content-type"), c.type) << c.command;
    EXPECT_EQ(answer.body, c.body) << c.command;
  }
}

TEST_F(BridgeTest, RefusalsRunNothingAndAnswerAnEmptyBody) {
  BridgeOptions options;
  options.body_limit = 1024;
  start(options);
  auto main = keys("main");
  (void)tray();
  auto other = keys("tray");
  const int before = calls_.load();
  struct Case {
    std::string what;
    std::string method;
    std::string path;
    Headers headers;
    std::string body;
    int status;
  };
  const auto with = [&](std::string host, std::string origin, std::string ticket) {
    Headers h;
    if (!host.empty()) h.emplace_back("Host", host);
    if (!origin.empty()) h.emplace_back("Origin", origin);
    if (!ticket.empty()) h.emplace_back("X-Uvy-Ticket", ticket);
    return h;
  };
  const std::string echo = "/__uvy/invoke/echo";
  const Case cases[] = {
      {"no ticket", "POST", echo, with(main.host, main.origin, ""), "{}", 403},
      {"another window's ticket", "POST", echo, with(main.host, main.origin, other.ticket), "{}",
       403},
      {"a made-up ticket", "POST", echo, with(main.host, main.origin, main.ticket + "x"), "{}",
       403},
      {"another origin", "POST", echo, with(main.host, other.origin, main.ticket), "{}", 403},
      {"no origin", "POST", echo, with(main.host, "", main.ticket), "{}", 403},
      {"a rebinding host", "POST", echo,
       with("attacker.example:" + std::to_string(main.port), main.origin, main.ticket), "{}", 421},
      {"the loopback address as host", "GET", "/",
       with("127.0.0.1:" + std::to_string(main.port), "", ""), "", 421},
      {"not JSON", "POST", echo, with(main.host, main.origin, main.ticket), "{x", 400},
      {"arguments that are no object", "POST", echo, with(main.host, main.origin, main.ticket),
       "[1]", 400},
      {"past the body limit", "POST", echo, with(main.host, main.origin, main.ticket),
       std::string(2048, ' '), 413},
      {"an unknown method", "PUT", echo, with(main.host, main.origin, main.ticket), "{}", 405},
      {"GET of a bridge path", "GET", echo, with(main.host, main.origin, main.ticket), "", 405},
      {"POST of a page path", "POST", "/index.html", with(main.host, main.origin, main.ticket),
       "{}", 405},
      {"an unknown bridge path", "POST", "/__uvy/nothing",
       with(main.host, main.origin, main.ticket), "{}", 404},
      {"a used launch code", "POST", "/__uvy/ticket", with(main.host, main.origin, ""),
       Json{{"launch", "used"}}.dump(), 403},
      {"a bad escape in the name", "POST", "/__uvy/invoke/ec%4",
       with(main.host, main.origin, main.ticket), "{}", 400},
  };
  for (const auto& c : cases) {
    HttpConnection connection(main.port);
    connection.send(c.method, c.path, c.headers, c.body);
    auto answer = connection.read_answer();
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    EXPECT_EQ(answer->body, "") << c.what;
  }
  EXPECT_EQ(calls_.load(), before);
}

TEST_F(BridgeTest, LaunchCodeTradesOnceAndTheTicketFixesTheWindow) {
  start();
  const auto url = *bridge_->page_address("main");
  const auto code = launch_code_of(url);
  EXPECT_TRUE(url.starts_with(*bridge_->origin("main") + "/index.html#launch=")) << url;
  auto main = keys("main");  // trades the code
  Headers h = {{"Host", main.host}, {"Origin", main.origin}};
  HttpConnection again(main.port);
  again.send("POST", "/__uvy/ticket", h, Json{{"launch", code}}.dump());
  EXPECT_EQ(again.read_answer()->status, 403);
  EXPECT_GE(main.ticket.size(), 22U);  // at least 128 bits in base64url
  EXPECT_NE(launch_code_of(*bridge_->page_address("main")), code);

  (void)tray();
  auto tray_keys = keys("tray");
  EXPECT_NE(tray_keys.port, main.port);
  EXPECT_EQ(Json::parse(invoke(tray_keys, "echo", R"({"window":"main"})").body)["window"], "tray");
}

TEST_F(BridgeTest, DestroyedWindowsTicketDiesAndItsRebuildGetsNewOnes) {
  start();
  auto first = tray();
  auto old = keys("tray");
  HttpConnection kept(old.port);
  kept.send("GET", "/", {{"Host", old.host}});
  ASSERT_EQ(kept.read_answer()->status, 200);
  ASSERT_TRUE(first.destroy());
  // A connection kept open from before serves nothing more either.
  kept.send("GET", "/", {{"Host", old.host}});
  auto after = kept.read_answer(2s);
  EXPECT_TRUE(!after || after->status == 403);
  HttpConnection refused(old.port);
  if (refused.connected()) {
    refused.send("POST", "/__uvy/invoke/echo", headers(old), "{}");
    auto answer = refused.read_answer(2s);
    EXPECT_TRUE(!answer || answer->status == 403);
  }
  (void)tray();
  auto renewed = keys("tray");
  EXPECT_NE(renewed.ticket, old.ticket);
  EXPECT_EQ(invoke(renewed, "echo").status, 200);
}

TEST_F(BridgeTest, PagesComeFromTheServerUnderItsPolicyForTheWindowsOwnHost) {
  start();
  auto main = keys("main");
  HttpConnection connection(main.port);
  connection.send("GET", "/assets/app.js?v=1", {{"Host", main.host}});
  auto answer = connection.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "page /assets/app.js of " + main.host);
  EXPECT_EQ(answer->header("content-security-policy"), "default-src 'self'");
  EXPECT_EQ(answer->header("cache-control"), "no-store");
  // The same connection serves the next request.
  connection.send("HEAD", "/", {{"Host", main.host}});
  auto head = connection.read_answer(10s, /*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
}

TEST_F(BridgeTest, BodiesOfNineMebibytesReachTheCommandByDefault) {
  start();
  auto main = keys("main");
  const std::string text(9 * 1024 * 1024, 'a');
  auto answer = invoke(main, "size", Json{{"text", text}}.dump());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, std::to_string(text.size()));
}

TEST_F(BridgeTest, StreamCarriesEventsAndChannelMessagesInOrder) {
  start();
  auto main = keys("main");
  // Sent while no page listens: dropped.
  ASSERT_TRUE(app_->handle().emit("test://before", Json{{"lost", true}}));
  EventStream stream(main);
  ASSERT_TRUE(stream.head());
  EXPECT_EQ(stream.head()->status, 200);
  EXPECT_EQ(stream.head()->header("content-type"), "text/event-stream");
  EXPECT_EQ(stream.records(1), std::vector<std::string>{"__open__ {}"});

  auto opened = post(main, "/__uvy/channel", "");
  ASSERT_EQ(opened.status, 200);
  auto channel = Json::parse(opened.body)["channel"].get<std::string>();
  EXPECT_TRUE(channel.starts_with("__channel__:"));
  const auto id = channel.substr(std::string("__channel__:").size());
  auto sent = invoke(main, "emit_then_send", Json{{"channel", channel}}.dump());
  EXPECT_EQ(sent.status, 200) << sent.body;
  ASSERT_TRUE(app_->handle().emit("test://all", Json{{"to", "everyone"}}));
  const std::vector<std::string> expected = {
      "__open__ {}",
      R"(test://ping {"n":0})",
      R"(__channel__ {"channel":)" + id + R"(,"message":{"n":1}})",
      R"(__channel__ {"channel":)" + id + R"(,"message":{"n":2}})",
      R"(__channel__ {"channel":)" + id + R"(,"message":{"n":3}})",
      R"(test://all {"to":"everyone"})",
  };
  EXPECT_EQ(stream.records(expected.size()), expected);
}

// A keep-alive line once wrote its string's terminating NUL too, which the page read as the start
// of the next line: the event after it lost its name ("\0event" is no field).
TEST_F(BridgeTest, EventsAfterAKeepAliveKeepTheirNameOnEveryPage) {
  BridgeOptions options;
  options.keep_alive_interval = 20ms;
  start(options);
  auto main = keys("main");
  (void)tray();
  auto other = keys("tray");
  EventStream first(main);
  EventStream second(other);
  for (auto* stream : {&first, &second}) {
    ASSERT_EQ(stream->records(1).size(), 1U);
    ASSERT_TRUE(stream->wait_for(": keep-alive\n\n"));
  }
  ASSERT_TRUE(app_->handle().emit("session://changed", Json{{"signed_in", true}}));
  const std::vector<std::string> expected = {"__open__ {}",
                                             R"(session://changed {"signed_in":true})"};
  for (auto* stream : {&first, &second}) {
    EXPECT_EQ(stream->records(expected.size()), expected);
    EXPECT_EQ(stream->received().find('\0'), std::string::npos);
  }
}

TEST_F(BridgeTest, SecondStreamReplacesTheFirstAndAGonePageClosesItsChannels) {
  start();
  auto main = keys("main");
  auto first = std::make_unique<EventStream>(main);
  ASSERT_EQ(first->records(1).size(), 1U);
  auto channel = Json::parse(post(main, "/__uvy/channel", "").body)["channel"].get<std::string>();
  EventStream second(main);
  ASSERT_EQ(second.records(1).size(), 1U);
  EXPECT_TRUE(first->ended());
  // The first page's channel went with it.
  auto sent = invoke(main, "emit_then_send", Json{{"channel", channel}}.dump());
  EXPECT_EQ(sent.status, 422) << sent.body;
}

TEST_F(BridgeTest, PageFocusBlurAndCloseReachTheWindowModel) {
  BridgeOptions options;
  options.close_grace = 50ms;
  start(options);
  auto main = keys("main");
  auto window = *app_->handle().get_window("main");
  EventStream stream(main);
  ASSERT_EQ(stream.records(1).size(), 1U);
  EXPECT_EQ(post(main, "/__uvy/window", R"({"event":"blur"})").status, 204);
  ASSERT_TRUE(eventually([&] { return !*window.is_focused(); }, 5s));
  EXPECT_EQ(post(main, "/__uvy/window", R"({"event":"focus"})").status, 204);
  ASSERT_TRUE(eventually([&] { return *window.is_focused(); }, 5s));
  EXPECT_EQ(post(main, "/__uvy/window", R"({"event":"close"})").status, 204);
  ASSERT_TRUE(eventually([&] { return !*window.is_visible(); }, 5s));
  auto events = window_events();
  EXPECT_NE(std::find(events.begin(), events.end(), "main close-requested"), events.end());
  EXPECT_EQ(post(main, "/__uvy/window", R"({"event":"scroll"})").status, 400);
}

TEST_F(BridgeTest, ShowOpensAPageOnlyWhenNoneIsAttached) {
  std::vector<std::string> opened;
  std::mutex opened_mutex;
  BridgeOptions options;
  options.open_page = [&](const std::string& label, const std::string&) {
    std::lock_guard lock(opened_mutex);
    opened.push_back(label);
  };
  start(options);
  auto count = [&] {
    std::lock_guard lock(opened_mutex);
    return opened.size();
  };
  EXPECT_EQ(count(), 1U);  // main was built visible
  auto window = *app_->handle().get_window("main");
  ASSERT_TRUE(window.show());
  EXPECT_EQ(count(), 1U);  // its browser is on its way with the unused code
  auto main = keys("main");
  EventStream stream(main);
  ASSERT_EQ(stream.records(1).size(), 1U);
  ASSERT_TRUE(window.show());
  EXPECT_EQ(count(), 1U);  // attached
  auto hidden = tray();
  EXPECT_EQ(count(), 1U);  // built hidden: an address, no page
  ASSERT_TRUE(hidden.show());
  EXPECT_EQ(count(), 2U);
}

TEST_F(BridgeTest, HundredConcurrentCallsGetTheirOwnAnswers) {
  start();
  auto main = keys("main");
  // Ten kept connections, as a browser's few per origin, each with ten calls, half of them slow.
  std::vector<std::future<int>> matched;
  for (int c = 0; c < 10; ++c) {
    matched.push_back(std::async(std::launch::async, [&, c] {
      HttpConnection connection(main.port);
      int good = 0;
      for (int i = c * 10; i < c * 10 + 10; ++i) {
        connection.send("POST", "/__uvy/invoke/echo", headers(main), Json{{"i", i}}.dump());
        auto answer = connection.read_answer();
        if (answer && answer->status == 200 && Json::parse(answer->body)["args"]["i"] == i) ++good;
      }
      return good;
    }));
  }
  for (auto& done : matched) EXPECT_EQ(done.get(), 10);
}

}  // namespace
}  // namespace uvy::shell::bridge
