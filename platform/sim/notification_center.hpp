#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/notification_center.hpp"

namespace uvy::sim {

// When the centre answers a permission request or a settings query.
enum class AnswerTiming : std::uint8_t {
  AtOnce,  // soon, from the centre's thread
  Held,    // only when the test releases it; never, if it does not
};

enum class CenterCall : std::uint8_t {
  BundleIdentifier,
  SetDelegate,
  SetCategories,
  AddRequest,
  RemoveDelivered,
  RemovePending,
  RequestAuthorization,
  GetSettings,
};

// A notification centre for tests and the demo. It records every call, keeps what is on screen,
// and plays the user: clicks, dismissals and button presses reach the delegate from the centre's
// own thread, as do all completion handlers. Permission and settings answers can be held back
// as long as a test likes, as a prompt left open would.
class SimNotificationCenter final : public os::NotificationCenter {
 public:
  struct Call {
    CenterCall kind;
    // The request's identifier, or the identifiers removed.
    std::vector<std::string> identifiers;
    // Of an authorisation request.
    std::uint64_t options = 0;
  };

  SimNotificationCenter();
  // Stops the centre's thread; completions still held are dropped unanswered.
  ~SimNotificationCenter() override;
  SimNotificationCenter(const SimNotificationCenter&) = delete;
  SimNotificationCenter& operator=(const SimNotificationCenter&) = delete;

  // The platform side.
  std::optional<std::string> bundle_identifier() override;
  void set_delegate(std::shared_ptr<os::NotificationDelegate> delegate) override;
  void set_notification_categories(std::vector<os::NotificationCategory> categories) override;
  void add_notification_request(
      os::NotificationRequest request,
      std::function<void(std::optional<os::NotificationCenterError>)> completion) override;
  void remove_delivered_notifications(std::vector<std::string> identifiers) override;
  void remove_pending_notification_requests(std::vector<std::string> identifiers) override;
  void request_authorization(
      std::uint64_t options,
      std::function<void(bool, std::optional<os::NotificationCenterError>)> completion) override;
  void get_notification_settings(std::function<void(os::NotificationSettings)> completion) override;

  // The scripted side. A bundle identifier is set from the start.
  void set_bundle_identifier(std::optional<std::string> identifier);
  void set_permission(bool granted, AnswerTiming timing = AnswerTiming::AtOnce);
  // Answers every held permission request with `granted` now.
  void release_permission_requests(bool granted);
  void set_authorization_status(std::int64_t status, AnswerTiming timing = AnswerTiming::AtOnce);
  // Answers every held settings query with the current status now.
  void release_settings_queries();
  std::size_t held_permission_requests() const;
  std::size_t held_settings_queries() const;
  // Added requests are then refused: nothing is shown and a completion hears an error.
  void set_delivery_failing(bool failing);
  // While the application is in front the delegate is asked how to present each notification.
  void set_frontmost(bool frontmost);

  // The user answers a notification on screen, which leaves the screen; false when none has
  // that identifier. The answer reaches the delegate from the centre's thread.
  bool click(std::string_view identifier);
  bool dismiss(std::string_view identifier);
  bool press(std::string_view identifier, std::string_view action);
  // Any response, on screen or not (one of an earlier run, say).
  void respond(os::NotificationResponse response);
  // Waits until everything queued for the centre's thread has run; false after `timeout`.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // What was asked of it.
  std::vector<Call> calls() const;
  std::size_t count(CenterCall kind) const;
  bool has_delegate() const;
  // The set most recently handed over, and every set in order.
  std::vector<os::NotificationCategory> categories() const;
  std::vector<std::vector<os::NotificationCategory>> category_sets() const;
  // Every request added, refused ones included.
  std::vector<os::NotificationRequest> added() const;
  // On screen now, oldest first.
  std::vector<os::NotificationRequest> delivered() const;
  std::optional<os::NotificationRequest> delivered(std::string_view identifier) const;
  // The options the delegate answered when asked how to present.
  std::vector<std::uint64_t> presentations() const;
  // Response completion handlers the delegate called.
  std::size_t completed_responses() const;

 private:
  bool answer_on_screen(std::string_view identifier, std::string action);
  void post(std::function<void()> job);
  void run();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;

  std::optional<std::string> bundle_identifier_ = "app.uvy.desktop";
  std::shared_ptr<os::NotificationDelegate> delegate_;
  bool granted_ = true;
  AnswerTiming permission_timing_ = AnswerTiming::AtOnce;
  std::int64_t status_ = os::kNotificationAuthorizationNotDetermined;
  AnswerTiming settings_timing_ = AnswerTiming::AtOnce;
  bool delivery_failing_ = false;
  bool frontmost_ = false;
  std::vector<std::function<void(bool, std::optional<os::NotificationCenterError>)>>
      held_permissions_;
  std::vector<std::function<void(os::NotificationSettings)>> held_settings_;

  std::vector<Call> calls_;
  std::vector<std::vector<os::NotificationCategory>> category_sets_;
  std::vector<os::NotificationRequest> added_;
  std::vector<os::NotificationRequest> delivered_;
  std::vector<std::uint64_t> presentations_;
  std::size_t completed_responses_ = 0;

  std::thread thread_;
};

}  // namespace uvy::sim
