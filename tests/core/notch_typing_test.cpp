// Typing in the notch: the keyboard taken and given back, the focus loss that ends typing only
// once it has settled, and the overlay hints kept throughout.
#include <gtest/gtest.h>

#include <chrono>

#include "core/notch/typing.hpp"
#include "notch_watch_fixture.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// Tests typing in the notch against faked windows and a clock moved by hand. Typing starts and
// ends through the set_typing command or set_notch_typing, while on_notch_window_event can end it
// on a focus loss, give back an unwanted focus or place the notch again. LAST_FOREGROUND names the
// window that gets the keyboard back, and TYPING_SINCE is empty once typing has ended. Recorded
// calls are cleared before a step so that what remains belongs to that step.
TEST(TypingSettled, ThreeHundredMillisecondsAfterTheStart) {
  const SteadyInstant t0{std::chrono::hours(1)};
  struct Case {
    std::optional<SteadyInstant> since;
    SteadyInstant now;
    bool settled;
  } cases[] = {
      {std::nullopt, t0, false}, {t0, t0 + 299ms, false}, {t0, t0 + 300ms, true},
      {t0, t0 + 2s, true},       {t0 + 1s, t0, false},  // a start in the future
  };
  // The limit is inclusive: 299 ms is too early and 300 ms is enough. Without a start, or with one
  // later than now, typing does not count as settled.
  for (const Case& c : cases) EXPECT_EQ(typing_settled(c.since, c.now), c.settled);
}

class TypingTest : public NotchWatchTest {
 protected:
  static constexpr platform::NativeWindow EDITOR = 7;
  void SetUp() override {
    NotchWatchTest::SetUp();
    set_notch_visible(true);
    windows_->set_window(EDITOR, platform::WindowInfo{.class_name = "Editor"});
    windows_->set_active(EDITOR);
    // Set by hand because no foreground change is reported in these tests; without it the notch
    // would have no known window to return the keyboard to.
    notch().LAST_FOREGROUND = EDITOR;
  }
};

TEST_F(TypingTest, SetTypingTakesTheKeyboardAndGivesItBack) {
  ASSERT_TRUE(invoke("set_typing", {{"typing", true}}));
  EXPECT_TRUE(notch().TYPING);
  EXPECT_TRUE(windows_->focusable("notch"));
  EXPECT_EQ(windows_->active_window(), NOTCH_NATIVE);
  windows_->clear_calls();
  ASSERT_TRUE(invoke("set_typing", {{"typing", true}}));
  EXPECT_TRUE(windows_->calls().empty()) << "a second start changes nothing";

  ASSERT_TRUE(invoke("set_typing", {{"typing", false}}));
  EXPECT_FALSE(notch().TYPING);
  EXPECT_FALSE(windows_->focusable("notch"));
  EXPECT_EQ(windows_->active_window(), EDITOR);
  EXPECT_FALSE(notch().TYPING_SINCE);

  windows_->clear_calls();
  ASSERT_TRUE(invoke("set_typing", {{"typing", false}}));
  EXPECT_TRUE(windows_->calls().empty()) << "ending typing that is off gives nothing back";
}

TEST_F(TypingTest, NoHandBackToAWindowThatClosed) {
  set_notch_typing(t_.app, true, true);
  windows_->remove_window(EDITOR);
  windows_->clear_calls();
  // LAST_FOREGROUND still names the editor, but that window is gone, so the notch gives up being
  // focusable and activates nothing.
  set_notch_typing(t_.app, false, true);
  EXPECT_EQ(windows_->calls(), std::vector<std::string>{"unfocusable notch"});
}

TEST_F(TypingTest, AFocusLossEndsTypingOnlyAfterItSettled) {
  set_notch_typing(t_.app, true, true);
  clock_->advance(100ms);
  on_notch_window_event(t_.app, "notch", platform::WindowEvent::Unfocused);
  EXPECT_TRUE(notch().TYPING) << "the window manager settling the focus";
  EXPECT_EQ(count("typing-lost"), 0u);

  windows_->set_active(EDITOR);  // the user clicked another window
  // 100 ms and 200 ms make exactly 300 ms since the start, the first moment at which a focus loss
  // counts.
  clock_->advance(200ms);
  windows_->clear_calls();
  on_notch_window_event(t_.app, "notch", platform::WindowEvent::Unfocused);
  EXPECT_FALSE(notch().TYPING);
  EXPECT_EQ(count("typing-lost"), 1u);
  EXPECT_EQ(windows_->calls(), std::vector<std::string>{"unfocusable notch"})
      << "the keyboard stays where the user put it";
  // Typing is already off, so a repeated focus loss must not send a second typing-lost.
  on_notch_window_event(t_.app, "notch", platform::WindowEvent::Unfocused);
  EXPECT_EQ(count("typing-lost"), 1u);
}

TEST_F(TypingTest, AFocusTheNotchTookUnaskedIsGivenBack) {
  windows_->set_active(NOTCH_NATIVE);
  on_notch_window_event(t_.app, "notch", platform::WindowEvent::Focused);
  EXPECT_EQ(windows_->active_window(), EDITOR);

  set_notch_typing(t_.app, true, true);
  windows_->clear_calls();
  on_notch_window_event(t_.app, "notch", platform::WindowEvent::Focused);
  EXPECT_TRUE(windows_->calls().empty()) << "while typing the focus is wanted";
  on_notch_window_event(t_.app, "settings", platform::WindowEvent::Focused);
  EXPECT_TRUE(windows_->calls().empty());
}

TEST_F(TypingTest, AResizeOrScaleChangePlacesTheNotchAgain) {
  // Work posted to the main thread now waits for run_main_queue, which lets the test look between
  // the event and the placing.
  t_.shell.set_queue_main(true);
  for (auto event : {platform::WindowEvent::Resized, platform::WindowEvent::ScaleChanged}) {
    t_.shell.clear_calls();
    on_notch_window_event(t_.app, "notch", event);
    EXPECT_EQ(calls_of("set_window_position notch"), 0u) << "not inside the event handler";
    t_.shell.run_main_queue();
    EXPECT_EQ(calls_of("set_window_position notch"), 1u);
  }
}

}  // namespace
}  // namespace quorvel::testing
