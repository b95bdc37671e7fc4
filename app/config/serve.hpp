#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "app/config/assets.hpp"
#include "app/config/security_policy.hpp"
#include "platform/runtime/random.hpp"
#include "platform/shell/bridge/bridge.hpp"

// One response of the embedded front end, as the web bridge sends it.
namespace uvy::app::config {

inline constexpr std::string_view kFallbackPage = "/index.html";

struct ServedAsset {
  std::string path;  // the entry served: the one asked for, or the main page in its place
  std::string body;
  std::string mime_type;
  std::string content_security_policy;  // the "Content-Security-Policy" header value
};

enum class ServeError : std::uint8_t {
  NotFound,           // neither the path nor the main page is in the table
  RandomUnavailable,  // no nonce could be drawn
};

// The file for a request path ("/" is the main page; the query and fragment play no part). A path
// the table does not hold is answered with the main page, under the same policy.
std::expected<ServedAsset, ServeError> serve_embedded(const EmbeddedAssets& assets,
                                                      const ContentPolicy& policy,
                                                      const PolicyHosts& hosts,
                                                      std::string_view request_path,
                                                      const runtime::RandomSource& random);

// The web bridge's page server over the embedded front end: every file under `policy`, its host
// roles filled with the requesting window's own host and port, so that its calls are same-origin.
shell::bridge::PageServer embedded_page_server(std::shared_ptr<const EmbeddedAssets> assets,
                                               ContentPolicy policy, runtime::RandomSource random);

// The content type of a front-end file by its extension.
std::string_view mime_type_of(std::string_view path);

}  // namespace uvy::app::config
