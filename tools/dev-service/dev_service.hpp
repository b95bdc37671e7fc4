#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "tools/dev-service/answer.hpp"
#include "tools/dev-service/socket.hpp"

namespace uvy::dev {

class DevAuth;

struct TlsFiles {
  std::filesystem::path cert_chain;   // PEM, the server certificate first
  std::filesystem::path private_key;  // PEM
};

struct DevServiceOptions {
  std::uint16_t port = 0;  // 0: any free port, see DevService::port
  std::optional<TlsFiles> tls;
  bool default_handlers = true;
  // The service's time: token lifetimes and the "date" header.
  runtime::WallClock clock = runtime::system_wall_clock();
  // The accounts and tokens to serve, so that a restarted service keeps those of the one before;
  // a new set when none.
  std::shared_ptr<DevAuth> auth;
};

// A local stand-in for the service on 127.0.0.1: HTTP/1.1 with keep-alive and WebSocket upgrades,
// optionally over TLS. Requests are answered, in this order, by the answers queued for their
// method and path, by the handler routed for them, or with 404. Every request is recorded,
// WebSocket upgrades included. All members are thread-safe. Handlers run on the server's one
// thread, so a handler that blocks holds up every connection: delays belong in the Answer.
class DevService {
 public:
  using Handler = std::function<Answer(const RecordedRequest&)>;
  using SocketHandler = std::function<WsScript(const RecordedRequest&)>;

  static std::expected<std::unique_ptr<DevService>, std::string> start(
      DevServiceOptions options = {});
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  std::uint16_t port() const;
  bool tls() const;
  // "http://127.0.0.1:{port}" (or https), without a trailing "/".
  std::string origin() const;
  // origin() + "/": a base address with path "/".
  std::string base_url() const;
  // origin() + path.
  std::string url(std::string_view path) const;

  // A path ending in "*" matches every path that starts with what comes before it; exact routes
  // win over prefixes, longer prefixes over shorter ones. A new route for the same method and
  // path replaces the old one.
  void route(std::string method, std::string path, Handler handler);
  // Answered, first in first out, to the next requests with exactly this method and path.
  void enqueue(std::string method, std::string path, Answer answer);

  // WebSocket upgrades on a path go to its socket scripts (queued first, then the handler); an
  // upgrade on a path without a socket route is an ordinary request.
  void route_socket(std::string path, SocketHandler handler);
  void enqueue_socket(std::string path, WsScript script);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  // True once at least `count` requests (of that method and path) have been recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_requests(std::string_view method, std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout) const;
  void clear_requests();

  // Accepted WebSockets, in the order their handshakes completed.
  std::vector<std::shared_ptr<WsPeer>> sockets() const;
  // The socket with this index (from 0) once it exists, or null after the timeout.
  std::shared_ptr<WsPeer> wait_for_socket(std::size_t index,
                                          std::chrono::milliseconds timeout) const;

  // Accounts and tokens of the default handlers.
  DevAuth& auth();

  // Closes the listener and every connection; the destructor does it too.
  void stop();

  struct State;
  class Server;

 private:
  DevService();
  std::shared_ptr<State> state_;
  std::shared_ptr<DevAuth> auth_;
  std::unique_ptr<Server> server_;
  bool tls_ = false;
};

}  // namespace uvy::dev
