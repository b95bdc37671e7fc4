#include "host/session/token_refresh.hpp"

namespace uvy::host {

ApiRequest build_refresh_request(const ServiceHttp& service, const std::string& refresh_token) {
  ApiRequest request;
  request.method = HttpMethod::Post;
  request.url = service.join("/v1/auth/refresh");
  json::Value body = json::Value::object();
  body["refresh_token"] = refresh_token;
  api_request_json_body(request, body);
  return request;
}

boost::asio::awaitable<RefreshReply> request_token_refresh(const ServiceHttp& service,
                                                           std::string refresh_token) {
  ApiRequest request = build_refresh_request(service, refresh_token);
  auto answer = co_await send_api_request(service, std::move(request));
  if (!answer) co_return RefreshReply{RefreshReply::Kind::Failed, std::nullopt};
  switch (answer->status) {
    case 200: {
      auto tokens = auth_tokens_from_json(answer->body);
      if (!tokens || !auth_tokens_user_id(*tokens)) break;
      co_return RefreshReply{RefreshReply::Kind::Tokens, std::move(tokens)};
    }
    case 401:
      co_return RefreshReply{RefreshReply::Kind::Rejected, std::nullopt};
    case 409:
      co_return RefreshReply{RefreshReply::Kind::Conflict, std::nullopt};
    default:
      break;
  }
  co_return RefreshReply{RefreshReply::Kind::Failed, std::nullopt};
}

}  // namespace uvy::host
