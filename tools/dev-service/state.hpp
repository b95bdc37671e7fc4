#pragma once

// The routing tables and records shared by DevService and its server thread.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {

struct DevService::State {
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };

  explicit State(runtime::WallClock wall_clock) : clock(std::move(wall_clock)) {}

  void record(const RecordedRequest& request);
  Answer answer_for(const RecordedRequest& request);
  // None when the path has no socket route: the upgrade is then an ordinary request.
  std::optional<WsScript> socket_script_for(const RecordedRequest& request);
  void add_socket(std::shared_ptr<WsPeer> peer);
  std::int64_t now_ms() const { return clock(); }

  const runtime::WallClock clock;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::map<std::pair<std::string, std::string>, std::deque<Answer>> queued;
  std::vector<Route> routes;
  std::map<std::string, std::deque<WsScript>> queued_sockets;
  std::map<std::string, SocketHandler> socket_routes;
  std::vector<std::shared_ptr<WsPeer>> sockets;
};

// The listener and its connections, on one thread of their own.
class DevService::Server {
 public:
  static std::expected<std::unique_ptr<Server>, std::string> start(
      std::shared_ptr<State> state, std::uint16_t port, const std::optional<TlsFiles>& tls);
  virtual ~Server() = default;
  virtual std::uint16_t port() const = 0;
  virtual void stop() = 0;
};

}  // namespace uvy::dev
