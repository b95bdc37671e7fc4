#include "platform/linux/pulse_capture.hpp"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstring>
#include <expected>
#include <set>
#include <string>

#include "platform/os/runtime_library.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::os {

namespace {

constexpr std::string_view kTarget = "uvy_desktop_lib::platform::linux::pulse";
constexpr ObjectId kFirstProcess = 0x10000;
constexpr ObjectId kFirstDevice = 0x20000;
constexpr ObjectId kFirstStream = 0x30000;
constexpr pa_usec_t kRedialUs = 5'000'000;

// libpulse and the libraries under it, loaded by the first client: only the Linux desktop asks
// the sound server.
struct PulseApi {
  decltype(&::pa_context_connect) pa_context_connect;
  decltype(&::pa_context_disconnect) pa_context_disconnect;
  decltype(&::pa_context_errno) pa_context_errno;
  decltype(&::pa_context_get_source_info_list) pa_context_get_source_info_list;
  decltype(&::pa_context_get_source_output_info_list) pa_context_get_source_output_info_list;
  decltype(&::pa_context_get_state) pa_context_get_state;
  decltype(&::pa_context_new) pa_context_new;
  decltype(&::pa_context_set_state_callback) pa_context_set_state_callback;
  decltype(&::pa_context_set_subscribe_callback) pa_context_set_subscribe_callback;
  decltype(&::pa_context_subscribe) pa_context_subscribe;
  decltype(&::pa_context_unref) pa_context_unref;
  decltype(&::pa_gettimeofday) pa_gettimeofday;
  decltype(&::pa_operation_unref) pa_operation_unref;
  decltype(&::pa_proplist_gets) pa_proplist_gets;
  decltype(&::pa_strerror) pa_strerror;
  decltype(&::pa_threaded_mainloop_free) pa_threaded_mainloop_free;
  decltype(&::pa_threaded_mainloop_get_api) pa_threaded_mainloop_get_api;
  decltype(&::pa_threaded_mainloop_lock) pa_threaded_mainloop_lock;
  decltype(&::pa_threaded_mainloop_new) pa_threaded_mainloop_new;
  decltype(&::pa_threaded_mainloop_set_name) pa_threaded_mainloop_set_name;
  decltype(&::pa_threaded_mainloop_start) pa_threaded_mainloop_start;
  decltype(&::pa_threaded_mainloop_stop) pa_threaded_mainloop_stop;
  decltype(&::pa_threaded_mainloop_unlock) pa_threaded_mainloop_unlock;
  decltype(&::pa_timeval_add) pa_timeval_add;
};

std::expected<PulseApi, std::string> load_pulse() {
  auto library = RuntimeLibrary::open("libpulse.so.0");
  if (!library) return std::unexpected(library.error());
  PulseApi api{};
  library->bind("pa_context_connect", api.pa_context_connect);
  library->bind("pa_context_disconnect", api.pa_context_disconnect);
  library->bind("pa_context_errno", api.pa_context_errno);
  library->bind("pa_context_get_source_info_list", api.pa_context_get_source_info_list);
  library->bind("pa_context_get_source_output_info_list",
                api.pa_context_get_source_output_info_list);
  library->bind("pa_context_get_state", api.pa_context_get_state);
  library->bind("pa_context_new", api.pa_context_new);
  library->bind("pa_context_set_state_callback", api.pa_context_set_state_callback);
  library->bind("pa_context_set_subscribe_callback", api.pa_context_set_subscribe_callback);
  library->bind("pa_context_subscribe", api.pa_context_subscribe);
  library->bind("pa_context_unref", api.pa_context_unref);
  library->bind("pa_gettimeofday", api.pa_gettimeofday);
  library->bind("pa_operation_unref", api.pa_operation_unref);
  library->bind("pa_proplist_gets", api.pa_proplist_gets);
  library->bind("pa_strerror", api.pa_strerror);
  library->bind("pa_threaded_mainloop_free", api.pa_threaded_mainloop_free);
  library->bind("pa_threaded_mainloop_get_api", api.pa_threaded_mainloop_get_api);
  library->bind("pa_threaded_mainloop_lock", api.pa_threaded_mainloop_lock);
  library->bind("pa_threaded_mainloop_new", api.pa_threaded_mainloop_new);
  library->bind("pa_threaded_mainloop_set_name", api.pa_threaded_mainloop_set_name);
  library->bind("pa_threaded_mainloop_start", api.pa_threaded_mainloop_start);
  library->bind("pa_threaded_mainloop_stop", api.pa_threaded_mainloop_stop);
  library->bind("pa_threaded_mainloop_unlock", api.pa_threaded_mainloop_unlock);
  library->bind("pa_timeval_add", api.pa_timeval_add);
  if (auto bound = library->done(); !bound) return std::unexpected(bound.error());
  return api;
}

const std::expected<PulseApi, std::string>& loaded_pulse() {
  static const auto loaded = load_pulse();
  return loaded;
}

// Only called once `loaded_pulse` succeeded.
const PulseApi& pa() { return *loaded_pulse(); }

std::vector<std::byte> bytes_of_u32(std::uint32_t value) {
  std::vector<std::byte> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

std::vector<std::byte> bytes_of_ids(const std::vector<ObjectId>& ids) {
  std::vector<std::byte> out(ids.size() * sizeof(ObjectId));
  if (!ids.empty()) std::memcpy(out.data(), ids.data(), out.size());
  return out;
}

OsStatus answer_size(const std::optional<std::vector<std::byte>>& value, std::uint32_t& size) {
  if (!value) return kUnknownPropertyError;
  size = static_cast<std::uint32_t>(value->size());
  return kNoError;
}

OsStatus answer_data(const std::optional<std::vector<std::byte>>& value, std::span<std::byte> out,
                     std::uint32_t& written) {
  if (!value) return kUnknownPropertyError;
  const std::size_t n = std::min(out.size(), value->size());
  if (n > 0) std::memcpy(out.data(), value->data(), n);
  written = static_cast<std::uint32_t>(n);
  return kNoError;
}

}  // namespace

// Runs on libpulse's own thread; `snapshot` is what readers see.
struct PulseCaptureStreams::Client {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::mutex mutex;
  Snapshot snapshot;
  // A reading in progress: both lists must end before it replaces the snapshot.
  Snapshot pending;
  std::set<std::uint32_t> monitor_sources;
  int lists_left = 0;
  bool again = false;
  bool reported_missing = false;
  bool redial_pending = false;

  void dial() {
    context = pa().pa_context_new(pa().pa_threaded_mainloop_get_api(loop), "uvy-desktop");
    pa().pa_context_set_state_callback(context, on_state, this);
    pa().pa_context_set_subscribe_callback(context, on_event, this);
    if (pa().pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
  }

  static void on_state(pa_context* context, void* data) {
    auto* self = static_cast<Client*>(data);
    switch (pa().pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        if (self->reported_missing) log::info(kTarget, "the sound server is back");
        self->reported_missing = false;
        pa_operation* op = pa().pa_context_subscribe(
            context,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr);
        if (op != nullptr) pa().pa_operation_unref(op);
        self->refresh();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->lost();
        break;
      default:
        break;
    }
  }

  // The context is let go only from the timer: the state callback runs inside its own calls.
  void lost() {
    if (redial_pending) return;
    {
      std::lock_guard lock(mutex);
      snapshot = Snapshot{};
    }
    if (!reported_missing) {
      log::warn(kTarget, "no sound server ({}): microphone use is not observed",
                pa().pa_strerror(pa().pa_context_errno(context)));
      reported_missing = true;
    }
    lists_left = 0;
    again = false;
    redial_pending = true;
    pa_mainloop_api* api = pa().pa_threaded_mainloop_get_api(loop);
    timeval when{};
    pa().pa_timeval_add(pa().pa_gettimeofday(&when), kRedialUs);
    api->time_new(api, &when, on_redial, this);
  }

  void drop() {
    if (context == nullptr) return;
    pa().pa_context_set_state_callback(context, nullptr, nullptr);
    pa().pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa().pa_context_disconnect(context);
    pa().pa_context_unref(context);
    context = nullptr;
  }

  static void on_redial(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
    api->time_free(event);
    auto* self = static_cast<Client*>(data);
    self->redial_pending = false;
    self->drop();
    self->dial();
  }

  static void on_event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
    static_cast<Client*>(data)->refresh();
  }

  void refresh() {
    if (lists_left > 0) {
      again = true;
      return;
    }
    pending = Snapshot{};
    pending.ready = true;
    monitor_sources.clear();
    // Sources first: the streams on a monitor are told apart by their source.
    lists_left = 2;
    pa_operation* sources = pa().pa_context_get_source_info_list(context, on_source, this);
    if (sources == nullptr) {
      lists_left = 0;
      return;
    }
    pa().pa_operation_unref(sources);
  }

  static void on_source(pa_context* context, const pa_source_info* info, int eol, void* data) {
    auto* self = static_cast<Client*>(data);
    if (eol != 0) {
      --self->lists_left;
      pa_operation* outputs = pa().pa_context_get_source_output_info_list(context, on_output, self);
      if (outputs != nullptr) pa().pa_operation_unref(outputs);
      return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
      self->monitor_sources.insert(info->index);
      return;
    }
    self->pending.sources.push_back(Source{info->index, info->state == PA_SOURCE_RUNNING});
  }

  static void on_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* self = static_cast<Client*>(data);
    if (eol != 0) {
      --self->lists_left;
      {
        std::lock_guard lock(self->mutex);
        self->snapshot = std::move(self->pending);
      }
      if (self->again) {
        self->again = false;
        self->refresh();
      }
      return;
    }
    if (self->monitor_sources.contains(info->source)) return;
    if (info->resample_method != nullptr && std::strcmp(info->resample_method, "peaks") == 0) {
      return;  // a level meter
    }
    Stream stream{info->index, std::nullopt, info->corked == 0};
    if (const char* pid = pa().pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
      char* end = nullptr;
      const long value = std::strtol(pid, &end, 10);
      if (end != pid && *end == '\0' && value > 0 && value <= 0x7fffffff) {
        stream.pid = static_cast<std::int32_t>(value);
      }
    }
    self->pending.streams.push_back(stream);
  }
};

PulseCaptureStreams::PulseCaptureStreams() : client_(std::make_unique<Client>()) {
  // Without libpulse there is no sound server to ask, as when none answers.
  if (!loaded_pulse()) {
    log::warn(kTarget, "no sound server ({}): microphone use is not observed",
              loaded_pulse().error());
    return;
  }
  client_->loop = pa().pa_threaded_mainloop_new();
  pa().pa_threaded_mainloop_set_name(client_->loop, "uvy-pulse");
  pa().pa_threaded_mainloop_lock(client_->loop);
  client_->dial();
  pa().pa_threaded_mainloop_unlock(client_->loop);
  pa().pa_threaded_mainloop_start(client_->loop);
}

PulseCaptureStreams::~PulseCaptureStreams() {
  if (client_->loop == nullptr) return;
  pa().pa_threaded_mainloop_stop(client_->loop);
  client_->drop();
  pa().pa_threaded_mainloop_free(client_->loop);
}

PulseCaptureStreams::Snapshot PulseCaptureStreams::snapshot() {
  std::lock_guard lock(client_->mutex);
  return client_->snapshot;
}

std::optional<std::vector<std::byte>> PulseCaptureStreams::value_of(
    ObjectId object, const PropertyAddress& address) {
  const Snapshot now = snapshot();
  if (!now.ready) return std::nullopt;
  if (object == kSystemObject && address.scope == kScopeGlobal) {
    std::vector<ObjectId> ids;
    if (address.selector == kProcessObjectList) {
      for (const auto& stream : now.streams) ids.push_back(kFirstProcess + stream.index);
      return bytes_of_ids(ids);
    }
    if (address.selector == kHardwareDevices) {
      for (const auto& source : now.sources) ids.push_back(kFirstDevice + source.index);
      return bytes_of_ids(ids);
    }
    return std::nullopt;
  }
  for (const auto& stream : now.streams) {
    if (object != kFirstProcess + stream.index || address.scope != kScopeGlobal) continue;
    if (address.selector == kProcessIsRunningInput) return bytes_of_u32(stream.running ? 1 : 0);
    if (address.selector == kProcessPid && stream.pid) {
      return bytes_of_u32(static_cast<std::uint32_t>(*stream.pid));
    }
    return std::nullopt;
  }
  for (const auto& source : now.sources) {
    if (object != kFirstDevice + source.index) continue;
    if (address.selector == kDeviceStreams && address.scope == kScopeInput) {
      return bytes_of_ids({kFirstStream + source.index});
    }
    if (address.selector == kDeviceIsRunningSomewhere && address.scope == kScopeGlobal) {
      return bytes_of_u32(source.running ? 1 : 0);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

OsStatus PulseCaptureStreams::property_data_size(ObjectId object, const PropertyAddress& address,
                                                 std::uint32_t& size) {
  return answer_size(value_of(object, address), size);
}

OsStatus PulseCaptureStreams::property_data(ObjectId object, const PropertyAddress& address,
                                            std::span<std::byte> out, std::uint32_t& written) {
  return answer_data(value_of(object, address), out, written);
}

// --- VideoDeviceUse ---

VideoDeviceUse::VideoDeviceUse(std::filesystem::path folder) : folder_(std::move(folder)) {}

void VideoDeviceUse::scan() {
  devices_.clear();
  in_use_.clear();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.starts_with("video") &&
        name.find_first_not_of("0123456789", 5) == std::string::npos) {
      devices_.push_back(entry.path());
    }
  }
  std::sort(devices_.begin(), devices_.end());
  in_use_.assign(devices_.size(), false);
  if (devices_.empty()) return;
  // Another process holds a device open when one of its descriptors points at it; processes of
  // other users cannot be looked into and count as not holding any.
  const std::string own = std::to_string(::getpid());
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == own) {
      continue;
    }
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
      if (link_ec) continue;
      for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (target == devices_[i]) in_use_[i] = true;
      }
    }
  }
}

std::optional<std::vector<std::byte>> VideoDeviceUse::value_of(ObjectId object,
                                                               const PropertyAddress& address) {
  if (address.scope != kScopeGlobal) return std::nullopt;
  if (object == kSystemObject && address.selector == kHardwareDevices) {
    std::vector<ObjectId> ids;
    for (std::size_t i = 0; i < devices_.size(); ++i) ids.push_back(kFirstDevice + ObjectId(i));
    return bytes_of_ids(ids);
  }
  if (address.selector == kDeviceIsRunningSomewhere && object >= kFirstDevice &&
      object - kFirstDevice < devices_.size()) {
    return bytes_of_u32(in_use_[object - kFirstDevice] ? 1 : 0);
  }
  return std::nullopt;
}

OsStatus VideoDeviceUse::property_data_size(ObjectId object, const PropertyAddress& address,
                                            std::uint32_t& size) {
  std::lock_guard lock(mutex_);
  // The probe asks for the device list first: that is when the devices are looked at.
  if (object == kSystemObject && address.selector == kHardwareDevices) scan();
  return answer_size(value_of(object, address), size);
}

OsStatus VideoDeviceUse::property_data(ObjectId object, const PropertyAddress& address,
                                       std::span<std::byte> out, std::uint32_t& written) {
  std::lock_guard lock(mutex_);
  return answer_data(value_of(object, address), out, written);
}

}  // namespace uvy::os
