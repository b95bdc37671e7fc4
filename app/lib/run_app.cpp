#include "app/lib/run_app.hpp"

#include <pthread.h>

#include <cstdio>

#include "app/commands/router.hpp"
#include "app/commands_ui/ui_host.hpp"
#include "app/config/app_context.hpp"
#include "app/config/assets.hpp"
#include "app/config/shell_config.hpp"
#include "app/lib/base/app_state.hpp"
#include "app/lib/base/main_window.hpp"
#include "app/lib/replies.hpp"
#include "app/lib/setup.hpp"
#include "app/shortcut/quick_log.hpp"
#include "app/tracking/tracker_handle.hpp"
#include "app/updates/update_fetch.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/shell.hpp"

namespace uvy::app {
namespace {

constexpr std::size_t kContextThreadStack = 8388608;

struct ContextSlot {
  const config::AssetTable* assets = nullptr;
  std::optional<std::expected<config::AppContext, config::ConfigError>> result;
};

void* context_thread_body(void* raw) {
  auto* slot = static_cast<ContextSlot*>(raw);
  slot->result = config::build_app_context(*slot->assets);
  return nullptr;
}

// The generated configuration is deep; its own thread gets a stack large enough for it.
std::optional<std::expected<config::AppContext, config::ConfigError>> build_context_on_thread(
    const config::AssetTable& assets) {
  ContextSlot slot{&assets, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int made = pthread_create(&thread, &attr, context_thread_body, &slot);
  pthread_attr_destroy(&attr);
  if (made != 0) return std::nullopt;
  pthread_setname_np(thread, "uvy-app-context");
  pthread_join(thread, nullptr);
  return std::move(slot.result);
}

void on_run_event(shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::Exit) return;
  if (auto targets = app.try_state<ReplyTargets>()) {
    if (auto cell = targets->countdown->lock()) (**cell).reset();
    if (auto cell = targets->nudges->lock()) (**cell).reset();
  }
  auto state = app.try_state<AppState>();
  if (!state) return;
  auto runtime = app.runtime();
  if (!runtime) return;
  tracker_stop(state->tracker.sender, *runtime->sleeper());
}

}  // namespace

int run_app(RunOptions options) {
  auto shared = std::make_shared<RunOptions>(std::move(options));
  shell::Builder builder;

  shell::SingleInstanceOptions instance;
  instance.dir = shared->instance_dir;
  builder.plugin(
      shell::single_instance_plugin([](shell::AppHandle& app, std::vector<std::string> args,
                                       std::string cwd) { on_second_instance(app, args, cwd); },
                                    instance));
  builder.plugin(shell::deep_link_plugin());
  builder.plugin(shell::log_plugin());
  builder.plugin(shell::store_plugin());
  builder.plugin(shell::os_plugin());
  builder.plugin(shell::process_plugin());
  builder.plugin(shell::autostart_plugin({"--autostart"}));
  builder.plugin(shell::global_shortcut_plugin());
  builder.plugin(shell::positioner_plugin());
  builder.plugin(app_updater_plugin());
  builder.plugin(shared->platform.opener ? shell::opener_plugin(shared->platform.opener)
                                         : shell::opener_plugin());
  UiHostOptions ui;
  if (shared->base_url) ui.base_url = *shared->base_url;
  ui.open_keychain = shared->platform.open_keychain;
  builder.plugin(ui_host_plugin(std::move(ui)));

  builder.manage(std::make_shared<QuickLogShortcut>());
  if (shared->args) builder.args(*shared->args);
  builder.paths(shared->paths);
  builder.setup([shared](shell::App& app) { return setup_app(app, *shared); });
  builder.on_window_event(on_main_window_close);

  const config::AssetTable assets =
      shared->assets ? *shared->assets : config::embedded_asset_table();
  auto context = build_context_on_thread(assets);
  if (!context) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 1;
  }
  if (!*context) {
    std::fprintf(stderr, "the generated configuration failed while it was being created: %s\n",
                 std::string(config::config_error_text(context->error())).c_str());
    return 101;
  }
  // The gate keeps the only copy of the table; nothing else reads it.
  auto access =
      std::make_shared<const config::AccessTable>(std::move(context->value().access_control.table));
  builder.invoke_handler(config::gate_invoke_handler(access, route_command));

  auto app = builder.build(config::to_shell_config(context->value()));
  if (!app) {
    log::error("uvy_desktop_lib", "error while building the UVY desktop app: {}", app.error());
    std::fprintf(stderr, "error while building the UVY desktop app: %s\n", app.error().c_str());
    return 1;
  }
  auto pages = attach_page_windows(app->handle(), context->value(), shared->pages);
  if (!pages) {
    log::error("uvy_desktop_lib", "error while building the UVY desktop app: {}", pages.error());
    std::fprintf(stderr, "error while building the UVY desktop app: %s\n", pages.error().c_str());
    return 1;
  }
  auto on_ready = shared->on_ready;
  auto code = app->run([on_ready](shell::AppHandle& handle, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Ready && on_ready) on_ready(handle);
    on_run_event(handle, event);
  });
  (*pages)->stop();
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 1;
  }
  return *code;
}

}  // namespace uvy::app
