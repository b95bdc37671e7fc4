#pragma once

#include <boost/url/url_view.hpp>

#include <string>
#include <string_view>

namespace uvy::host {

// The live channel's address: the base address with the absolute path "/v1/live" (its path,
// query and fragment replaced), scheme "wss" for an https base and "ws" for any other, and the
// one query pair "token" in form encoding. The result holds a secret: never log it.
std::string live_socket_url(boost::urls::url_view base, std::string_view access_token);

}  // namespace uvy::host
