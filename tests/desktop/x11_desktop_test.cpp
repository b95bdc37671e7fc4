// The window, workspace, display and idle answers of the X11 desktop, on a real headless X
// server, with the test playing the window manager.

#include "platform/linux/x11_desktop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/platform/macos/presence.hpp"
#include "app/platform/macos/window.hpp"
#include "tests/desktop/desktop_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace uvy::testing {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

std::optional<FocusedWindow> focused(os::X11Desktop& x) {
  app::MacWindowProbe probe(x, x, x, x);
  auto reading = probe.focused_window();
  EXPECT_TRUE(reading.has_value());
  return reading ? *reading : std::nullopt;
}

TEST(X11Desktop, FocusAndTitleChangesReachTheWindowProbe) {
  TempDir dir;
  NamedProcess editor(dir.path(), "editor");
  NamedProcess browser(dir.path(), "browser");
  FakeWindowManager wm;
  const auto draft = wm.open(editor.pid(), "Editor",
                             "Draft \xE2\x80\x93 \xC3\xBC"
                             "ber");
  const auto page = wm.open(browser.pid(), "Browser", "Start page", {1200, 100, 600, 400});
  os::X11Desktop x;

  EXPECT_EQ(focused(x), std::nullopt) << "nothing is active yet";

  wm.activate(draft);
  EXPECT_EQ(focused(x), (FocusedWindow{"editor",
                                       "Draft \xE2\x80\x93 \xC3\xBC"
                                       "ber",
                                       1}));

  wm.set_title(draft, "Draft 2");
  EXPECT_EQ(focused(x), (FocusedWindow{"editor", "Draft 2", 1}));

  wm.activate(page);
  EXPECT_EQ(focused(x), (FocusedWindow{"browser", "Start page", 1}));

  // A title that is not UTF-8 still gives valid text; a long one is cut by the probe.
  wm.set_title(page, std::string("bad \xFF byte"));
  EXPECT_EQ(focused(x)->title, "bad \xEF\xBF\xBD byte");
  wm.set_title(page, std::string(3000, 'a'));
  EXPECT_EQ(focused(x)->title, std::string(2048, 'a'));

  // An old client with only a Latin-1 WM_NAME.
  NamedProcess old(dir.path(), "oldterm");
  const auto term = wm.open(old.pid(), "XTerm", "caf\xE9", {}, true);
  wm.activate(term);
  EXPECT_EQ(focused(x), (FocusedWindow{"oldterm", "caf\xC3\xA9", 1}));

  // The window went away but stays named active: no title, no stale answer.
  wm.close(term);
  const auto after_close = focused(x);
  if (after_close) {
    EXPECT_EQ(after_close->title, "");
  }
}

TEST(X11Desktop, WorkspaceListsWindowedProcessesAndTheirHelpers) {
  TempDir dir;
  NamedProcess editor(dir.path(), "editor");
  FakeWindowManager wm;
  const auto first = wm.open(editor.pid(), "Editor", "one");
  wm.open(editor.pid(), "Editor", "two");
  wm.open(0, "Anonymous", "a window without a pid");
  wm.activate(first);
  os::X11Desktop x;

  const auto apps = x.running_applications();
  ASSERT_EQ(apps.size(), 1U) << "one process, one application; no pid, no application";
  EXPECT_EQ(apps[0], (os::RunningApplication{editor.pid(), "editor", "Editor",
                                             os::ActivationPolicy::Regular, true}));
  EXPECT_EQ(x.running_application_with_pid(editor.pid()), apps[0]);

  // A windowless child of a windowed process is its helper; one without such an ancestor is an
  // application of its own; a pid of no process is nothing.
  const auto own = x.running_application_with_pid(::getpid());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->activation_policy, os::ActivationPolicy::Regular);
  EXPECT_EQ(own->bundle_identifier, std::nullopt);

  const std::string helper_link = (dir.path() / "renderer").string();
  std::filesystem::create_symlink("/bin/sleep", helper_link);
  // The editor's window now belongs to a shell whose child is the helper.
  Process parent({"/bin/sh", "-c", helper_link + " 600; true"});
  const auto helper_pid = [&]() -> pid_t {
    pid_t found = 0;
    soon([&] {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (os::parent_process(pid) == parent.pid() && os::process_name(pid) == "renderer") {
          found = pid;
          return true;
        }
      }
      return false;
    });
    return found;
  }();
  ASSERT_GT(helper_pid, 0);
  wm.open(parent.pid(), "Browser", "tabs");
  const auto helper = x.running_application_with_pid(helper_pid);
  ASSERT_TRUE(helper.has_value());
  EXPECT_EQ(helper->localized_name, "renderer");
  EXPECT_EQ(helper->activation_policy, os::ActivationPolicy::Accessory);
  EXPECT_EQ(helper->bundle_identifier, "Browser.renderer");

  EXPECT_EQ(x.running_application_with_pid(0x7ffffff0), std::nullopt);
}

TEST(X11Desktop, WindowListHasViewableWindowsFrontToBackWithTheirPlaces) {
  TempDir dir;
  NamedProcess editor(dir.path(), "editor");
  NamedProcess browser(dir.path(), "browser");
  FakeWindowManager wm;
  const auto back = wm.open(editor.pid(), "Editor", "back", {10, 20, 300, 200});
  const auto front = wm.open(browser.pid(), "Browser", "front", {400, 50, 640, 480});
  wm.activate(front);
  os::X11Desktop x;

  const auto windows = app::list_onscreen_windows(x);
  ASSERT_EQ(windows.size(), 2U);
  EXPECT_EQ(windows[0].owner_name, "browser");
  EXPECT_EQ(windows[0].owner_pid, browser.pid());
  EXPECT_EQ(windows[0].bounds, (os::DisplayBounds{400, 50, 640, 480}));
  EXPECT_EQ(windows[1].owner_name, "editor");
  EXPECT_EQ(windows[1].bounds, (os::DisplayBounds{10, 20, 300, 200}));
  (void)back;

  const auto visible = app::mac_visible_windows(x, x);
  ASSERT_EQ(visible.size(), 2U);
  EXPECT_EQ(visible[0].app, "browser");
}

// Xvfb has one RandR monitor, the whole screen.
TEST(X11Desktop, DisplaysAreTheRandrMonitors) {
  os::X11Desktop x;
  const auto ids = x.active_display_list(16);
  ASSERT_TRUE(ids.has_value());
  ASSERT_EQ(ids->size(), 1U);
  EXPECT_EQ(x.main_display_id(), (*ids)[0]);
  EXPECT_EQ(x.display_bounds((*ids)[0]), (os::DisplayBounds{0, 0, 1920, 1080}));
  EXPECT_EQ(x.display_bounds((*ids)[0] + 1), os::DisplayBounds{});
}

TEST(X11Desktop, IdleTimeComesFromTheScreenSaverExtension) {
  os::X11Desktop x;
  const auto first = x.idle_ms();
  ASSERT_TRUE(first.has_value());
  g_usleep(300'000);
  const auto later = x.idle_ms();
  ASSERT_TRUE(later.has_value());
  EXPECT_GE(*later, *first + 250);
}

// A server that stops answering costs the element's time-out; one that is gone is an error at
// once; neither hangs the caller, and the window probe still answers.
TEST(X11Desktop, StalledServerTimesOutAndLostServerFailsFast) {
  TempDir dir;
  NamedProcess editor(dir.path(), "editor");
  OwnXServer server;
  ASSERT_FALSE(server.display().empty());
  FakeWindowManager wm(server.display().c_str());
  wm.activate(wm.open(editor.pid(), "Editor", "notes"));
  os::X11Desktop x(server.display());
  ASSERT_EQ(focused(x), (FocusedWindow{"editor", "notes", 1}));

  const os::CfObject app = x.create_application_element(editor.pid());
  ASSERT_EQ(x.set_messaging_timeout(app, 0.5F), os::AxError::Success);
  auto window = x.copy_attribute_value(app, os::kAxFocusedWindowAttribute);
  ASSERT_TRUE(window.has_value());
  ASSERT_EQ(x.set_messaging_timeout(*window, 0.5F), os::AxError::Success);

  server.stop();
  auto asked = std::chrono::steady_clock::now();
  const auto stalled = x.copy_attribute_value(*window, os::kAxTitleAttribute);
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(stalled, std::unexpected(os::AxError::CannotComplete));
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 1500ms);
  asked = std::chrono::steady_clock::now();
  const auto reading = focused(x);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
  EXPECT_EQ(reading, std::nullopt);

  server.resume();
  EXPECT_TRUE(soon([&] { return focused(x) == FocusedWindow{"editor", "notes", 1}; }));

  server.kill();
  asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(x.copy_attribute_value(*window, os::kAxTitleAttribute).has_value());
  EXPECT_EQ(focused(x), std::nullopt);
  EXPECT_TRUE(x.running_applications().empty());
  EXPECT_FALSE(x.idle_ms().has_value());
  took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, 500ms);
  x.release(*window);
  x.release(app);
}

TEST(X11Desktop, WithoutAServerEveryAnswerIsEmpty) {
  os::X11Desktop x(std::string(":4242"));
  EXPECT_FALSE(x.connected());
  EXPECT_TRUE(x.running_applications().empty());
  EXPECT_EQ(x.copy_window_info(0, 0), 0U);
  EXPECT_FALSE(x.active_display_list(16).has_value());
  EXPECT_FALSE(x.idle_ms().has_value());
  EXPECT_EQ(focused(x), std::nullopt);
}

}  // namespace
}  // namespace uvy::testing
