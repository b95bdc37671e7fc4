#include "tools/dev-service/dev_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/state.hpp"

namespace uvy::dev {

void DevService::State::record(const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex);
    requests.push_back(request);
  }
  changed.notify_all();
}

Answer DevService::State::answer_for(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    if (auto it = queued.find({request.method, request.path});
        it != queued.end() && !it->second.empty()) {
      Answer answer = std::move(it->second.front());
      it->second.pop_front();
      return answer;
    }
    std::size_t best = 0;
    for (const auto& route : routes) {
      if (route.method != request.method) continue;
      if (route.path == request.path) {
        handler = route.handler;
        break;
      }
      if (route.path.ends_with('*')) {
        const std::string_view prefix(route.path.data(), route.path.size() - 1);
        if (request.path.starts_with(prefix) && prefix.size() + 1 > best) {
          best = prefix.size() + 1;
          handler = route.handler;
        }
      }
    }
  }
  if (!handler) return Answer::error(404, "not_found", "No such endpoint.");
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return Answer::error(500, "handler_failed", e.what());
  }
}

std::optional<WsScript> DevService::State::socket_script_for(const RecordedRequest& request) {
  SocketHandler handler;
  {
    std::lock_guard lock(mutex);
    if (auto it = queued_sockets.find(request.path);
        it != queued_sockets.end() && !it->second.empty()) {
      WsScript script = std::move(it->second.front());
      it->second.pop_front();
      return script;
    }
    auto it = socket_routes.find(request.path);
    if (it == socket_routes.end()) return std::nullopt;
    handler = it->second;
  }
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return WsScript::refuse(Answer::error(500, "handler_failed", e.what()));
  }
}

void DevService::State::add_socket(std::shared_ptr<WsPeer> peer) {
  {
    std::lock_guard lock(mutex);
    sockets.push_back(std::move(peer));
  }
  changed.notify_all();
}

DevService::DevService() = default;

DevService::~DevService() { stop(); }

std::expected<std::unique_ptr<DevService>, std::string> DevService::start(
    DevServiceOptions options) {
  std::unique_ptr<DevService> service(new DevService());
  service->state_ = std::make_shared<State>(options.clock);
  service->auth_ = options.auth ? options.auth : std::make_shared<DevAuth>(options.clock);
  if (options.default_handlers) install_default_handlers(*service);
  auto server = Server::start(service->state_, options.port, options.tls);
  if (!server) return std::unexpected(server.error());
  service->server_ = std::move(*server);
  service->tls_ = options.tls.has_value();
  return service;
}

std::uint16_t DevService::port() const { return server_->port(); }

bool DevService::tls() const { return tls_; }

std::string DevService::origin() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port());
}

std::string DevService::base_url() const { return origin() + "/"; }

std::string DevService::url(std::string_view path) const { return origin() + std::string(path); }

void DevService::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  auto& routes = state_->routes;
  std::erase_if(routes,
                [&](const State::Route& r) { return r.method == method && r.path == path; });
  routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void DevService::enqueue(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->queued[{std::move(method), std::move(path)}].push_back(std::move(answer));
}

void DevService::route_socket(std::string path, SocketHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->socket_routes[std::move(path)] = std::move(handler);
}

void DevService::enqueue_socket(std::string path, WsScript script) {
  std::lock_guard lock(state_->mutex);
  state_->queued_sockets[std::move(path)].push_back(std::move(script));
}

std::vector<RecordedRequest> DevService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> DevService::requests(std::string_view method,
                                                  std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->requests) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

bool DevService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

bool DevService::wait_for_requests(std::string_view method, std::string_view path,
                                   std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::ranges::count_if(state_->requests, [&](const auto& r) {
             return r.method == method && r.path == path;
           })) >= count;
  });
}

void DevService::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

std::vector<std::shared_ptr<WsPeer>> DevService::sockets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sockets;
}

std::shared_ptr<WsPeer> DevService::wait_for_socket(std::size_t index,
                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, timeout, [&] { return state_->sockets.size() > index; })) {
    return nullptr;
  }
  return state_->sockets[index];
}

DevAuth& DevService::auth() { return *auth_; }

void DevService::stop() {
  if (server_) server_->stop();
}

}  // namespace uvy::dev
