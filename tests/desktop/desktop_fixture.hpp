#pragma once

#include <gio/gio.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What the tests of the Linux desktop do to it: play the window manager on the X server, run
// processes with chosen names, start X servers of their own, and drive the mock services on the
// buses that tests/desktop/with_desktop.sh starts.
namespace uvy::testing {

struct Place {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 800;
  std::uint16_t height = 600;
};

// Sets the EWMH properties a window manager would (Xvfb has none): the client lists, the active
// window, and titles; windows are mapped at the given place.
class FakeWindowManager {
 public:
  explicit FakeWindowManager(const char* display = nullptr);
  ~FakeWindowManager();
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

  // pid 0: no _NET_WM_PID. A title is set as _NET_WM_NAME (UTF-8), or as a Latin-1 WM_NAME.
  xcb_window_t open(pid_t pid, std::string_view wm_class, std::string_view title, Place place = {},
                    bool latin1_title = false);
  void set_title(xcb_window_t window, std::string_view title);
  void activate(xcb_window_t window);
  void close(xcb_window_t window);
  void sync();

 private:
  xcb_atom_t atom(std::string_view name);
  void publish();

  xcb_connection_t* c_;
  xcb_window_t root_;
  std::vector<xcb_window_t> windows_;
};

// A process running `sleep` under another name, so that its command name is `name`; ended and
// reaped by the destructor.
class NamedProcess {
 public:
  NamedProcess(const std::filesystem::path& folder, const std::string& name);
  ~NamedProcess();
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Any command, ended and reaped by the destructor.
class Process {
 public:
  explicit Process(std::vector<std::string> argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  void stop(int signal);
  void resume();

 private:
  pid_t pid_ = -1;
};

// An Xvfb of the test's own on a free display, for the tests that stall or kill it.
class OwnXServer {
 public:
  OwnXServer();
  ~OwnXServer();
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  void stop();
  void resume();
  void kill();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A connection of the test's own to the system or session bus.
GDBusConnection* test_bus(GBusType type);
// A method call that must succeed; its reply (unreffed by the caller), null after a failure that
// the test already reported.
GVariant* must_call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                    const char* method, GVariant* args);

// Polls every 20 ms.
template <class F>
bool soon(F ready, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    g_usleep(20'000);
  }
}

}  // namespace uvy::testing
