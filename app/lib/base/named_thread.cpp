#include "app/lib/base/named_thread.hpp"

#include <utility>

#include "platform/runtime/thread_name.hpp"

namespace uvy::app {

std::expected<std::thread, std::error_code> spawn_named_thread(std::string name,
                                                               std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      runtime::set_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
}

}  // namespace uvy::app
