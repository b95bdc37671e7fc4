#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "host/net/api_types.hpp"
#include "host/net/service_client.hpp"
#include "host/session/session_records.hpp"

namespace uvy::host {

// POST /v1/auth/refresh with {"refresh_token":..}; no bearer token, the client's default
// time-out.
ApiRequest build_refresh_request(const ServiceHttp& service, const std::string& refresh_token);

// One refresh request: 200 with readable tokens and a text user id gives Tokens, 401 Rejected,
// 409 Conflict; every other status and every failure to send or read gives Failed.
boost::asio::awaitable<RefreshReply> request_token_refresh(const ServiceHttp& service,
                                                           std::string refresh_token);

}  // namespace uvy::host
