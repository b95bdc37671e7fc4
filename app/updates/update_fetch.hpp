#pragma once

#include <memory>
#include <string>

#include "host/net/http_transport.hpp"
#include "platform/shell/plugins/updater.hpp"

namespace uvy::app {

// The updater plugin's HTTP over the program's own client (verified TLS, no redirects).
std::shared_ptr<shell::HttpFetch> update_fetch(std::shared_ptr<host::HttpTransport> transport);

// An https-only client for the update feed; `extra_ca_file` is for tests against a local service.
std::expected<std::shared_ptr<host::HttpTransport>, host::TransportError> update_transport(
    std::string extra_ca_file = {});

// The updater plugin's options for this build: the fetch above, the configuration's version
// order, this build's operating system, architecture and version.
shell::UpdaterOptions updater_options(std::shared_ptr<shell::HttpFetch> fetch);

// The updater plugin of the running application, on an HTTP client of its own. When the client
// cannot start, every check fails with that reason.
shell::Plugin app_updater_plugin();

}  // namespace uvy::app
