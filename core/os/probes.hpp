#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/os/platform_error.hpp"

// What the tracker reads from the desktop. The core knows nothing of the operating system; the
// platform side implements these interfaces and the tracker thread passes them in.
namespace uvy {

struct FocusedWindow {
  std::string app_name;
  std::string title;  // empty when it cannot be read
  std::uint8_t monitor = 1;

  bool operator==(const FocusedWindow&) const = default;
};

struct VisibleWindow {
  std::string app;    // the window owner's name
  std::string title;  // empty where the system does not give it
  std::uint8_t monitor = 1;

  bool operator==(const VisibleWindow&) const = default;
};

enum class SessionState : std::uint8_t { Active = 0, Locked = 1, Asleep = 2 };

// A sleep period in epoch milliseconds.
struct SleepGap {
  std::int64_t start = 0;
  std::int64_t end = 0;

  bool operator==(const SleepGap&) const = default;
};

struct MediaUse {
  std::vector<std::string> apps;  // applications capturing audio input, this program left out
  bool mic = false;               // audio input is in use
  bool camera = false;            // a camera is in use
  // False when running meeting applications were added to `apps` because the user of an input
  // could not be identified.
  bool apps_exact = true;

  bool operator==(const MediaUse&) const = default;
};

enum class LocationAccess : std::uint8_t { Granted = 0, Prompt = 1, Denied = 2, Unavailable = 3 };

struct WifiReading {
  std::optional<std::string> ssid;  // none for an empty network name
  LocationAccess access = LocationAccess::Unavailable;

  bool operator==(const WifiReading&) const = default;
};

class WindowProbe {
 public:
  virtual ~WindowProbe() = default;
  // None when no application is in front.
  virtual std::expected<std::optional<FocusedWindow>, PlatformError> focused_window() = 0;
  virtual std::expected<std::vector<VisibleWindow>, PlatformError> visible_windows() = 0;
};

class PresenceProbe {
 public:
  virtual ~PresenceProbe() = default;
  // Milliseconds since the last user input.
  virtual std::expected<std::int64_t, PlatformError> idle_ms() = 0;
  virtual std::expected<SessionState, PlatformError> session_state() = 0;
  // The sleep period recorded since the last call, handed out once.
  virtual std::optional<SleepGap> take_sleep_gap() = 0;
};

class MediaProbe {
 public:
  virtual ~MediaProbe() = default;
  virtual std::expected<MediaUse, PlatformError> media_use() = 0;
};

class PlaceProbe {
 public:
  virtual ~PlaceProbe() = default;
  virtual std::expected<WifiReading, PlatformError> current_wifi() = 0;
};

// A probe that failed during one observation step.
struct SourceFailure {
  std::uint8_t source;  // 0 window, 1 presence, 2 microphone and camera, 3 Wi-Fi
  PlatformError error;

  bool operator==(const SourceFailure&) const = default;
};

}  // namespace uvy
