#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::shell {
namespace {

using testing::RunningApp;
using testing::test_config;

TEST(ShellAccelerator, ParsesModifiersAndOneKey) {
  struct Case {
    std::string text;
    std::uint8_t modifiers;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"Ctrl+Comma", kControl, "Comma"},
      {"control+comma", kControl, "Comma"},
      {"Shift+Alt+A", kShift | kAlt, "KeyA"},
      {"Option+z", kAlt, "KeyZ"},
      {"Cmd+Shift+1", kSuper | kShift, "Digit1"},
      {"CmdOrCtrl+Period", kSuper, "Period"},
      {"Command+Slash", kSuper, "Slash"},
      {"Super+F24", kSuper, "F24"},
      {"F1", 0, "F1"},
      {"Ctrl+Space", kControl, "Space"},
      {"Alt+Enter", kAlt, "Enter"},
      {"Escape", 0, "Escape"},
      {"Ctrl+ArrowUp", kControl, "ArrowUp"},
      {"Ctrl+Left", kControl, "ArrowLeft"},
      {" Ctrl + Shift + K ", kControl | kShift, "KeyK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
  }
}

TEST(ShellAccelerator, AnErrorNamesTheBadToken) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Ctrl+Banana", "the accelerator \"Ctrl+Banana\" has an unknown part \"Banana\""},
      {"Hyper+A", "the accelerator \"Hyper+A\" has an unknown part \"Hyper\""},
      {"Ctrl+F25", "the accelerator \"Ctrl+F25\" has an unknown part \"F25\""},
      {"Ctrl+F0", "the accelerator \"Ctrl+F0\" has an unknown part \"F0\""},
      {"Ctrl+Shift", "the accelerator \"Ctrl+Shift\" has no key"},
      {"Ctrl+", "the accelerator \"Ctrl+\" has an empty part"},
      {"A+B", "the accelerator \"A+B\" has \"B\" after its key"},
      {"   ", "the accelerator is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ShellAccelerator, SpellingsOfOneChordAreEqual) {
  const std::vector<std::vector<std::string>> groups = {
      {"Ctrl+Comma", "Control+comma", "CTRL+,", "ctrl + Comma"},
      {"Cmd+Shift+K", "shift+command+k", "Super+Shift+KeyK", "CmdOrCtrl+Shift+K"},
      {"Alt+Up", "Option+ArrowUp"},
  };
  for (const auto& group : groups) {
    auto first = parse_accelerator(group[0]).value();
    for (const auto& spelling : group) EXPECT_EQ(parse_accelerator(spelling).value(), first);
    EXPECT_EQ(parse_accelerator(first.text()).value(), first);
  }
  EXPECT_NE(parse_accelerator("Ctrl+Comma").value(), parse_accelerator("Alt+Comma").value());
}

class ShellShortcut : public ::testing::Test {
 protected:
  ShellShortcut() : running(start()), app(running->handle()) {}
  std::unique_ptr<RunningApp> start() {
    Builder builder;
    builder.plugin(global_shortcut_plugin());
    return std::make_unique<RunningApp>(std::move(builder.build(test_config()).value()));
  }
  std::unique_ptr<RunningApp> running;
  AppHandle app;
};

TEST_F(ShellShortcut, RegisteredShortcutsAreHeardOnTheMainThreadAndDuplicatesRefused) {
  auto& shortcuts = app.state<GlobalShortcuts>();
  auto chord = parse_accelerator("Ctrl+Comma").value();
  std::mutex mutex;
  std::vector<ShortcutState> heard;
  bool all_on_main = true;
  auto handler = [&](AppHandle& handle, const Shortcut& pressed, const ShortcutEvent& event) {
    std::lock_guard lock(mutex);
    heard.push_back(event.state);
    all_on_main = all_on_main && handle.is_main_thread() && pressed == chord;
  };
  ASSERT_TRUE(shortcuts.register_shortcut(chord, handler));
  EXPECT_TRUE(shortcuts.is_registered(parse_accelerator("control+,").value()));
  EXPECT_EQ(shortcuts.register_shortcut(parse_accelerator("CTRL+comma").value(), handler).error(),
            "the shortcut Control+Comma is already registered");

  ASSERT_TRUE(shortcuts.press(chord));
  ASSERT_TRUE(shortcuts.press(chord, ShortcutState::Released));
  ASSERT_TRUE(shortcuts.unregister_shortcut(chord));
  EXPECT_FALSE(shortcuts.press(chord));
  EXPECT_FALSE(shortcuts.unregister_shortcut(chord));

  shortcuts.set_refusal("taken by another app");
  EXPECT_EQ(shortcuts.register_shortcut(chord, handler).error(), "taken by another app");
  shortcuts.set_refusal(std::nullopt);

  // Registration from the main thread itself runs inline.
  ASSERT_TRUE(app.run_on_main_wait([&] { return shortcuts.register_shortcut(chord, handler); }));
  EXPECT_TRUE(shortcuts.is_registered(chord));

  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
  EXPECT_TRUE(all_on_main);
}

}  // namespace
}  // namespace uvy::shell
