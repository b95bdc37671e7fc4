#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace uvy::app {

// A finished voice note, held in memory until the front end takes it.
struct VoiceClip {
  std::string id;
  std::string recorded_at;
  std::vector<std::uint8_t> wav;
  std::string mime = "audio/wav";
  std::int64_t duration_ms = 0;
  std::uint64_t size = 0;
};

// What a stop reports about its clip: everything but the bytes.
struct VoiceClipInfo {
  std::string id;
  std::string recorded_at;
  std::int64_t duration_ms = 0;
  std::string mime;
  std::uint64_t size = 0;

  bool operator==(const VoiceClipInfo&) const = default;
};

struct VoiceStopResult {
  std::string reason;
  std::optional<VoiceClipInfo> clip;

  bool operator==(const VoiceStopResult&) const = default;
};

struct VoiceStarted {
  std::string id;
  std::string recorded_at;
};

// A 16 kHz mono 16-bit PCM WAV file: the 44-byte header, then the samples little-endian.
std::vector<std::uint8_t> build_wav(std::span<const std::int16_t> samples);

VoiceClip make_voice_clip(std::string id, std::string recorded_at,
                          std::span<const std::int16_t> samples);
VoiceClipInfo clip_info(const VoiceClip& clip);

// {"reason":..,"clip":null | {"id","recorded_at","duration_ms","mime","size"}}
std::string voice_stop_result_json(const VoiceStopResult& result);
// {"id":..,"recorded_at":..}
std::string voice_started_json(const VoiceStarted& started);
// One message of the level channel: the dB value as the shortest f32 text, or null.
std::string level_message_json(float level);

}  // namespace uvy::app
