#include "app/voice/mic_backend.hpp"

namespace uvy::app {

std::string_view mic_permission_text(MicPermission permission) {
  switch (permission) {
    case MicPermission::Granted:
      return "granted";
    case MicPermission::Prompt:
      return "prompt";
    case MicPermission::Denied:
      return "denied";
    case MicPermission::Unavailable:
      break;
  }
  return "unavailable";
}

std::string_view voice_error_text(VoiceError error) {
  switch (error) {
    case VoiceError::RecorderUnavailable:
      return "recorder_unavailable";
    case VoiceError::AlreadyRecording:
      return "already_recording";
    case VoiceError::NotRecording:
      return "not_recording";
    case VoiceError::MicrophoneDenied:
      return "microphone_denied";
    case VoiceError::NoMicrophone:
      return "no_microphone";
    case VoiceError::MicrophoneFailed:
      return "microphone_failed";
    case VoiceError::NoSuchClip:
      break;
  }
  return "no_such_clip";
}

}  // namespace uvy::app
