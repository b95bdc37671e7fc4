#include "platform/sim/file_audio_input.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace uvy::sim {

namespace {

using namespace std::chrono_literals;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

bool stream_goes_on(os::AudioErrorKind kind) {
  return kind == os::AudioErrorKind::Xrun || kind == os::AudioErrorKind::DeviceChanged ||
         kind == os::AudioErrorKind::RealtimeDenied;
}

std::int16_t to_i16(float v) {
  return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
}

}  // namespace

struct FileAudioInput::Core {
  explicit Core(FileAudioScript s) : script(std::move(s)) {}

  FileAudioScript script;
  std::mutex mutex;
  std::condition_variable changed;
  bool open_released = false;
  bool feed_released = false;
  int opening = 0;
  int built = 0;
  int closed = 0;
  std::size_t delivered = 0;
  bool drained = false;

  template <class Pred>
  bool wait(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, pred);
  }
};

namespace {

class FileStream final : public os::AudioInputStream {
 public:
  FileStream(std::shared_ptr<FileAudioInput::Core> core, int number, os::StreamConfig config,
             os::InputDataCallback on_data, os::InputErrorCallback on_error)
      : core_(std::move(core)),
        reports_error_(core_->script.stream_error &&
                       core_->script.stream_error_on_stream.value_or(number) == number),
        config_(config),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~FileStream() override { close(); }

  std::expected<void, os::AudioError> start() override {
    if (core_->script.start_error) return std::unexpected(*core_->script.start_error);
    if (started_) return {};
    started_ = true;
    const FileAudioScript& s = core_->script;
    if (reports_error_ && s.stream_error_after == 0) {
      on_error_(*s.stream_error);
      if (!stream_goes_on(s.stream_error->kind)) return {};
    }
    feeder_ = std::thread([this] { feed(); });
    return {};
  }

  void close() override {
    {
      std::lock_guard lock(core_->mutex);
      if (closing_) return;
      closing_ = true;
    }
    core_->changed.notify_all();
    if (feeder_.joinable()) feeder_.join();
    {
      std::lock_guard lock(core_->mutex);
      ++core_->closed;
    }
    core_->changed.notify_all();
  }

 private:
  void feed() {
    const FileAudioScript& s = core_->script;
    {
      std::unique_lock lock(core_->mutex);
      core_->changed.wait(lock, [&] { return closing_ || !s.hold_feed || core_->feed_released; });
      if (closing_) return;
    }
    const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
    const std::size_t per_buffer = std::max<std::size_t>(s.frames_per_buffer, 1) * channels;
    const std::size_t total = s.clip.samples.size() - s.clip.samples.size() % channels;
    std::vector<float> f32;
    std::vector<std::int16_t> i16;
    auto next_at = std::chrono::steady_clock::now();
    for (std::size_t at = 0, index = 0; at < total; at += per_buffer, ++index) {
      if (reports_error_ && index > 0 && index == s.stream_error_after) {
        on_error_(*s.stream_error);
        if (!stream_goes_on(s.stream_error->kind)) return;
      }
      const std::size_t n = std::min(per_buffer, total - at);
      os::InputBuffer buffer;
      buffer.format = config_.format;
      if (config_.format == os::SampleFormat::I16) {
        i16.clear();
        for (std::size_t i = at; i < at + n; ++i) {
          i16.push_back(s.clip.pcm16 ? (*s.clip.pcm16)[i] : to_i16(s.clip.samples[i]));
        }
        buffer.i16 = i16;
      } else {
        f32.assign(s.clip.samples.begin() + static_cast<std::ptrdiff_t>(at),
                   s.clip.samples.begin() + static_cast<std::ptrdiff_t>(at + n));
        buffer.f32 = f32;
      }
      on_data_(buffer);
      {
        std::unique_lock lock(core_->mutex);
        ++core_->delivered;
        core_->changed.notify_all();
        if (s.speed > 0.0) {
          const double seconds =
              static_cast<double>(n / channels) / std::max<std::uint32_t>(config_.sample_rate, 1);
          next_at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(seconds / s.speed));
          core_->changed.wait_until(lock, next_at, [&] { return closing_; });
        }
        if (closing_) return;
      }
    }
    if (s.end_is_error) on_error_({os::AudioErrorKind::StreamInvalidated, "the input ended"});
    {
      std::lock_guard lock(core_->mutex);
      core_->drained = true;
    }
    core_->changed.notify_all();
  }

  std::shared_ptr<FileAudioInput::Core> core_;
  bool reports_error_;
  os::StreamConfig config_;
  os::InputDataCallback on_data_;
  os::InputErrorCallback on_error_;
  bool started_ = false;
  bool closing_ = false;  // guarded by core_->mutex
  std::thread feeder_;
};

class FileDevice final : public os::AudioInputDevice {
 public:
  explicit FileDevice(std::shared_ptr<FileAudioInput::Core> core) : core_(std::move(core)) {}

  std::string name() const override { return "file input"; }

  std::expected<os::InputConfig, os::AudioError> default_input_config() override {
    const FileAudioScript& s = core_->script;
    if (s.config_error) return std::unexpected(*s.config_error);
    if (s.config) return *s.config;
    return os::InputConfig{s.clip.sample_rate, s.clip.channels, s.format};
  }

  std::expected<std::unique_ptr<os::AudioInputStream>, os::AudioError> build_input_stream(
      const os::StreamConfig& config, os::InputDataCallback on_data,
      os::InputErrorCallback on_error) override {
    {
      std::unique_lock lock(core_->mutex);
      ++core_->opening;
      core_->changed.notify_all();
      core_->changed.wait(lock, [&] { return !core_->script.hold_open || core_->open_released; });
      core_->drained = false;
    }
    if (core_->script.build_error) return std::unexpected(*core_->script.build_error);
    int number = 0;
    {
      std::lock_guard lock(core_->mutex);
      number = ++core_->built;
    }
    core_->changed.notify_all();
    return std::make_unique<FileStream>(core_, number, config, std::move(on_data),
                                        std::move(on_error));
  }

 private:
  std::shared_ptr<FileAudioInput::Core> core_;
};

}  // namespace

std::expected<AudioClip, std::string> read_wav_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::unexpected("not a WAV file");
  }
  AudioClip clip;
  std::uint16_t format = 0;
  std::uint16_t bits = 0;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint8_t* chunk = bytes.data() + at;
    const std::size_t size = le32(chunk + 4);
    const std::size_t body = at + 8;
    if (size > bytes.size() - body) return std::unexpected("truncated chunk");
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      format = le16(chunk + 8);
      clip.channels = le16(chunk + 10);
      clip.sample_rate = le32(chunk + 12);
      bits = le16(chunk + 22);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return std::unexpected("data before format");
      const std::uint8_t* data = bytes.data() + body;
      if (format == 1 && bits == 16) {
        std::vector<std::int16_t> pcm(size / 2);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
          pcm[i] = static_cast<std::int16_t>(le16(data + 2 * i));
          clip.samples.push_back(static_cast<float>(pcm[i]) / 32768.0f);
        }
        clip.pcm16 = std::move(pcm);
      } else if (format == 3 && bits == 32) {
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
          const std::uint32_t raw = le32(data + i);
          float v;
          std::memcpy(&v, &raw, sizeof v);
          clip.samples.push_back(v);
        }
      } else {
        return std::unexpected("only 16-bit integer and 32-bit float PCM are read");
      }
      return clip;
    }
    at = body + size + (size & 1);
  }
  return std::unexpected("no data chunk");
}

bool write_wav_file(const std::filesystem::path& path, const AudioClip& clip) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(clip.pcm16 ? clip.pcm16->size() : clip.samples.size());
  out += "RIFF";
  put32(out, 36 + 2 * n);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, clip.channels);
  put32(out, clip.sample_rate);
  put32(out, clip.sample_rate * clip.channels * 2);
  put16(out, static_cast<std::uint16_t>(clip.channels * 2));
  put16(out, 16);
  out += "data";
  put32(out, 2 * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    put16(out, static_cast<std::uint16_t>(clip.pcm16 ? (*clip.pcm16)[i] : to_i16(clip.samples[i])));
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

AudioClip generated_clip(std::uint32_t sample_rate, std::uint16_t channels, std::size_t frames,
                         const std::function<float(std::size_t, std::uint16_t)>& value) {
  AudioClip clip;
  clip.sample_rate = sample_rate;
  clip.channels = channels;
  clip.samples.reserve(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t ch = 0; ch < channels; ++ch) clip.samples.push_back(value(f, ch));
  }
  return clip;
}

FileAudioInput::FileAudioInput(FileAudioScript script)
    : core_(std::make_shared<Core>(std::move(script))) {}

FileAudioInput::~FileAudioInput() { release_open(); }

std::unique_ptr<os::AudioInputDevice> FileAudioInput::default_input_device() {
  if (!core_->script.has_device) return nullptr;
  return std::make_unique<FileDevice>(core_);
}

void FileAudioInput::release_open() {
  {
    std::lock_guard lock(core_->mutex);
    core_->open_released = true;
  }
  core_->changed.notify_all();
}

void FileAudioInput::release_feed() {
  {
    std::lock_guard lock(core_->mutex);
    core_->feed_released = true;
  }
  core_->changed.notify_all();
}

bool FileAudioInput::wait_opening(int count) {
  return core_->wait([&] { return core_->opening >= count; });
}
bool FileAudioInput::wait_closed(int count) {
  return core_->wait([&] { return core_->closed >= count; });
}
bool FileAudioInput::wait_delivered(std::size_t buffers) {
  return core_->wait([&] { return core_->delivered >= buffers; });
}
bool FileAudioInput::wait_drained() {
  return core_->wait([&] { return core_->drained; });
}
int FileAudioInput::streams_built() {
  std::lock_guard lock(core_->mutex);
  return core_->built;
}
int FileAudioInput::streams_closed() {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}
std::size_t FileAudioInput::buffers_delivered() {
  std::lock_guard lock(core_->mutex);
  return core_->delivered;
}

}  // namespace uvy::sim
