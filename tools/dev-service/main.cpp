// uvy-dev-service <port> [<certificate chain PEM> <private key PEM>]
// Serves the default handlers on 127.0.0.1 until interrupted.

#include <fmt/format.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/event_count.hpp"
#include "tools/dev-service/events.hpp"

int main(int argc, char** argv) {
  constexpr std::string_view kUsage =
      "usage: uvy-dev-service <port> [<certificate chain PEM> <private key PEM>]\n";
  if (argc != 2 && argc != 4) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  uvy::dev::DevServiceOptions options;
  const std::string_view port_text = argv[1];
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), options.port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size()) {
    fmt::print(stderr, "not a port: {}\n{}", port_text, kUsage);
    return 2;
  }
  if (argc == 4) options.tls = uvy::dev::TlsFiles{argv[2], argv[3]};

  // Blocked before the server thread starts, so that only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto service = uvy::dev::DevService::start(std::move(options));
  if (!service) {
    fmt::print(stderr, "{}\n", service.error());
    return 1;
  }
  // A store of our own in place of the default one, so that its count can be shown.
  auto events = uvy::dev::install_event_handlers(**service);
  uvy::dev::install_event_count_route(**service, [events] { return events->stored_count(); });
  fmt::print("uvy-dev-service listening on {}\n", (*service)->base_url());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  (*service)->stop();
  return 0;
}
