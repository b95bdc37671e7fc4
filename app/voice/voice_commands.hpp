#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/voice_recorder.hpp"

namespace uvy::runtime {
class Runtime;
}

// The bodies of the voice commands, ready for the command router: each answers a JSON text, or
// the failure code that the router writes as a JSON string.
namespace uvy::app {

using VoiceAnswer = std::expected<std::string, VoiceError>;

// The failure as the command answers it: the code as a JSON string.
std::string voice_error_json(VoiceError error);

// Run their blocking part on the runtime's blocking pool; a blocking part that does not
// complete answers "microphone_failed".
boost::asio::awaitable<VoiceAnswer> voice_start(runtime::Runtime& runtime,
                                                VoiceRecorderPtr recorder,
                                                LevelChannelPtr on_level);
boost::asio::awaitable<VoiceAnswer> voice_stop(runtime::Runtime& runtime,
                                               VoiceRecorderPtr recorder);
boost::asio::awaitable<VoiceAnswer> voice_cancel(runtime::Runtime& runtime,
                                                 VoiceRecorderPtr recorder);
boost::asio::awaitable<VoiceAnswer> voice_permission(runtime::Runtime& runtime,
                                                     VoiceRecorderPtr recorder);

// Runs in the command handler itself and answers raw bytes.
std::expected<std::vector<std::uint8_t>, VoiceError> voice_take_command(VoiceRecorder& recorder,
                                                                        std::string_view id);

}  // namespace uvy::app
