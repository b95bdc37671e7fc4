#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "app/commands/command_args.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/router.hpp"
#include "app/commands_ui/api_fetch.hpp"
#include "app/commands_ui/app_info.hpp"
#include "app/commands_ui/external_links.hpp"
#include "app/commands_ui/sign_in_commands.hpp"
#include "app/commands_ui/ui_host.hpp"
#include "app/commands_ui/windows.hpp"
#include "host/session/session_records.hpp"
#include "platform/runtime/random.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins/plugins.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kHost = "host";

void resolve_json_text(shell::CommandCall& call, std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    call.resolver.reject(ipc_error_value(host::IpcError{host::IpcErrorKind::Unavailable,
                                                        "The answer couldn't be read.",
                                                        std::nullopt, std::nullopt}));
    return;
  }
  call.resolver.resolve(std::move(*value));
}

void refuse_ipc(shell::CommandCall& call, const host::IpcError& error) {
  call.resolver.reject(ipc_error_value(error));
}

template <class Answer>
void answer_status(shell::CommandCall& call, const Answer& answer) {
  if (!answer) {
    refuse_ipc(call, answer.error());
    return;
  }
  resolve_json_text(call, host::session_status_json_text(*answer));
}

awaitable<void> run_session_status(shell::CommandCall call) {
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) co_return refuse_call(call, ui.error());
  auto service = (*ui)->service;
  auto status = co_await session_status(*service);
  resolve_json_text(call, host::session_status_json_text(status));
}

awaitable<void> run_sign_in_code(shell::CommandCall call) {
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) co_return refuse_call(call, ui.error());
  auto email = read_text_argument(call, "email");
  if (!email) co_return refuse_call(call, email.error());
  auto code = read_text_argument(call, "code");
  if (!code) co_return refuse_call(call, code.error());
  auto service = (*ui)->service;
  auto answer = co_await sign_in_code(*service, std::move(*email), std::move(*code));
  answer_status(call, answer);
}

awaitable<void> run_sign_in_token(shell::CommandCall call) {
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) co_return refuse_call(call, ui.error());
  auto token = read_text_argument(call, "token");
  if (!token) co_return refuse_call(call, token.error());
  auto service = (*ui)->service;
  auto answer = co_await sign_in_token(*service, std::move(*token));
  answer_status(call, answer);
}

awaitable<void> run_sign_in_google(shell::CommandCall call) {
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) co_return refuse_call(call, ui.error());
  auto runtime = call.app.runtime();
  // The opener waits for its launcher process, so it runs on the blocking pool.
  auto body = [app = call.app, service = (*ui)->service] {
    const OpenUrl open = [&app](const std::string& url) {
      return shell::open_url(app, url).has_value();
    };
    return sign_in_google(*service, runtime::system_random_source(), open);
  };
  auto outcome = co_await runtime->run_blocking(std::move(body));
  if (!outcome) co_return refuse_ipc(call, outcome.error());
  call.resolver.resolve(nullptr);
}

awaitable<void> run_sign_out(shell::CommandCall call) {
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) co_return refuse_call(call, ui.error());
  auto service = (*ui)->service;
  auto status = co_await sign_out(*service);
  resolve_json_text(call, host::session_status_json_text(status));
}

awaitable<void> run_api_fetch(shell::CommandCall call) {
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) co_return refuse_call(call, ui.error());
  auto request = read_record_argument(call, "request", proxy_request_from_json);
  if (!request) co_return refuse_call(call, request.error());
  auto service = (*ui)->service;
  auto answer = co_await api_fetch(*service, std::move(*request));
  if (!answer) co_return refuse_ipc(call, answer.error());
  resolve_json_text(call, proxy_response_json(*answer));
}

awaitable<void> run_open_external(shell::CommandCall call) {
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) co_return refuse_call(call, ui.error());
  auto url = read_text_argument(call, "url");
  if (!url) co_return refuse_call(call, url.error());
  auto runtime = call.app.runtime();
  auto body = [app = call.app, base = (*ui)->service->http()->base_url(), url = std::move(*url)] {
    return open_external(app, base, url);
  };
  auto opened = co_await runtime->run_blocking(std::move(body));
  if (!opened) co_return refuse_ipc(call, opened.error());
  call.resolver.resolve(nullptr);
}

awaitable<void> run_window_show(shell::CommandCall call) {
  auto window = read_record_argument(call, "window",
                                     [](const json::Value& v) { return app_window_from_json(v); });
  if (!window) co_return refuse_call(call, window.error());
  auto path = read_optional_text_argument(call, "path");
  if (!path) co_return refuse_call(call, path.error());
  auto shown = window_show(call.app, *window, *path);
  if (!shown) co_return refuse_ipc(call, shown.error());
  call.resolver.resolve(nullptr);
}

void run_app_info(shell::CommandCall& call) {
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) return refuse_call(call, ui.error());
  call.resolver.resolve(app_info(**ui, call.window_label));
}

constexpr CommandTable kUiCommands(std::array{
    task_command("session_status", run_session_status),
    task_command("sign_in_code", run_sign_in_code),
    task_command("sign_in_token", run_sign_in_token),
    task_command("sign_in_google", run_sign_in_google),
    task_command("sign_out", run_sign_out),
    task_command("api_fetch", run_api_fetch),
    task_command("open_external", run_open_external),
    task_command("window_show", run_window_show),
    inline_command("app_info", run_app_info),
});

}  // namespace

bool ui_command_handler(shell::CommandCall& call) {
  const CommandEntry* entry = kUiCommands.find(call.name);
  if (entry == nullptr) return false;
  dispatch_command(*entry, call);
  return true;
}

}  // namespace uvy::app
