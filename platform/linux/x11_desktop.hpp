#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/accessibility.hpp"
#include "platform/os/displays.hpp"
#include "platform/os/window_list.hpp"
#include "platform/os/workspace.hpp"

// The X11 desktop (also XWayland) through XCB: applications from the window manager's EWMH
// client list, the active window and its title, the on-screen windows, RandR monitors and
// XScreenSaver idle time. Every request waits with a deadline, so a stalled server costs a
// time-out and a gone one an error, never a hang; a lost server is dialled again at most every
// few seconds. Safe to call from any thread: one lock guards the connection.
namespace uvy::os {

class X11Desktop final : public Workspace,
                         public Accessibility,
                         public WindowList,
                         public DisplaySource {
 public:
  // `display` none: $DISPLAY. Not connecting is not an error: every answer is then empty.
  explicit X11Desktop(std::optional<std::string> display = std::nullopt);
  ~X11Desktop() override;
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool connected();
  // Milliseconds since the last input the X server saw; none without a server or the extension.
  std::optional<std::uint64_t> idle_ms();

  // --- Workspace ---
  // One application per process that owns a managed window, in client-list order.
  std::vector<RunningApplication> running_applications() override;
  // Any live process: a windowless one is a helper of its nearest windowed ancestor (its
  // identifier extends the ancestor's) or, without one, an application of its own.
  std::optional<RunningApplication> running_application_with_pid(Pid pid) override;

  // --- Accessibility: there is no permission to ask on X11 ---
  bool is_process_trusted() override { return true; }
  bool is_process_trusted_with_prompt(bool) override { return true; }
  CfObject create_application_element(Pid pid) override;
  AxError set_messaging_timeout(CfObject element, float seconds) override;
  std::expected<CfObject, AxError> copy_attribute_value(CfObject element,
                                                        std::string_view attribute) override;
  CfType type_of(CfObject object) override;
  std::string string_text(CfObject object) override;
  void release(CfObject object) override;

  // --- WindowList: managed, viewable, not hidden windows, front to back ---
  WindowListRef copy_window_info(std::uint32_t options, std::uint32_t relative_to) override;
  std::size_t window_count(WindowListRef list) override;
  std::optional<LooseDictionary> window_entry(WindowListRef list, std::size_t index) override;
  void release_window_list(WindowListRef list) override;

  // --- DisplaySource: RandR monitors (the screen itself without RandR) ---
  std::expected<std::vector<DisplayId>, std::int32_t> active_display_list(
      std::size_t capacity) override;
  DisplayId main_display_id() override;
  DisplayBounds display_bounds(DisplayId display) override;

 private:
  struct Connection;
  struct Object {
    CfType type = CfType::Other;
    Pid pid = 0;
    std::uint32_t window = 0;  // window elements: the X window
    std::string text;
    float timeout = 0;
  };

  // The connection, dialled again when lost; null while there is none. Under the lock.
  Connection* connection_locked();
  CfObject add_object(Object object);

  std::optional<std::string> display_name_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point next_dial_{};
  bool reported_missing_ = false;
  std::map<CfObject, Object> objects_;
  CfObject next_object_ = 1;
  std::map<WindowListRef, std::vector<LooseDictionary>> window_lists_;
  WindowListRef next_window_list_ = 1;
  struct Monitor {
    DisplayId id = 0;
    DisplayBounds bounds;
    bool primary = false;
  };
  std::vector<Monitor> monitors_;
};

// The process's name: its command name, or its program's base name when the kernel cut that
// short; none when there is no such process.
std::optional<std::string> process_name(Pid pid);
// The parent process; none at the top or for no such process.
std::optional<Pid> parent_process(Pid pid);
// X text properties as UTF-8: UTF8_STRING is kept (invalid bytes become U+FFFD), STRING is
// Latin-1.
std::string x_text_to_utf8(std::string_view bytes, bool latin1);

}  // namespace uvy::os
