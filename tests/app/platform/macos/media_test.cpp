#include "app/platform/macos/media.hpp"

#include <gtest/gtest.h>

#include "platform/sim/desktop.hpp"

namespace uvy::app {
namespace {

constexpr os::Pid kOwnPid = 900;

struct MediaFixture : ::testing::Test {
  sim::SimDesktop desktop;
  MacMediaProbe probe{kOwnPid, desktop.audio(), desktop.camera(), desktop};

  void SetUp() override {
    desktop.launch({kOwnPid, "UVY", "app.uvy.desktop"});
    desktop.launch({10, "Safari", "com.apple.Safari"});
    desktop.launch(
        {11, "Safari Web Content", "com.apple.Safari.WebContent", os::ActivationPolicy::Accessory});
    desktop.launch(
        {12, "Safari Networking", "com.apple.Safari.Networking", os::ActivationPolicy::Prohibited});
    desktop.launch({20, "zoom.us", "us.zoom.xos"});
    desktop.launch({30, "Slack", "com.tinyspeck.slackmacgap"});
    desktop.launch({40, "Other", "com.b"});
    desktop.launch({41, "Helper", "com.b2.helper", os::ActivationPolicy::Accessory});
  }

  MediaUse use() {
    auto result = probe.media_use();
    EXPECT_TRUE(result.has_value());
    return result.value_or(MediaUse{});
  }
};

using MacMediaUse = MediaFixture;

TEST_F(MacMediaUse, NamesCapturingApplicationsAndLeavesOutItsOwnProcess) {
  EXPECT_EQ(use(), (MediaUse{{}, false, false, true}));

  desktop.set_capture(kOwnPid, true);  // a voice note of our own
  EXPECT_EQ(use(), (MediaUse{{}, false, false, true}));

  desktop.set_capture(11, true);  // a browser helper: the browser is named
  desktop.set_capture(12, true);  // a second helper of the same browser: named once
  EXPECT_EQ(use(), (MediaUse{{"Safari"}, true, false, true}));

  desktop.set_capture(20, true);
  EXPECT_EQ(use(), (MediaUse{{"Safari", "zoom.us"}, true, false, true}));

  desktop.set_capture(11, false);
  desktop.set_capture(12, false);
  desktop.set_capture(20, false);
  EXPECT_EQ(use(), (MediaUse{{}, false, false, true}));
}

TEST_F(MacMediaUse, AnUnnamedCaptureAddsTheRunningMeetingApplications) {
  struct Case {
    const char* what;
    std::function<void(sim::SimDesktop&)> arrange;
    MediaUse expected;
  };
  const std::vector<std::string> meeting = {"zoom.us", "Slack"};
  const Case cases[] = {
      {"a process that quit between the reads",
       [](auto& d) { d.set_capture(77, true); },
       {meeting, true, false, false}},
      {"a helper whose identifier only starts with another's (B2 against B)",
       [](auto& d) { d.set_capture(41, true); },
       {meeting, true, false, false}},
      {"a capture whose pid cannot be read",
       [](auto& d) { d.add_capture_without_pid(); },
       {meeting, true, false, false}},
      {"a camera with no capture",
       [](auto& d) { d.set_camera_in_use(true); },
       {meeting, false, true, false}},
      {"no process list: a running input device",
       [](auto& d) {
         d.set_process_list_available(false);
         d.set_input_device_running(true);
       },
       {meeting, true, false, false}},
      {"no process list and an idle input device",
       [](auto& d) { d.set_process_list_available(false); },
       {{}, false, false, true}},
  };
  for (const auto& c : cases) {
    sim::SimDesktop fresh;
    for (const auto& app : desktop.running_applications()) {
      fresh.launch({app.pid, app.localized_name, app.bundle_identifier, app.activation_policy});
    }
    c.arrange(fresh);
    MacMediaProbe local(kOwnPid, fresh.audio(), fresh.camera(), fresh);
    EXPECT_EQ(local.media_use(), c.expected) << c.what;
  }
}

TEST_F(MacMediaUse, ANamedCaptureWithARunningCameraIsNotExact) {
  desktop.set_capture(10, true);
  desktop.set_camera_in_use(true);
  EXPECT_EQ(use(), (MediaUse{{"Safari", "zoom.us", "Slack"}, true, true, false}));
}

TEST(AudioObjectList, ReadsWhatTheSizeAllowsUpTo512Ids) {
  sim::SimPropertyTable table;
  const os::PropertyAddress address{os::kProcessObjectList, os::kScopeGlobal, os::kElementMain};
  EXPECT_EQ(read_audio_object_list(table, os::kSystemObject, address), std::nullopt);

  table.set(os::kSystemObject, os::kProcessObjectList, os::kScopeGlobal, std::vector<std::byte>(3));
  EXPECT_EQ(read_audio_object_list(table, os::kSystemObject, address), std::vector<os::ObjectId>{});

  std::vector<os::ObjectId> many(600);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<os::ObjectId>(i + 1);
  table.set_ids(os::kSystemObject, os::kProcessObjectList, os::kScopeGlobal, many);
  const auto read = read_audio_object_list(table, os::kSystemObject, address);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 512u);
  EXPECT_EQ(read->back(), 512u);

  table.set_ids(os::kSystemObject, os::kProcessObjectList, os::kScopeGlobal, {5, 6});
  EXPECT_EQ(read_audio_object_list(table, os::kSystemObject, address),
            (std::vector<os::ObjectId>{5, 6}));
}

}  // namespace
}  // namespace uvy::app
