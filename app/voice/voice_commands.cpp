#include "app/voice/voice_commands.hpp"

#include <utility>

#include "core/json/writer.hpp"
#include "platform/runtime/runtime.hpp"

namespace uvy::app {

namespace {

template <class F>
boost::asio::awaitable<VoiceAnswer> on_blocking_pool(runtime::Runtime& runtime, F body) {
  try {
    co_return co_await runtime.run_blocking(std::move(body));
  } catch (...) {
    co_return std::unexpected(VoiceError::MicrophoneFailed);
  }
}

}  // namespace

std::string voice_error_json(VoiceError error) {
  std::string out;
  json::write_string(out, voice_error_text(error));
  return out;
}

boost::asio::awaitable<VoiceAnswer> voice_start(runtime::Runtime& runtime,
                                                VoiceRecorderPtr recorder,
                                                LevelChannelPtr on_level) {
  auto body = [recorder = std::move(recorder), on_level = std::move(on_level)]() -> VoiceAnswer {
    auto started = voice_start_blocking(recorder, on_level);
    if (!started) return std::unexpected(started.error());
    return voice_started_json(*started);
  };
  co_return co_await on_blocking_pool(runtime, std::move(body));
}

boost::asio::awaitable<VoiceAnswer> voice_stop(runtime::Runtime& runtime,
                                               VoiceRecorderPtr recorder) {
  auto body = [recorder = std::move(recorder)]() -> VoiceAnswer {
    auto stopped = voice_stop_blocking(*recorder);
    if (!stopped) return std::unexpected(stopped.error());
    return voice_stop_result_json(*stopped);
  };
  co_return co_await on_blocking_pool(runtime, std::move(body));
}

boost::asio::awaitable<VoiceAnswer> voice_cancel(runtime::Runtime& runtime,
                                                 VoiceRecorderPtr recorder) {
  auto body = [recorder = std::move(recorder)]() -> VoiceAnswer {
    return voice_stop_result_json(voice_cancel_blocking(*recorder));
  };
  co_return co_await on_blocking_pool(runtime, std::move(body));
}

boost::asio::awaitable<VoiceAnswer> voice_permission(runtime::Runtime& runtime,
                                                     VoiceRecorderPtr recorder) {
  auto body = [recorder = std::move(recorder)]() -> VoiceAnswer {
    std::string out;
    json::write_string(out, mic_permission_text(voice_permission_blocking(*recorder)));
    return out;
  };
  co_return co_await on_blocking_pool(runtime, std::move(body));
}

std::expected<std::vector<std::uint8_t>, VoiceError> voice_take_command(VoiceRecorder& recorder,
                                                                        std::string_view id) {
  return voice_take(recorder, id);
}

}  // namespace uvy::app
