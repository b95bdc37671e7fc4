#pragma once

#include <atomic>
#include <memory>

namespace uvy::app {

// Set while a voice recording runs; the tracker and the update loop only read it.
using RecordingFlag = std::shared_ptr<std::atomic<bool>>;

inline RecordingFlag make_recording_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace uvy::app
