#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/net/http_transport.hpp"

namespace uvy::host {

struct ApiBody {
  std::string bytes;
  std::string content_type;
};

// One request to the service, built by the caller and handed over whole.
struct ApiRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Added before every other header, in list order; a repeated name is sent again.
  HttpHeaders headers;
  std::optional<std::string> bearer_token;
  std::optional<ApiBody> body;
  // Milliseconds for the whole exchange; without one the client's default applies.
  std::optional<std::uint64_t> timeout_ms;
};

// A whole answer, whatever its status.
struct ApiAnswer {
  std::uint16_t status = 0;
  // Only "retry-after", "content-type" and "content-disposition", names in lower case.
  HttpHeaders headers;
  std::string body;
};

}  // namespace uvy::host
