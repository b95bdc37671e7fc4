#include "tools/dev-service/echo_handler.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "tools/dev-service/dev_service.hpp"

namespace uvy::dev {

void install_echo_handler(DevService& service, std::string_view prefix) {
  const std::string route = std::string(prefix) + "*";
  static constexpr std::array kMethods = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  for (const char* method : kMethods) {
    service.route(method, route, [](const RecordedRequest& request) {
      nlohmann::ordered_json echo;
      echo["method"] = request.method;
      echo["target"] = request.target;
      auto headers = nlohmann::ordered_json::array();
      for (const auto& header : request.headers) {
        headers.push_back({header.name, header.value});
      }
      echo["headers"] = std::move(headers);
      echo["body"] = request.body;
      const auto bearer = request.bearer_token();
      echo["bearer"] = bearer ? nlohmann::ordered_json(*bearer) : nlohmann::ordered_json();
      return Answer::json(200, echo.dump());
    });
  }
}

}  // namespace uvy::dev
