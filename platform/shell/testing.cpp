#include "platform/shell/testing.hpp"

#include <future>

namespace uvy::shell::testing {

void RecordingPage::deliver_event(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
  changed_.notify_all();
}

bool RecordingPage::deliver_channel(std::uint64_t channel, std::string_view json_text) {
  if (!open_.load()) return false;
  std::lock_guard lock(mutex_);
  channel_.emplace_back(channel, std::string(json_text));
  changed_.notify_all();
  return true;
}

std::vector<RecordingPage::Received> RecordingPage::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingPage::event_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& received : events_) out.push_back(received.event);
  return out;
}

std::vector<std::string> RecordingPage::channel_messages(std::uint64_t channel) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, text] : channel_) {
    if (id == channel) out.push_back(text);
  }
  return out;
}

bool RecordingPage::wait_events(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

RunningApp::RunningApp(App app, RunEventHook hook) : app_(std::move(app)), handle_(app_.handle()) {
  thread_ = std::thread([this, hook = std::move(hook)]() mutable {
    {
      std::lock_guard lock(mutex_);
      main_id_ = std::this_thread::get_id();
    }
    auto result = app_.run([this, hook = std::move(hook)](AppHandle& app, const RunEvent& event) {
      if (hook) hook(app, event);
      if (event.kind == RunEvent::Kind::Ready) {
        std::lock_guard lock(mutex_);
        ready_ = true;
        changed_.notify_all();
      }
    });
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
    finished_ = true;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_ || finished_; });
}

Result<int> RunningApp::stop(int code) {
  if (thread_.joinable()) {
    handle_.exit(code);
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return result_.value_or(std::unexpected(std::string("the app did not run")));
}

RunningApp::~RunningApp() { (void)stop(0); }

InvokeResponse invoke_and_wait(const AppHandle& app, InvokeRequest request) {
  auto promise = std::make_shared<std::promise<InvokeResponse>>();
  auto future = promise->get_future();
  app.invoke(std::move(request),
             [promise](InvokeResponse response) { promise->set_value(std::move(response)); });
  return future.get();
}

AppConfig test_config(std::vector<WindowConfig> windows) {
  AppConfig config;
  config.identifier = "app.uvy.test";
  config.product_name = "UVY Test";
  config.version = "1.0.2";
  config.windows = std::move(windows);
  return config;
}

}  // namespace uvy::shell::testing
