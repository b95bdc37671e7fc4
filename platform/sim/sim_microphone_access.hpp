#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/os/microphone_access.hpp"

namespace uvy::sim {

// How the simulated system answers an access request.
enum class AccessPrompt : std::uint8_t {
  Grant,   // the user allows at once
  Refuse,  // the user refuses at once
  Hold,    // the prompt stays up until the test answers it
  Drop,    // the request is lost without an answer
};

// A scriptable microphone permission.
class SimMicrophoneAccess final : public os::MicrophoneAccess {
 public:
  bool default_input_device_readable() override;
  bool audio_media_type_available() override;
  std::int64_t authorization_status() override;
  void request_access(std::function<void(bool)> answered) override;

  void set_device_readable(bool readable);
  void set_media_type_available(bool available);
  void set_status(std::int64_t status);
  void set_status(os::MicrophoneAuthorization status) {
    set_status(static_cast<std::int64_t>(status));
  }
  void set_prompt(AccessPrompt prompt);

  // Answers every held prompt; a granted answer also authorises, a refusal denies.
  void answer(bool granted);
  int requests();
  bool wait_requests(int count);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool readable_ = true;
  bool available_ = true;
  std::int64_t status_ = static_cast<std::int64_t>(os::MicrophoneAuthorization::Authorized);
  AccessPrompt prompt_ = AccessPrompt::Grant;
  int requests_ = 0;
  std::vector<std::function<void(bool)>> held_;
};

}  // namespace uvy::sim
