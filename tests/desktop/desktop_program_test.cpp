// uvy-desktop on the Linux desktop end to end: signed in to the dev service on the build's port,
// on the headless X server and private buses of tests/desktop/with_desktop.sh, while the test
// switches windows, locks the session and puts the machine to sleep.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "tests/desktop/desktop_fixture.hpp"
#include "tests/program/program_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::testing {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

void unref(GVariant* value) {
  if (value != nullptr) g_variant_unref(value);
}

void set_locked(GDBusConnection* system, bool locked) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
  unref(must_call(system, kLogin, "/org/freedesktop/login1/session/c1", kMock, "UpdateProperties",
                  g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &changed)));
}

void prepare_for_sleep(GDBusConnection* system, bool going) {
  unref(must_call(system, kLogin, "/org/freedesktop/login1", kMock, "EmitSignal",
                  g_variant_new_parsed("('org.freedesktop.login1.Manager', 'PrepareForSleep', "
                                       "'b', [<%b>])",
                                       going)));
}

// What the program stored, for the failure message.
std::string outbox_rows(const ScratchHome& home) {
  const std::string command = "sqlite3 '" + (home.app_data_dir() / "outbox.sqlite3").string() +
                              "' 'SELECT source, started_at_ms, duration_ms, data, "
                              "uploaded_at_ms IS NOT NULL FROM outbox_events' 2>&1";
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

TEST(LinuxDesktopProgram, UploadsWindowSwitchesALockAndASleep) {
  dev::DevServiceOptions dev_options;
  dev_options.port = 8787;  // the program's service address is fixed at build time
  auto dev = dev::DevService::start(std::move(dev_options));
  ASSERT_TRUE(dev.has_value()) << dev.error();
  ScratchHome home;
  Child sign_in = Child::start(home, {UVY_SIGN_IN_TOOL, (*dev)->base_url()});
  ASSERT_EQ(sign_in.wait_for(30s), 0) << sign_in.stderr_text();

  GDBusConnection* system = test_bus(G_BUS_TYPE_SYSTEM);
  ASSERT_NE(system, nullptr);
  TempDir dir;
  NamedProcess editor(dir.path(), "editor");
  NamedProcess browser(dir.path(), "browser");
  FakeWindowManager wm;
  const auto notes = wm.open(editor.pid(), "Editor", "Salary talk with Ronja");
  const auto page = wm.open(browser.pid(), "Browser", "Clinic results - portal.example.com");
  wm.activate(notes);

  // The pages play no part here: no browser is opened on that desktop.
  Child app = Child::start(home, {UVY_DESKTOP_PROGRAM, "--no-browser"});
  ASSERT_TRUE(eventually(
      [&] {
        return home.log_text().find("UVY desktop started") != std::string::npos || !app.running();
      },
      30s));
  ASSERT_TRUE(app.running()) << app.stderr_text();

  // Each window stays in front for more than one 5-second sampling.
  std::this_thread::sleep_for(7s);
  wm.activate(page);
  std::this_thread::sleep_for(7s);
  wm.activate(notes);
  std::this_thread::sleep_for(7s);
  set_locked(system, true);
  std::this_thread::sleep_for(6s);
  set_locked(system, false);
  std::this_thread::sleep_for(2s);
  prepare_for_sleep(system, true);
  std::this_thread::sleep_for(4s);
  prepare_for_sleep(system, false);

  const auto bodies = [&] {
    std::string all;
    for (const auto& request : (*dev)->requests("POST", "/v1/events")) all += request.body;
    return all;
  };
  const char* expected[] = {"\"app\":\"editor\"", "\"app\":\"browser\"", "\"status\":\"locked\"",
                            "\"status\":\"asleep\""};
  const bool uploaded = eventually(
      [&] {
        const std::string all = bodies();
        for (const char* piece : expected) {
          if (all.find(piece) == std::string::npos) return false;
        }
        return true;
      },
      120s);
  const std::string all = bodies();
  EXPECT_TRUE(uploaded) << all << "\n" << home.log_text() << "\noutbox:\n" << outbox_rows(home);
  for (const char* title : {"Salary talk", "Ronja", "Clinic results"}) {
    EXPECT_EQ(all.find(title), std::string::npos) << title << "\n" << all;
  }
  const std::string log = home.log_text();
  EXPECT_NE(log.find("observing the X server"), std::string::npos) << log;

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(5s), 0);
  g_object_unref(system);
}

}  // namespace
}  // namespace uvy::testing
