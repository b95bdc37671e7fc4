#include "platform/sim/sim_microphone_access.hpp"

#include <chrono>
#include <utility>

namespace uvy::sim {

namespace {

std::int64_t status_after(bool granted) {
  return static_cast<std::int64_t>(granted ? os::MicrophoneAuthorization::Authorized
                                           : os::MicrophoneAuthorization::Denied);
}

}  // namespace

bool SimMicrophoneAccess::default_input_device_readable() {
  std::lock_guard lock(mutex_);
  return readable_;
}

bool SimMicrophoneAccess::audio_media_type_available() {
  std::lock_guard lock(mutex_);
  return available_;
}

std::int64_t SimMicrophoneAccess::authorization_status() {
  std::lock_guard lock(mutex_);
  return status_;
}

void SimMicrophoneAccess::request_access(std::function<void(bool)> answered) {
  std::unique_lock lock(mutex_);
  ++requests_;
  changed_.notify_all();
  switch (prompt_) {
    case AccessPrompt::Grant:
    case AccessPrompt::Refuse: {
      const bool granted = prompt_ == AccessPrompt::Grant;
      status_ = status_after(granted);
      lock.unlock();
      answered(granted);
      return;
    }
    case AccessPrompt::Hold:
      held_.push_back(std::move(answered));
      return;
    case AccessPrompt::Drop:
      return;
  }
}

void SimMicrophoneAccess::set_device_readable(bool readable) {
  std::lock_guard lock(mutex_);
  readable_ = readable;
}

void SimMicrophoneAccess::set_media_type_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void SimMicrophoneAccess::set_status(std::int64_t status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void SimMicrophoneAccess::set_prompt(AccessPrompt prompt) {
  std::lock_guard lock(mutex_);
  prompt_ = prompt;
}

void SimMicrophoneAccess::answer(bool granted) {
  std::vector<std::function<void(bool)>> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
    status_ = status_after(granted);
  }
  for (auto& answered : held) answered(granted);
}

int SimMicrophoneAccess::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool SimMicrophoneAccess::wait_requests(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_ >= count; });
}

}  // namespace uvy::sim
