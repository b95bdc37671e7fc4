#include "platform/sim/notification_center.hpp"

#include <algorithm>
#include <utility>

namespace uvy::sim {

SimNotificationCenter::SimNotificationCenter() : thread_([this] { run(); }) {}

SimNotificationCenter::~SimNotificationCenter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::optional<std::string> SimNotificationCenter::bundle_identifier() {
  std::lock_guard lock(mutex_);
  calls_.push_back({CenterCall::BundleIdentifier});
  return bundle_identifier_;
}

void SimNotificationCenter::set_delegate(std::shared_ptr<os::NotificationDelegate> delegate) {
  std::lock_guard lock(mutex_);
  calls_.push_back({CenterCall::SetDelegate});
  delegate_ = std::move(delegate);
}

void SimNotificationCenter::set_notification_categories(
    std::vector<os::NotificationCategory> categories) {
  std::lock_guard lock(mutex_);
  calls_.push_back({CenterCall::SetCategories});
  category_sets_.push_back(std::move(categories));
}

void SimNotificationCenter::add_notification_request(
    os::NotificationRequest request,
    std::function<void(std::optional<os::NotificationCenterError>)> completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back({CenterCall::AddRequest, {request.identifier}});
  added_.push_back(request);
  if (delivery_failing_) {
    if (completion) {
      post([completion = std::move(completion)] {
        completion(os::NotificationCenterError{"the notification could not be delivered"});
      });
    }
    return;
  }
  std::erase_if(delivered_, [&](const auto& r) { return r.identifier == request.identifier; });
  delivered_.push_back(request);
  if (frontmost_ && delegate_) {
    post([this, delegate = delegate_, request] {
      delegate->will_present(request, [this](std::uint64_t options) {
        std::lock_guard lock(mutex_);
        presentations_.push_back(options);
      });
    });
  }
  if (completion) post([completion = std::move(completion)] { completion(std::nullopt); });
}

void SimNotificationCenter::remove_delivered_notifications(std::vector<std::string> identifiers) {
  std::lock_guard lock(mutex_);
  std::erase_if(delivered_, [&](const auto& r) {
    return std::ranges::find(identifiers, r.identifier) != identifiers.end();
  });
  calls_.push_back({CenterCall::RemoveDelivered, std::move(identifiers)});
}

void SimNotificationCenter::remove_pending_notification_requests(
    std::vector<std::string> identifiers) {
  // Requests without a trigger never wait, so there is nothing pending to drop.
  std::lock_guard lock(mutex_);
  calls_.push_back({CenterCall::RemovePending, std::move(identifiers)});
}

void SimNotificationCenter::request_authorization(
    std::uint64_t options,
    std::function<void(bool, std::optional<os::NotificationCenterError>)> completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back({CenterCall::RequestAuthorization, {}, options});
  if (permission_timing_ == AnswerTiming::Held) {
    held_permissions_.push_back(std::move(completion));
    return;
  }
  const bool granted = granted_;
  status_ =
      granted ? os::kNotificationAuthorizationAuthorized : os::kNotificationAuthorizationDenied;
  post([completion = std::move(completion), granted] { completion(granted, std::nullopt); });
}

void SimNotificationCenter::get_notification_settings(
    std::function<void(os::NotificationSettings)> completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back({CenterCall::GetSettings});
  if (settings_timing_ == AnswerTiming::Held) {
    held_settings_.push_back(std::move(completion));
    return;
  }
  post([completion = std::move(completion), status = status_] {
    completion(os::NotificationSettings{status});
  });
}

void SimNotificationCenter::set_bundle_identifier(std::optional<std::string> identifier) {
  std::lock_guard lock(mutex_);
  bundle_identifier_ = std::move(identifier);
}

void SimNotificationCenter::set_permission(bool granted, AnswerTiming timing) {
  std::lock_guard lock(mutex_);
  granted_ = granted;
  permission_timing_ = timing;
}

void SimNotificationCenter::release_permission_requests(bool granted) {
  std::lock_guard lock(mutex_);
  status_ =
      granted ? os::kNotificationAuthorizationAuthorized : os::kNotificationAuthorizationDenied;
  for (auto& completion : std::exchange(held_permissions_, {})) {
    post([completion = std::move(completion), granted] { completion(granted, std::nullopt); });
  }
}

void SimNotificationCenter::set_authorization_status(std::int64_t status, AnswerTiming timing) {
  std::lock_guard lock(mutex_);
  status_ = status;
  settings_timing_ = timing;
}

void SimNotificationCenter::release_settings_queries() {
  std::lock_guard lock(mutex_);
  for (auto& completion : std::exchange(held_settings_, {})) {
    post([completion = std::move(completion), status = status_] {
      completion(os::NotificationSettings{status});
    });
  }
}

std::size_t SimNotificationCenter::held_permission_requests() const {
  std::lock_guard lock(mutex_);
  return held_permissions_.size();
}

std::size_t SimNotificationCenter::held_settings_queries() const {
  std::lock_guard lock(mutex_);
  return held_settings_.size();
}

void SimNotificationCenter::set_delivery_failing(bool failing) {
  std::lock_guard lock(mutex_);
  delivery_failing_ = failing;
}

void SimNotificationCenter::set_frontmost(bool frontmost) {
  std::lock_guard lock(mutex_);
  frontmost_ = frontmost;
}

bool SimNotificationCenter::click(std::string_view identifier) {
  return answer_on_screen(identifier, std::string(os::kDefaultActionIdentifier));
}

bool SimNotificationCenter::dismiss(std::string_view identifier) {
  return answer_on_screen(identifier, std::string(os::kDismissActionIdentifier));
}

bool SimNotificationCenter::press(std::string_view identifier, std::string_view action) {
  return answer_on_screen(identifier, std::string(action));
}

bool SimNotificationCenter::answer_on_screen(std::string_view identifier, std::string action) {
  os::NotificationResponse response;
  {
    std::lock_guard lock(mutex_);
    const auto found =
        std::ranges::find_if(delivered_, [&](const auto& r) { return r.identifier == identifier; });
    if (found == delivered_.end()) return false;
    response = {std::move(action), found->identifier, found->content.category_identifier};
    delivered_.erase(found);
  }
  respond(std::move(response));
  return true;
}

void SimNotificationCenter::respond(os::NotificationResponse response) {
  std::lock_guard lock(mutex_);
  post([this, response = std::move(response)] {
    std::shared_ptr<os::NotificationDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_;
    }
    // Without a delegate the response has nobody to go to.
    if (!delegate) return;
    delegate->did_receive_response(response, [this] {
      std::lock_guard lock(mutex_);
      ++completed_responses_;
    });
  });
}

bool SimNotificationCenter::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return jobs_.empty() && !busy_; });
}

std::vector<SimNotificationCenter::Call> SimNotificationCenter::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t SimNotificationCenter::count(CenterCall kind) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(calls_, [kind](const Call& c) { return c.kind == kind; }));
}

bool SimNotificationCenter::has_delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_ != nullptr;
}

std::vector<os::NotificationCategory> SimNotificationCenter::categories() const {
  std::lock_guard lock(mutex_);
  if (category_sets_.empty()) return {};
  return category_sets_.back();
}

std::vector<std::vector<os::NotificationCategory>> SimNotificationCenter::category_sets() const {
  std::lock_guard lock(mutex_);
  return category_sets_;
}

std::vector<os::NotificationRequest> SimNotificationCenter::added() const {
  std::lock_guard lock(mutex_);
  return added_;
}

std::vector<os::NotificationRequest> SimNotificationCenter::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::optional<os::NotificationRequest> SimNotificationCenter::delivered(
    std::string_view identifier) const {
  std::lock_guard lock(mutex_);
  const auto found =
      std::ranges::find_if(delivered_, [&](const auto& r) { return r.identifier == identifier; });
  if (found == delivered_.end()) return std::nullopt;
  return *found;
}

std::vector<std::uint64_t> SimNotificationCenter::presentations() const {
  std::lock_guard lock(mutex_);
  return presentations_;
}

std::size_t SimNotificationCenter::completed_responses() const {
  std::lock_guard lock(mutex_);
  return completed_responses_;
}

// Caller holds mutex_.
void SimNotificationCenter::post(std::function<void()> job) {
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void SimNotificationCenter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace uvy::sim
