#include "app/commands_ui/sign_in_links.hpp"

#include <vector>

#include "app/commands_ui/sign_in_commands.hpp"
#include "app/commands_ui/ui_host.hpp"
#include "app/lib/base/main_window.hpp"
#include "platform/runtime/runtime.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {

void on_deep_link_urls(const shell::AppHandle& app, const shell::Json& payload) {
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    std::string link = item.get<std::string>();
    if (!parses_as_url(link)) return;
    links.push_back(std::move(link));
  }
  auto runtime = app.runtime();
  if (!runtime) return;
  for (auto& link : links) runtime->spawn_detached(handle_sign_in_link(app, std::move(link)));
}

boost::asio::awaitable<void> handle_sign_in_link(shell::AppHandle app, std::string link) {
  auto host = app.try_state<UiHost>();
  if (!host) co_return;
  auto outcome = co_await complete_sign_in_link(*host->service, std::move(link));
  switch (outcome.kind) {
    case SignInLinkOutcome::Kind::Ignored:
      co_return;
    case SignInLinkOutcome::Kind::SignedIn:
      (void)show_main_window_at(app, "/");
      co_return;
    case SignInLinkOutcome::Kind::Refused: {
      (void)show_main_window_at(app, std::nullopt);
      auto payload = json::parse(host::ipc_error_to_json(*outcome.error));
      if (payload) (void)app.emit_to("main", kSignInRefusedEvent, *payload);
      co_return;
    }
  }
}

}  // namespace uvy::app
