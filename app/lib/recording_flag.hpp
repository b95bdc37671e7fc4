#pragma once

#include <atomic>
#include <memory>

namespace uvy::app {

// Set while a voice recording runs: the tracker does not count the app's own microphone use as
// a call, and the update loop does not install meanwhile.
using RecordingFlag = std::shared_ptr<std::atomic<bool>>;

inline RecordingFlag make_recording_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace uvy::app
