#include "platform/sim/desktop.hpp"

#include <algorithm>
#include <cstring>

namespace uvy::sim {

namespace {

// The system's own messaging time-out when none was set.
constexpr float kDefaultMessagingTimeout = 6.0F;

constexpr os::ObjectId kFirstProcessObject = 200;
constexpr os::ObjectId kInputDevice = 50;
constexpr os::ObjectId kInputStream = 51;
constexpr os::ObjectId kCameraDevice = 300;

}  // namespace

// --- SimNotificationCentre ---

void SimNotificationCentre::add_observer(std::string_view name, std::function<void()> block) {
  std::lock_guard lock(mutex_);
  blocks_.emplace(std::string(name), std::move(block));
}

void SimNotificationCentre::post(std::string_view name) {
  std::vector<std::function<void()>> blocks;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = blocks_.equal_range(name);
    for (auto it = first; it != last; ++it) blocks.push_back(it->second);
  }
  for (auto& block : blocks) block();
}

std::size_t SimNotificationCentre::observers(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto [first, last] = blocks_.equal_range(name);
  return static_cast<std::size_t>(std::distance(first, last));
}

// --- SimPropertyTable ---

void SimPropertyTable::set(os::ObjectId object, std::uint32_t selector, std::uint32_t scope,
                           std::vector<std::byte> data) {
  std::lock_guard lock(mutex_);
  values_[{object, selector, scope}] = std::move(data);
}

void SimPropertyTable::set_u32(os::ObjectId object, std::uint32_t selector, std::uint32_t scope,
                               std::uint32_t value) {
  std::vector<std::byte> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  set(object, selector, scope, std::move(data));
}

void SimPropertyTable::set_ids(os::ObjectId object, std::uint32_t selector, std::uint32_t scope,
                               const std::vector<os::ObjectId>& ids) {
  std::vector<std::byte> data(ids.size() * sizeof(os::ObjectId));
  if (!ids.empty()) std::memcpy(data.data(), ids.data(), data.size());
  set(object, selector, scope, std::move(data));
}

void SimPropertyTable::erase(os::ObjectId object, std::uint32_t selector, std::uint32_t scope) {
  std::lock_guard lock(mutex_);
  values_.erase({object, selector, scope});
}

void SimPropertyTable::clear() {
  std::lock_guard lock(mutex_);
  values_.clear();
}

void SimPropertyTable::swap(SimPropertyTable& other) {
  if (&other == this) return;
  std::scoped_lock lock(mutex_, other.mutex_);
  values_.swap(other.values_);
}

os::OsStatus SimPropertyTable::property_data_size(os::ObjectId object,
                                                  const os::PropertyAddress& address,
                                                  std::uint32_t& size) {
  std::lock_guard lock(mutex_);
  const auto found = values_.find({object, address.selector, address.scope});
  if (found == values_.end()) return os::kUnknownPropertyError;
  size = static_cast<std::uint32_t>(found->second.size());
  return os::kNoError;
}

os::OsStatus SimPropertyTable::property_data(os::ObjectId object,
                                             const os::PropertyAddress& address,
                                             std::span<std::byte> out, std::uint32_t& written) {
  std::lock_guard lock(mutex_);
  const auto found = values_.find({object, address.selector, address.scope});
  if (found == values_.end()) return os::kUnknownPropertyError;
  const std::size_t n = std::min(out.size(), found->second.size());
  if (n > 0) std::memcpy(out.data(), found->second.data(), n);
  written = static_cast<std::uint32_t>(n);
  return os::kNoError;
}

// --- SimDesktop ---

SimDesktop::SimDesktop(runtime::WallClock clock) : clock_(std::move(clock)) {
  last_input_ms_ = clock_();
  displays_.set_displays({{1, {0, 0, 1920, 1080}}}, 1);
  rebuild_audio();
  set_camera_in_use(false);
}

os::DesktopServices SimDesktop::services() {
  return os::DesktopServices{*this,
                             workspace_centre_,
                             distributed_centre_,
                             *this,
                             *this,
                             displays_,
                             *this,
                             audio_,
                             camera_,
                             *this,
                             *this};
}

SimDesktop::App* SimDesktop::find_app(os::Pid pid) {
  for (auto& app : apps_) {
    if (app.app.pid == pid) return &app;
  }
  return nullptr;
}

void SimDesktop::launch(SimApp app) {
  std::lock_guard lock(mutex_);
  if (App* existing = find_app(app.pid)) {
    existing->app = std::move(app);
    return;
  }
  apps_.push_back(App{std::move(app)});
}

void SimDesktop::quit(os::Pid pid) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(apps_, [&](const App& app) { return app.app.pid == pid; });
    if (front_ == pid) front_ = 0;
    std::erase_if(captures_, [&](const Capture& capture) { return capture.pid == pid; });
  }
  rebuild_audio();
}

void SimDesktop::set_front(os::Pid pid, std::optional<std::string> title) {
  std::lock_guard lock(mutex_);
  front_ = pid;
  if (App* app = find_app(pid)) app->title = std::move(title);
}

void SimDesktop::set_title(os::Pid pid, std::optional<std::string> title) {
  std::lock_guard lock(mutex_);
  if (App* app = find_app(pid)) app->title = std::move(title);
}

void SimDesktop::set_title_type(os::Pid pid, os::CfType type) {
  std::lock_guard lock(mutex_);
  if (App* app = find_app(pid)) app->title_type = type;
}

void SimDesktop::set_stalls(os::Pid pid, bool stalls) {
  std::lock_guard lock(mutex_);
  if (App* app = find_app(pid)) app->stalls = stalls;
}

void SimDesktop::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void SimDesktop::set_window_entries(
    std::optional<std::vector<std::optional<os::LooseDictionary>>> entries) {
  std::lock_guard lock(mutex_);
  window_override_ = std::move(entries);
}

void SimDesktop::set_window_list_missing(bool missing) {
  std::lock_guard lock(mutex_);
  window_list_missing_ = missing;
}

void SimDesktop::set_idle_seconds(double seconds) {
  std::lock_guard lock(mutex_);
  idle_seconds_ = seconds;
}

void SimDesktop::input() {
  const std::int64_t now = clock_();
  std::lock_guard lock(mutex_);
  idle_seconds_.reset();
  last_input_ms_ = now;
}

void SimDesktop::sleep() { workspace_centre_.post(os::kWillSleepNotification); }
void SimDesktop::wake() { workspace_centre_.post(os::kDidWakeNotification); }
void SimDesktop::lock() { distributed_centre_.post(os::kScreenLockedNotification); }
void SimDesktop::unlock() { distributed_centre_.post(os::kScreenUnlockedNotification); }

void SimDesktop::set_capture(os::Pid pid, bool running) {
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(captures_.begin(), captures_.end(),
                              [&](const Capture& capture) { return capture.pid == pid; });
    if (found != captures_.end()) {
      found->running = running;
    } else {
      captures_.push_back(Capture{pid, running});
    }
  }
  rebuild_audio();
}

void SimDesktop::add_capture_without_pid() {
  {
    std::lock_guard lock(mutex_);
    captures_.push_back(Capture{std::nullopt, true});
  }
  rebuild_audio();
}

void SimDesktop::set_process_list_available(bool available) {
  {
    std::lock_guard lock(mutex_);
    process_list_available_ = available;
  }
  rebuild_audio();
}

void SimDesktop::set_input_device_running(bool running) {
  {
    std::lock_guard lock(mutex_);
    input_device_running_ = running;
  }
  rebuild_audio();
}

void SimDesktop::rebuild_audio() {
  // The new table is built aside and swapped in whole: a probe reading meanwhile sees the old or
  // the new one, never a capture missing. The desktop's lock keeps rebuilds in order.
  std::lock_guard lock(mutex_);
  SimPropertyTable next;
  if (process_list_available_) {
    std::vector<os::ObjectId> processes;
    for (std::size_t i = 0; i < captures_.size(); ++i) {
      const auto object = static_cast<os::ObjectId>(kFirstProcessObject + i);
      processes.push_back(object);
      next.set_u32(object, os::kProcessIsRunningInput, os::kScopeGlobal,
                   captures_[i].running ? 1 : 0);
      if (captures_[i].pid) {
        next.set_u32(object, os::kProcessPid, os::kScopeGlobal,
                     static_cast<std::uint32_t>(*captures_[i].pid));
      }
    }
    next.set_ids(os::kSystemObject, os::kProcessObjectList, os::kScopeGlobal, processes);
  }
  next.set_ids(os::kSystemObject, os::kHardwareDevices, os::kScopeGlobal, {kInputDevice});
  next.set_ids(kInputDevice, os::kDeviceStreams, os::kScopeInput, {kInputStream});
  next.set_u32(kInputDevice, os::kDeviceIsRunningSomewhere, os::kScopeGlobal,
               input_device_running_ ? 1 : 0);
  audio_.swap(next);
}

void SimDesktop::set_camera_in_use(bool in_use) {
  camera_.set_ids(os::kSystemObject, os::kHardwareDevices, os::kScopeGlobal, {kCameraDevice});
  camera_.set_u32(kCameraDevice, os::kDeviceIsRunningSomewhere, os::kScopeGlobal, in_use ? 1 : 0);
}

void SimDesktop::set_ssid(std::optional<std::string> ssid) {
  std::lock_guard lock(mutex_);
  ssid_ = std::move(ssid);
}

void SimDesktop::set_wifi_class_available(bool available) {
  std::lock_guard lock(mutex_);
  wifi_class_ = available;
}

void SimDesktop::set_location_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  location_enabled_ = enabled;
}

void SimDesktop::set_authorization(std::int32_t status) {
  std::lock_guard lock(mutex_);
  authorization_ = status;
}

void SimDesktop::answer_location_request(std::int32_t status, int reads) {
  std::lock_guard lock(mutex_);
  request_answer_ = std::pair{status, std::max(reads, 1)};
  request_pending_ = false;
}

std::int64_t SimDesktop::live_objects() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(objects_.size());
}

std::int64_t SimDesktop::live_window_lists() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(window_lists_.size());
}

std::int64_t SimDesktop::live_location_managers() const {
  std::lock_guard lock(mutex_);
  return live_managers_;
}

std::int64_t SimDesktop::objects_created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

double SimDesktop::stalled_seconds() const {
  std::lock_guard lock(mutex_);
  return stalled_seconds_;
}

int SimDesktop::trust_prompts() const {
  std::lock_guard lock(mutex_);
  return trust_prompts_;
}

int SimDesktop::location_requests() const {
  std::lock_guard lock(mutex_);
  return location_requests_;
}

// --- os::Workspace ---

std::vector<os::RunningApplication> SimDesktop::running_applications() {
  std::lock_guard lock(mutex_);
  std::vector<os::RunningApplication> out;
  for (const auto& app : apps_) {
    out.push_back(
        {app.app.pid, app.app.name, app.app.bundle_id, app.app.policy, app.app.pid == front_});
  }
  return out;
}

std::optional<os::RunningApplication> SimDesktop::running_application_with_pid(os::Pid pid) {
  std::lock_guard lock(mutex_);
  const App* app = find_app(pid);
  if (app == nullptr) return std::nullopt;
  return os::RunningApplication{app->app.pid, app->app.name, app->app.bundle_id, app->app.policy,
                                app->app.pid == front_};
}

// --- os::Accessibility ---

bool SimDesktop::is_process_trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}

bool SimDesktop::is_process_trusted_with_prompt(bool prompt) {
  std::lock_guard lock(mutex_);
  if (prompt && !trusted_) ++trust_prompts_;
  return trusted_;
}

os::CfObject SimDesktop::add_object(Object object) {
  const os::CfObject id = next_object_++;
  objects_.emplace(id, std::move(object));
  ++created_;
  return id;
}

os::CfObject SimDesktop::create_application_element(os::Pid pid) {
  std::lock_guard lock(mutex_);
  return add_object(Object{os::CfType::AxElement, pid});
}

os::AxError SimDesktop::set_messaging_timeout(os::CfObject element, float seconds) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(element);
  if (found == objects_.end() || found->second.type != os::CfType::AxElement) {
    return os::AxError::IllegalArgument;
  }
  found->second.timeout = seconds;
  return os::AxError::Success;
}

std::expected<os::CfObject, os::AxError> SimDesktop::copy_attribute_value(
    os::CfObject element, std::string_view attribute) {
  std::lock_guard lock(mutex_);
  if (!trusted_) return std::unexpected(os::AxError::ApiDisabled);
  const auto found = objects_.find(element);
  if (found == objects_.end() || found->second.type != os::CfType::AxElement) {
    return std::unexpected(os::AxError::IllegalArgument);
  }
  const Object source = found->second;
  App* app = find_app(source.pid);
  if (app == nullptr) return std::unexpected(os::AxError::InvalidUiElement);
  if (app->stalls) {
    stalled_seconds_ += source.timeout > 0 ? source.timeout : kDefaultMessagingTimeout;
    return std::unexpected(os::AxError::CannotComplete);
  }
  if (!source.window && attribute == os::kAxFocusedWindowAttribute) {
    if (!app->title) return std::unexpected(os::AxError::NoValue);
    return add_object(Object{os::CfType::AxElement, source.pid, true});
  }
  if (source.window && attribute == os::kAxTitleAttribute) {
    if (!app->title) return std::unexpected(os::AxError::InvalidUiElement);
    Object value{app->title_type, source.pid};
    if (app->title_type == os::CfType::String) value.text = *app->title;
    return add_object(std::move(value));
  }
  return std::unexpected(os::AxError::AttributeUnsupported);
}

os::CfType SimDesktop::type_of(os::CfObject object) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(object);
  return found == objects_.end() ? os::CfType::Other : found->second.type;
}

std::string SimDesktop::string_text(os::CfObject object) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(object);
  return found == objects_.end() ? std::string() : found->second.text;
}

void SimDesktop::release(os::CfObject object) {
  std::lock_guard lock(mutex_);
  objects_.erase(object);
}

// --- os::WindowList ---

std::vector<std::optional<os::LooseDictionary>> SimDesktop::built_windows() const {
  std::vector<std::optional<os::LooseDictionary>> out;
  auto entry = [](const App& app) {
    const os::DisplayBounds& b = *app.app.window;
    os::LooseDictionary dict;
    dict.push_back({std::string(os::kWindowLayerKey), {std::int64_t{0}}});
    if (app.app.name) dict.push_back({std::string(os::kWindowOwnerNameKey), {*app.app.name}});
    dict.push_back({std::string(os::kWindowOwnerPidKey), {std::int64_t{app.app.pid}}});
    dict.push_back(
        {std::string(os::kWindowBoundsKey),
         {os::LooseDictionary{
             {"X", {b.x}}, {"Y", {b.y}}, {"Width", {b.width}}, {"Height", {b.height}}}}});
    return dict;
  };
  // Front to back: the active application's window first.
  for (const auto& app : apps_) {
    if (app.app.pid == front_ && app.app.window) out.emplace_back(entry(app));
  }
  for (const auto& app : apps_) {
    if (app.app.pid != front_ && app.app.window) out.emplace_back(entry(app));
  }
  return out;
}

os::WindowListRef SimDesktop::copy_window_info(std::uint32_t /*options*/,
                                               std::uint32_t /*relative_to*/) {
  std::lock_guard lock(mutex_);
  if (window_list_missing_) return 0;
  const os::WindowListRef id = next_window_list_++;
  window_lists_.emplace(id, window_override_ ? *window_override_ : built_windows());
  return id;
}

std::size_t SimDesktop::window_count(os::WindowListRef list) {
  std::lock_guard lock(mutex_);
  const auto found = window_lists_.find(list);
  return found == window_lists_.end() ? 0 : found->second.size();
}

std::optional<os::LooseDictionary> SimDesktop::window_entry(os::WindowListRef list,
                                                            std::size_t index) {
  std::lock_guard lock(mutex_);
  const auto found = window_lists_.find(list);
  if (found == window_lists_.end() || index >= found->second.size()) return std::nullopt;
  return found->second[index];
}

void SimDesktop::release_window_list(os::WindowListRef list) {
  std::lock_guard lock(mutex_);
  window_lists_.erase(list);
}

// --- os::IdleSource ---

double SimDesktop::seconds_since_last_event(std::int32_t /*source_state*/,
                                            std::uint32_t /*event_type*/) {
  const std::int64_t now = clock_();
  std::lock_guard lock(mutex_);
  if (idle_seconds_) return *idle_seconds_;
  return static_cast<double>(std::max<std::int64_t>(now - last_input_ms_, 0)) / 1000.0;
}

// --- os::LocationServices ---

bool SimDesktop::location_services_enabled() {
  std::lock_guard lock(mutex_);
  return location_enabled_;
}

os::LocationManagerRef SimDesktop::new_manager() {
  std::lock_guard lock(mutex_);
  ++live_managers_;
  return next_manager_++;
}

std::int32_t SimDesktop::authorization_status(os::LocationManagerRef /*manager*/) {
  std::lock_guard lock(mutex_);
  if (request_pending_ && request_answer_) {
    if (--request_answer_->second <= 0) {
      authorization_ = request_answer_->first;
      request_answer_.reset();
      request_pending_ = false;
    }
  }
  return authorization_;
}

void SimDesktop::request_when_in_use_authorization(os::LocationManagerRef /*manager*/) {
  std::lock_guard lock(mutex_);
  ++location_requests_;
  if (request_answer_) request_pending_ = true;
}

void SimDesktop::release_manager(os::LocationManagerRef /*manager*/) {
  std::lock_guard lock(mutex_);
  --live_managers_;
}

// --- os::WifiClient ---

bool SimDesktop::client_class_available() {
  std::lock_guard lock(mutex_);
  return wifi_class_;
}

std::optional<std::string> SimDesktop::current_ssid() {
  std::lock_guard lock(mutex_);
  return ssid_;
}

}  // namespace uvy::sim
