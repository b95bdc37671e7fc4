#pragma once

#include <memory>

#include "platform/os/audio_input.hpp"

namespace uvy::os {

// The default microphone through PortAudio (on ALSA here), initialised once per process.
std::shared_ptr<os::AudioInput> make_portaudio_input();

}  // namespace uvy::os
