// uvy-bridge-test-host: the shell with the web bridge, the real access gate and a test router, its
// four windows serving the test pages. Prints "window <label> <url>" for each; ends on SIGTERM.
//
// Commands: echo (its arguments and the calling window), bytes (every byte value), burst
// {channel, count} (an event, count channel messages, an event, then the answer), slow {ms},
// calls (how many calls ran before it).

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/config/app_context.hpp"
#include "app/config/shell_config.hpp"
#include "app/lib/page_windows.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/shell.hpp"

uvy::app::config::AssetTable uvy_test_pages_asset_table();

namespace {

using uvy::shell::Json;

std::atomic<int> calls{0};

bool test_router(uvy::shell::CommandCall& call) {
  const int before = calls.fetch_add(1);
  if (call.name == "echo") {
    call.resolver.resolve(Json{{"args", call.args}, {"window", call.window_label}});
  } else if (call.name == "bytes") {
    std::vector<std::uint8_t> all;
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    }
    call.resolver.resolve_bytes(std::move(all));
  } else if (call.name == "burst") {
    auto channel = call.channel("channel");
    if (!channel) {
      call.resolver.reject(Json(channel.error()));
      return true;
    }
    const int count = call.args.value("count", 10);
    (void)call.app.emit_to(call.window_label, "test://before", Json{{"count", count}});
    for (int i = 0; i < count; ++i) (void)channel->send(Json{{"i", i}}.dump());
    (void)call.app.emit_to(call.window_label, "test://after", Json{{"count", count}});
    call.resolver.resolve(Json(count));
  } else if (call.name == "slow") {
    const int ms = call.args.value("ms", 500);
    std::thread([resolver = std::move(call.resolver), ms]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      resolver.resolve(Json("slow done"));
    }).detach();
  } else if (call.name == "calls") {
    call.resolver.resolve(Json(before));
  } else {
    return false;
  }
  return true;
}

struct ContextSlot {
  uvy::app::config::AssetTable assets;
  std::optional<std::expected<uvy::app::config::AppContext, uvy::app::config::ConfigError>> result;
};

void* build_context(void* raw) {
  auto* slot = static_cast<ContextSlot*>(raw);
  slot->result = uvy::app::config::build_app_context(slot->assets);
  return nullptr;
}

}  // namespace

int main() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The configuration is deep: built on a thread with a large stack, as start-up does.
  ContextSlot slot{uvy_test_pages_asset_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  pthread_create(&thread, &attr, build_context, &slot);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!slot.result || !*slot.result) {
    std::fprintf(stderr, "the configuration failed\n");
    return 1;
  }
  const auto& context = slot.result->value();

  uvy::shell::Builder builder;
  builder.plugin(uvy::shell::store_plugin());
  builder.invoke_handler(uvy::app::config::gate_invoke_handler(
      std::make_shared<const uvy::app::config::AccessTable>(context.access_control.table),
      test_router));
  builder.setup([](uvy::shell::App& app) -> uvy::shell::Result<void> {
    auto handle = app.handle();
    if (auto tray = handle.build_window_from_config("tray"); !tray) {
      return std::unexpected(tray.error());
    }
    for (const char* label : {"quick-log", "meeting"}) {
      uvy::shell::WindowOptions options;
      options.label = label;
      options.visible = std::string_view(label) == "quick-log";
      if (auto built = handle.build_window(options); !built) return std::unexpected(built.error());
    }
    return {};
  });
  auto app = builder.build(uvy::app::config::to_shell_config(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  auto pages = uvy::app::attach_page_windows(app->handle(), context, {});
  if (!pages) return 1;
  auto handle = app->handle();
  std::thread([stop_signals, handle] {
    int received = 0;
    sigwait(&stop_signals, &received);
    handle.exit(0);
  }).detach();
  auto code = app->run();
  (*pages)->stop();
  std::fflush(nullptr);
  std::_Exit(code ? *code : 1);
}
