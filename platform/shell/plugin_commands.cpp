// The plugin commands the pages call, answered by the shell itself once the access gate let them
// through. Each acts on the calling window only, whatever a page writes in its arguments.

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "platform/shell/command.hpp"
#include "platform/shell/plugins/autostart.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/plugins/store.hpp"

namespace uvy::shell {
namespace {

// Stores a page has loaded, by the resource id it was given.
struct StoreResources {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::shared_ptr<Store>> stores;
};

const Json* argument(const CommandCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto found = call.args.find(key);
  return found == call.args.end() ? nullptr : &*found;
}

void refuse_argument(CommandCall& call, std::string_view key, std::string_view detail) {
  call.resolver.reject(Json(invalid_argument_text(call.name, key, detail)));
}

std::optional<Window> calling_window(CommandCall& call) {
  auto window = call.app.get_window(call.window_label);
  if (!window) call.resolver.reject(Json("the window \"" + call.window_label + "\" is gone"));
  return window;
}

template <class F>
void answer_void(CommandCall& call, F f) {
  auto done = f();
  if (done) {
    call.resolver.resolve(Json(nullptr));
  } else {
    call.resolver.reject(Json(done.error()));
  }
}

std::optional<double> logical_length(CommandCall& call, std::string_view key) {
  const Json* value = argument(call, key);
  if (value == nullptr || !value->is_number()) {
    refuse_argument(call, key, "expected a number");
    return std::nullopt;
  }
  double length = value->get<double>();
  if (!std::isfinite(length) || length < 0 || length > 100000) {
    refuse_argument(call, key, "out of range");
    return std::nullopt;
  }
  return length;
}

void window_set_size(CommandCall& call) {
  auto width = logical_length(call, "width");
  if (!width) return;
  auto height = logical_length(call, "height");
  if (!height) return;
  auto window = calling_window(call);
  if (!window) return;
  auto scale = window->scale_factor();
  if (!scale) {
    call.resolver.reject(Json(scale.error()));
    return;
  }
  PhysicalSize size{static_cast<std::uint32_t>(std::lround(*width * *scale)),
                    static_cast<std::uint32_t>(std::lround(*height * *scale))};
  answer_void(call, [&] { return window->set_size(size); });
}

void autostart_command(CommandCall& call, std::string_view command) {
  auto autostart = call.app.try_state<Autostart>();
  if (!autostart) {
    call.resolver.reject(Json(missing_state_text(call.name, "autostart")));
    return;
  }
  if (command == "is_enabled") {
    call.resolver.resolve(Json(autostart->is_enabled()));
  } else if (command == "enable") {
    answer_void(call, [&] { return autostart->enable(); });
  } else {
    answer_void(call, [&] { return autostart->disable(); });
  }
}

std::shared_ptr<StoreResources> store_resources(const AppHandle& app) {
  app.manage(std::make_shared<StoreResources>());
  return app.try_state<StoreResources>();
}

void store_load(CommandCall& call) {
  const Json* path = argument(call, "path");
  if (path == nullptr || !path->is_string()) {
    refuse_argument(call, "path", "expected a store name");
    return;
  }
  auto store = open_store(call.app, path->get_ref<const std::string&>());
  if (!store) {
    call.resolver.reject(Json(store.error()));
    return;
  }
  auto resources = store_resources(call.app);
  std::uint64_t rid;
  {
    std::lock_guard lock(resources->mutex);
    rid = resources->next++;
    resources->stores.emplace(rid, std::move(*store));
  }
  call.resolver.resolve(Json(rid));
}

void store_get(CommandCall& call) {
  const Json* rid = argument(call, "rid");
  if (rid == nullptr || !rid->is_number_unsigned()) {
    refuse_argument(call, "rid", "expected a resource id");
    return;
  }
  const Json* key = argument(call, "key");
  if (key == nullptr || !key->is_string()) {
    refuse_argument(call, "key", "expected a text");
    return;
  }
  std::shared_ptr<Store> store;
  {
    auto resources = store_resources(call.app);
    std::lock_guard lock(resources->mutex);
    auto found = resources->stores.find(rid->get<std::uint64_t>());
    if (found != resources->stores.end()) store = found->second;
  }
  if (!store) {
    call.resolver.reject(Json(std::string("resource id ") + rid->dump() + " is invalid"));
    return;
  }
  auto value = store->get(key->get_ref<const std::string&>());
  call.resolver.resolve(value ? Json::array({Store::Json(*value), true})
                              : Json::array({nullptr, false}));
}

}  // namespace

bool plugin_command_handler(CommandCall& call) {
  const std::string& name = call.name;
  if (name == "plugin:window|hide") {
    if (auto window = calling_window(call)) answer_void(call, [&] { return window->hide(); });
    return true;
  }
  if (name == "plugin:window|set_size") {
    window_set_size(call);
    return true;
  }
  constexpr std::string_view kAutostart = "plugin:autostart|";
  if (name.starts_with(kAutostart)) {
    auto command = std::string_view(name).substr(kAutostart.size());
    if (command == "is_enabled" || command == "enable" || command == "disable") {
      autostart_command(call, command);
      return true;
    }
    return false;
  }
  if (name == "plugin:store|load") {
    store_load(call);
    return true;
  }
  if (name == "plugin:store|get") {
    store_get(call);
    return true;
  }
  return false;
}

}  // namespace uvy::shell
