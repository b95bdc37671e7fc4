#pragma once

#include <cstdint>
#include <functional>

namespace uvy::os {

// The system's microphone permission, as the capture-device authorisation reports it.
enum class MicrophoneAuthorization : std::int64_t {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

// Who may record from the microphone, and the system prompt that asks the user.
class MicrophoneAccess {
 public:
  virtual ~MicrophoneAccess() = default;

  // Whether the system's default input device can be read at all (the device itself is not
  // looked at).
  virtual bool default_input_device_readable() = 0;
  // Whether the audio media type exists on this system.
  virtual bool audio_media_type_available() = 0;
  // The raw status; values beyond the four known ones are possible.
  virtual std::int64_t authorization_status() = 0;
  // Shows the prompt when the user has not been asked; `answered` runs once, on some thread,
  // with whether access was granted (possibly never).
  virtual void request_access(std::function<void(bool granted)> answered) = 0;
};

// Linux has no microphone permission: access is always authorised.
class AuthorizedMicrophoneAccess final : public MicrophoneAccess {
 public:
  bool default_input_device_readable() override { return true; }
  bool audio_media_type_available() override { return true; }
  std::int64_t authorization_status() override {
    return static_cast<std::int64_t>(MicrophoneAuthorization::Authorized);
  }
  void request_access(std::function<void(bool)> answered) override { answered(true); }
};

}  // namespace uvy::os
