// The web bridge: a small command's round trip from a keep-alive client, against a bare loopback
// echo server that answers the same bytes to the same client; and the time from an emit to the
// event's first byte on the page's stream.

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "bench/ratio_reporter.hpp"
#include "platform/shell/bridge/bridge.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"
#include "tests/support/http_client.hpp"

namespace {

using uvy::shell::Json;
using uvy::testing::HttpAnswer;
using uvy::testing::HttpConnection;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct BridgeWorld {
  BridgeWorld() {
    uvy::shell::Builder builder;
    builder.invoke_handler([](uvy::shell::CommandCall& call) {
      call.resolver.resolve(call.args);
      return true;
    });
    app.emplace(std::move(builder.build(uvy::shell::testing::test_config({{}})).value()));
    bridge = uvy::shell::bridge::Bridge::attach(app->handle(), {}).value();
    port = *bridge->port("main");
    const auto origin = *bridge->origin("main");
    const auto url = *bridge->page_address("main");
    headers = {{"Host", origin.substr(7)}, {"Origin", origin}};
    HttpConnection trade(port);
    trade.send("POST", "/__uvy/ticket", headers,
               Json{{"launch", url.substr(url.find("#launch=") + 8)}}.dump());
    headers.emplace_back("X-Uvy-Ticket", Json::parse(trade.read_answer()->body)["ticket"]);
  }
  ~BridgeWorld() {
    bridge->stop();
    bridge.reset();
    app.reset();
  }
  std::optional<uvy::shell::testing::RunningApp> app;
  std::shared_ptr<uvy::shell::bridge::Bridge> bridge;
  std::uint16_t port = 0;
  Headers headers;
};

BridgeWorld& world() {
  static BridgeWorld instance;
  return instance;
}

const std::string kArgs = R"({"note":"a small call","n":42})";

std::string raw_answer(const HttpAnswer& answer) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " OK\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  return out + "\r\n" + answer.body;
}

// Reads each request (head and Content-Length body) and writes `answer`, on one thread.
class EchoServer {
 public:
  explicit EchoServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buffer;
    char chunk[8192];
    for (;;) {
      auto head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        auto at = buffer.find("Content-Length: ");
        std::size_t length = at < head_end ? std::stoul(buffer.substr(at + 16)) : 0;
        if (buffer.size() >= head_end + 4 + length) {
          buffer.erase(0, head_end + 4 + length);
          if (::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL) <= 0) break;
          continue;
        }
      }
      auto n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(client);
  }

  std::string answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void BM_BridgeCall(benchmark::State& state) {
  auto& w = world();
  HttpConnection connection(w.port);
  for (auto _ : state) {
    connection.send("POST", "/__uvy/invoke/echo", w.headers, kArgs);
    auto answer = connection.read_answer();
    if (!answer || answer->status != 200) state.SkipWithError("the call failed");
  }
}
BENCHMARK(BM_BridgeCall)->UseRealTime();

void BM_BareEchoCall(benchmark::State& state) {
  auto& w = world();
  HttpConnection probe(w.port);
  probe.send("POST", "/__uvy/invoke/echo", w.headers, kArgs);
  EchoServer server(raw_answer(*probe.read_answer()));
  HttpConnection connection(server.port());
  for (auto _ : state) {
    connection.send("POST", "/__uvy/invoke/echo", w.headers, kArgs);
    auto answer = connection.read_answer();
    if (!answer || answer->status != 200) state.SkipWithError("the call failed");
  }
}
BENCHMARK(BM_BareEchoCall)->UseRealTime();

// Microseconds from emit to the event's first byte on the stream, averaged.
double event_latency_us() {
  auto& w = world();
  HttpConnection stream(w.port);
  stream.send("POST", "/__uvy/events", w.headers, "");
  stream.read_answer(std::chrono::seconds(10), /*head_only=*/true);
  stream.read_until(
      [](const std::string& text) { return text.find("__open__") != std::string::npos; });
  const int rounds = 200;
  double total = 0;
  std::size_t seen = stream.received().size();
  for (int i = 0; i < rounds; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    (void)w.app->handle().emit_to("main", "bench://tick", Json{{"i", i}});
    stream.read_until([&](const std::string& text) { return text.size() > seen; });
    total +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count();
    stream.read_until([](const std::string& text) { return text.ends_with("\n\n"); });
    seen = stream.received().size();
  }
  return total / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  uvy::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("bridge call", "BM_BridgeCall/real_time", "BM_BareEchoCall/real_time");
  fmt::print("figure event latency us: {:.1f}\n", event_latency_us());
  benchmark::Shutdown();
  std::fflush(nullptr);
  std::_Exit(0);
}
