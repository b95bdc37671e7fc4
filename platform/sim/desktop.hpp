#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/desktop.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/sim/displays.hpp"

// One simulated desktop behind every interface the macOS probes call. Tests and scenario files
// script it; the probes read it from their own thread. Owned objects (accessibility elements and
// values, window lists, location managers) are counted, so a test can check that none leaks.
namespace uvy::sim {

struct SimApp {
  os::Pid pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundle_id;
  os::ActivationPolicy policy = os::ActivationPolicy::Regular;
  // Its one on-screen window (layer 0); none: a menu-bar-only application.
  std::optional<os::DisplayBounds> window = os::DisplayBounds{0, 0, 800, 600};
};

// A notification centre that runs its blocks on the posting thread.
class SimNotificationCentre final : public os::NotificationObservers {
 public:
  void add_observer(std::string_view name, std::function<void()> block) override;
  void post(std::string_view name);
  std::size_t observers(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, std::function<void()>, std::less<>> blocks_;
};

// Property objects with byte values, keyed by object, selector and scope.
class SimPropertyTable final : public os::PropertyHardware {
 public:
  void set(os::ObjectId object, std::uint32_t selector, std::uint32_t scope,
           std::vector<std::byte> data);
  void set_u32(os::ObjectId object, std::uint32_t selector, std::uint32_t scope,
               std::uint32_t value);
  void set_ids(os::ObjectId object, std::uint32_t selector, std::uint32_t scope,
               const std::vector<os::ObjectId>& ids);
  void erase(os::ObjectId object, std::uint32_t selector, std::uint32_t scope);
  void clear();
  // Exchanges the whole content with `other` at once, so a reader never sees half a table.
  void swap(SimPropertyTable& other);

  os::OsStatus property_data_size(os::ObjectId object, const os::PropertyAddress& address,
                                  std::uint32_t& size) override;
  os::OsStatus property_data(os::ObjectId object, const os::PropertyAddress& address,
                             std::span<std::byte> out, std::uint32_t& written) override;

 private:
  using Key = std::tuple<os::ObjectId, std::uint32_t, std::uint32_t>;
  std::mutex mutex_;
  std::map<Key, std::vector<std::byte>> values_;
};

class SimDesktop final : public os::Workspace,
                         public os::Accessibility,
                         public os::WindowList,
                         public os::IdleSource,
                         public os::LocationServices,
                         public os::WifiClient {
 public:
  explicit SimDesktop(runtime::WallClock clock = runtime::system_wall_clock());
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  os::DesktopServices services();
  SimDisplays& displays() { return displays_; }
  SimNotificationCentre& workspace_centre() { return workspace_centre_; }
  SimNotificationCentre& distributed_centre() { return distributed_centre_; }
  SimPropertyTable& audio() { return audio_; }
  SimPropertyTable& camera() { return camera_; }

  // --- Scripting ---
  void launch(SimApp app);
  void quit(os::Pid pid);
  // Makes the application frontmost with this focused window title (none: no focused window);
  // pid 0 leaves nothing active.
  void set_front(os::Pid pid, std::optional<std::string> title = std::nullopt);
  void set_title(os::Pid pid, std::optional<std::string> title);
  // The focused window's title comes back as a value of this type instead of a string.
  void set_title_type(os::Pid pid, os::CfType type);
  // The application answers no accessibility request: each one costs the messaging time-out.
  void set_stalls(os::Pid pid, bool stalls);
  void set_trusted(bool trusted);
  // Replaces the window list built from the applications; none for an entry that is not a
  // dictionary. An empty optional goes back to the built list.
  void set_window_entries(std::optional<std::vector<std::optional<os::LooseDictionary>>> entries);
  void set_window_list_missing(bool missing);

  // A fixed idle reading (any double, NaN included).
  void set_idle_seconds(double seconds);
  // Input now: idle counts up from this moment on the desktop's clock.
  void input();

  void sleep();
  void wake();
  void lock();
  void unlock();

  // Whether the process with this pid records audio input.
  void set_capture(os::Pid pid, bool running);
  // A process object that records but whose pid cannot be read.
  void add_capture_without_pid();
  // The system has no process object list (older systems): the input devices tell instead.
  void set_process_list_available(bool available);
  void set_input_device_running(bool running);
  void set_camera_in_use(bool in_use);

  void set_ssid(std::optional<std::string> ssid);
  void set_wifi_class_available(bool available);
  void set_location_enabled(bool enabled);
  void set_authorization(std::int32_t status);
  // After the next permission request, the status turns into `status` at the `reads`-th reading.
  void answer_location_request(std::int32_t status, int reads);

  // --- Counters ---
  std::int64_t live_objects() const;
  std::int64_t live_window_lists() const;
  std::int64_t live_location_managers() const;
  std::int64_t objects_created() const;
  // Time that stalled accessibility requests would have blocked the caller.
  double stalled_seconds() const;
  int trust_prompts() const;
  int location_requests() const;

  // --- os::Workspace ---
  std::vector<os::RunningApplication> running_applications() override;
  std::optional<os::RunningApplication> running_application_with_pid(os::Pid pid) override;

  // --- os::Accessibility ---
  bool is_process_trusted() override;
  bool is_process_trusted_with_prompt(bool prompt) override;
  os::CfObject create_application_element(os::Pid pid) override;
  os::AxError set_messaging_timeout(os::CfObject element, float seconds) override;
  std::expected<os::CfObject, os::AxError> copy_attribute_value(
      os::CfObject element, std::string_view attribute) override;
  os::CfType type_of(os::CfObject object) override;
  std::string string_text(os::CfObject object) override;
  void release(os::CfObject object) override;

  // --- os::WindowList ---
  os::WindowListRef copy_window_info(std::uint32_t options, std::uint32_t relative_to) override;
  std::size_t window_count(os::WindowListRef list) override;
  std::optional<os::LooseDictionary> window_entry(os::WindowListRef list,
                                                  std::size_t index) override;
  void release_window_list(os::WindowListRef list) override;

  // --- os::IdleSource ---
  double seconds_since_last_event(std::int32_t source_state, std::uint32_t event_type) override;

  // --- os::LocationServices ---
  bool location_services_enabled() override;
  os::LocationManagerRef new_manager() override;
  std::int32_t authorization_status(os::LocationManagerRef manager) override;
  void request_when_in_use_authorization(os::LocationManagerRef manager) override;
  void release_manager(os::LocationManagerRef manager) override;

  // --- os::WifiClient ---
  bool client_class_available() override;
  std::optional<std::string> current_ssid() override;

 private:
  struct App {
    SimApp app;
    std::optional<std::string> title;
    os::CfType title_type = os::CfType::String;
    bool stalls = false;
  };
  struct Object {
    os::CfType type = os::CfType::Other;
    os::Pid pid = 0;      // elements: whose
    bool window = false;  // elements: a window rather than the application
    std::string text;     // strings
    float timeout = 0;    // elements: 0 until set (the system's default then)
  };
  struct Capture {
    std::optional<os::Pid> pid;
    bool running = true;
  };

  App* find_app(os::Pid pid);
  os::CfObject add_object(Object object);
  void rebuild_audio();
  std::vector<std::optional<os::LooseDictionary>> built_windows() const;

  runtime::WallClock clock_;
  SimDisplays displays_;
  SimNotificationCentre workspace_centre_;
  SimNotificationCentre distributed_centre_;
  SimPropertyTable audio_;
  SimPropertyTable camera_;

  mutable std::mutex mutex_;
  std::vector<App> apps_;
  os::Pid front_ = 0;
  bool trusted_ = true;
  int trust_prompts_ = 0;

  std::map<os::CfObject, Object> objects_;
  os::CfObject next_object_ = 1;
  std::int64_t created_ = 0;
  double stalled_seconds_ = 0;

  std::optional<std::vector<std::optional<os::LooseDictionary>>> window_override_;
  bool window_list_missing_ = false;
  std::map<os::WindowListRef, std::vector<std::optional<os::LooseDictionary>>> window_lists_;
  os::WindowListRef next_window_list_ = 1;

  std::optional<double> idle_seconds_;
  std::int64_t last_input_ms_ = 0;

  std::vector<Capture> captures_;
  bool process_list_available_ = true;
  bool input_device_running_ = false;

  std::optional<std::string> ssid_;
  bool wifi_class_ = true;
  bool location_enabled_ = true;
  std::int32_t authorization_ = 0;
  std::optional<std::pair<std::int32_t, int>> request_answer_;  // status, reads to go
  bool request_pending_ = false;
  int location_requests_ = 0;
  std::int64_t live_managers_ = 0;
  os::LocationManagerRef next_manager_ = 1;
};

}  // namespace uvy::sim
