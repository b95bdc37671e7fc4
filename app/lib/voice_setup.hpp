#pragma once

#include <memory>

#include "app/lib/base/recording_flag.hpp"
#include "app/voice/voice_recorder.hpp"
#include "platform/os/audio_input.hpp"
#include "platform/os/microphone_access.hpp"
#include "platform/shell/app.hpp"

namespace uvy::app {

// The start-up's voice step: one microphone backend over the system's microphone access and
// audio input, the recorder holding it and the shared flag, managed as the state "voice".
// "voice://stopped" goes to every window through the shell; the waits of the backend run on the
// app's runtime timers.
VoiceRecorderPtr setup_voice(const shell::AppHandle& app, RecordingFlag flag,
                             std::shared_ptr<os::MicrophoneAccess> access,
                             std::shared_ptr<os::AudioInput> input);

}  // namespace uvy::app
