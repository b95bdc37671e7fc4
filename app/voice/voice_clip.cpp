#include "app/voice/voice_clip.hpp"

#include <utility>

#include "core/json/writer.hpp"
#include "core/voice/voice_capture.hpp"

namespace uvy::app {

namespace {

// Writes into a buffer sized up front (g++ 12 warns falsely on byte-wise push_back).
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void u16(std::uint16_t v) {
    out_[at_++] = static_cast<std::uint8_t>(v);
    out_[at_++] = static_cast<std::uint8_t>(v >> 8);
  }
  void tag(const char (&text)[5]) {
    for (int i = 0; i < 4; ++i) out_[at_++] = static_cast<std::uint8_t>(text[i]);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint8_t> build_wav(std::span<const std::int16_t> samples) {
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> out(44 + static_cast<std::size_t>(data_bytes));
  LittleEndianWriter w(out);
  w.tag("RIFF");
  w.u32(36 + data_bytes);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(16);
  w.u16(1);  // integer PCM
  w.u16(1);  // mono
  w.u32(voice::kOutputRate);
  w.u32(voice::kOutputRate * 2);
  w.u16(2);
  w.u16(16);
  w.tag("data");
  w.u32(data_bytes);
  for (const std::int16_t s : samples) w.u16(static_cast<std::uint16_t>(s));
  return out;
}

VoiceClip make_voice_clip(std::string id, std::string recorded_at,
                          std::span<const std::int16_t> samples) {
  VoiceClip clip;
  clip.id = std::move(id);
  clip.recorded_at = std::move(recorded_at);
  clip.wav = build_wav(samples);
  clip.duration_ms = static_cast<std::int64_t>(samples.size()) * 1000 / voice::kOutputRate;
  clip.size = clip.wav.size();
  return clip;
}

VoiceClipInfo clip_info(const VoiceClip& clip) {
  return {clip.id, clip.recorded_at, clip.duration_ms, clip.mime, clip.size};
}

std::string voice_stop_result_json(const VoiceStopResult& result) {
  std::string out;
  json::ObjectWriter obj(out);
  json::write_string(obj.key("reason"), result.reason);
  auto& clip = obj.key("clip");
  if (!result.clip) {
    json::write_null(clip);
  } else {
    json::ObjectWriter c(clip);
    json::write_string(c.key("id"), result.clip->id);
    json::write_string(c.key("recorded_at"), result.clip->recorded_at);
    json::write_i64(c.key("duration_ms"), result.clip->duration_ms);
    json::write_string(c.key("mime"), result.clip->mime);
    json::write_u64(c.key("size"), result.clip->size);
    c.end();
  }
  obj.end();
  return out;
}

std::string voice_started_json(const VoiceStarted& started) {
  std::string out;
  json::ObjectWriter obj(out);
  json::write_string(obj.key("id"), started.id);
  json::write_string(obj.key("recorded_at"), started.recorded_at);
  obj.end();
  return out;
}

std::string level_message_json(float level) {
  std::string out;
  json::write_f32(out, level);
  return out;
}

}  // namespace uvy::app
