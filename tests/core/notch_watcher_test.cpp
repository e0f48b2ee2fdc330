// The watcher's decisions on faked desktop facts: which window counts as fullscreen over the
// notch, the monitor a window lies on, the cursor-entry record, and whole passes: hiding and
// showing the notch, re-placing it when its work area changes, ending a reveal.
#include <gtest/gtest.h>

#include <chrono>

#include "core/notch/reveal.hpp"
#include "core/notch/watcher.hpp"
#include "notch_watch_fixture.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using platform::Rect;
using platform::WindowInfo;

// Two monitors side by side, each with a panel at the bottom.
const std::vector<platform::Monitor> TWO_MONITORS = {
    {"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true},
    {"right", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0, false},
};
// Tests the watcher first through its pure decisions, then through whole passes over faked
// monitors and windows. WatcherTest changes a fact, such as the player's frame or a work area,
// runs watcher_pass and reads the notch's visibility, the shell's calls and the events sent. One
// WatcherMemory lives through all passes of a test, so a pass can tell a change from a repeat. The
// pass in SetUp must come first, or later passes would have no work area to compare with.
const Rect NOTCH_ON_LEFT{0, 0, 1920, 600};

WindowInfo window(Rect frame, bool titled = false, bool desktop_part = false) {
  WindowInfo info;
  info.class_name = "Player";
  info.frame = frame;
  info.titled = titled;
  info.desktop_part = desktop_part;
  info.visible = true;
  return info;
}

TEST(FullscreenDecision, OnlyAnUntitledWindowCoveringTheNotchMonitorCounts) {
  struct Case {
    const char* what;
    WindowInfo active;
    bool fullscreen;
  } cases[] = {
      {"fullscreen on the notch's monitor", window({0, 0, 1920, 1080}), true},
      {"larger than the monitor", window({-10, -10, 1940, 1100}), true},
      {"maximised with a title bar", window({0, 0, 1920, 1040}, true), false},
      {"covering the monitor but titled", window({0, 0, 1920, 1080}, true), false},
      {"borderless over the work area only", window({0, 0, 1920, 1040}), false},
      {"fullscreen on the other monitor", window({1920, 0, 1920, 1080}), false},
      {"the desktop's background", window({0, 0, 1920, 1080}, false, true), false},
      {"off every monitor", window({5000, 5000, 1920, 1080}), false},
  };
  for (const Case& c : cases) {
    // The second argument is an index into the monitor list, so 0 is the left one. A borderless
    // window 1040 high leaves the panel's 40 rows free and does not cover the monitor, while one
    // that reaches past all sides does.
    EXPECT_EQ(covers_notch_monitor(c.active, 0, TWO_MONITORS), c.fullscreen) << c.what;
  }
  // The frame that was refused for monitor 0 counts for monitor 1: the answer depends on where the
  // notch is.
  EXPECT_TRUE(covers_notch_monitor(window({1920, 0, 1920, 1080}), 1, TWO_MONITORS));
  EXPECT_FALSE(covers_notch_monitor(window({0, 0, 1920, 1080}), std::nullopt, {}))
      << "no monitor at all";
}

TEST(FullscreenDecision, MonitorOfARectangle) {
  struct Case {
    Rect rect;
    bool nearest;
    std::optional<std::size_t> monitor;
  } cases[] = {
      {{100, 100, 200, 200}, false, 0},
      {{1800, 0, 400, 100}, false, 1},  // more of it on the right one
      {{1820, 0, 200, 100}, false, 0},  // a tie goes to the first
      {{5000, 0, 100, 100}, false, std::nullopt},
      {{5000, 0, 100, 100}, true, 1},
      {{-500, 0, 100, 100}, true, 0},
  };
  // The larger overlap wins: a window from 1800 to 2200 has 120 columns on the left monitor and
  // 280 on the right. From 1820 to 2020 it has 100 on both, and the lower index is taken. With no
  // overlap the result is empty unless the nearest monitor is asked for.
  for (const Case& c : cases) {
    EXPECT_EQ(monitor_of(c.rect, TWO_MONITORS, c.nearest), c.monitor)
        << c.rect.x << "," << c.rect.y << " nearest " << c.nearest;
  }
  // Asking for the nearest cannot help when the list is empty, so callers must handle an empty
  // result.
  EXPECT_EQ(monitor_of({0, 0, 10, 10}, {}, true), std::nullopt);
}

TEST(CursorEntry, RecordTexts) {
  // Bit 63 says that a record exists and bit 62 that the entry was through the inner edge. The
  // event count starts at bit 32 and the milliseconds fill the low 32 bits, so 14 events in 320 ms
  // are (14 << 32) | 320.
  const std::uint64_t present = std::uint64_t{1} << 63;
  const std::uint64_t inner = std::uint64_t{1} << 62;
  EXPECT_EQ(cursor_entry_text(0), std::nullopt);
  EXPECT_EQ(cursor_entry_text((std::uint64_t{14} << 32) | 320), std::nullopt) << "no bit 63";
  EXPECT_EQ(cursor_entry_text(present | inner | (std::uint64_t{14} << 32) | 320),
            "cursor entered the notch through the inner edge: 320 ms, 14 mouse events");
  EXPECT_EQ(cursor_entry_text(present | (std::uint64_t{3} << 32) | 45),
            "cursor entered the notch through a lateral edge: 45 ms, 3 mouse events");
}

class WatcherTest : public NotchWatchTest {
 protected:
  static constexpr platform::NativeWindow PLAYER = 7;

  void SetUp() override {
    NotchWatchTest::SetUp();
    t_.desktop.set_monitors(TWO_MONITORS);
    t_.shell.add_window("notch", platform::FakeWindow{.visible = true, .rect = NOTCH_ON_LEFT});
    windows_->set_window(NOTCH_NATIVE, window(NOTCH_ON_LEFT, false, true));
    // The player starts maximised with a title bar, which does not count as fullscreen, so the
    // notch is still shown when a test begins.
    windows_->set_window(PLAYER, window({0, 0, 1920, 1040}, true));
    windows_->set_active(PLAYER);
    watcher_pass(t_.app, memory_);  // the first pass only learns the work area
  }
  void TearDown() override {
    // A reveal runs on its own thread and uses the app and the clock, so it must have finished
    // before the fixture is taken down.
    EXPECT_TRUE(clock_->run_until([&] { return wait_for_reveals(t_.app, 50ms); }));
    NotchWatchTest::TearDown();
  }
  void player(Rect frame, bool titled) { windows_->set_window(PLAYER, window(frame, titled)); }
  // True means that the caller should run another pass soon, as after hiding or showing the notch.
  bool pass() { return watcher_pass(t_.app, memory_); }

  WatcherMemory memory_;
};

TEST_F(WatcherTest, AFullscreenWindowHidesTheNotchUntilItIsGone) {
  EXPECT_TRUE(notch_visible());
  player({0, 0, 1920, 1080}, false);
  EXPECT_TRUE(pass()) << "the notch was hidden: another pass follows for the resistance";
  EXPECT_FALSE(notch_visible());
  EXPECT_TRUE(notch().FULLSCREEN_HIDDEN);

  t_.shell.clear_calls();
  EXPECT_FALSE(pass()) << "nothing changed: nothing done, no pass asked for";
  EXPECT_EQ(calls_of("hide_window notch") + calls_of("show_window notch"), 0u);

  windows_->remove_window(PLAYER);
  EXPECT_TRUE(pass());
  EXPECT_TRUE(notch_visible());
  EXPECT_FALSE(notch().FULLSCREEN_HIDDEN);
  EXPECT_EQ(count("reveal-end"), 0u) << "no reveal was running";
}

TEST_F(WatcherTest, TheNotchMonitorIsTheOnePlacementChoseNotWhereTheHiddenWindowWas) {
  // The notch moves to the other monitor as the program runs.
  t_.configure([](Config& c) { c.placement.screen = "right"; });
  // The notch has to move while it is still shown, so this pass comes before the player goes
  // fullscreen on the right monitor.
  pass();
  ASSERT_EQ(window_rect().x, 1920);

  player({1920, 0, 1920, 1080}, false);
  EXPECT_TRUE(pass());
  EXPECT_FALSE(notch_visible());
  // A hidden window goes on reporting where it was when it was last shown.
  ASSERT_TRUE(t_.shell.set_window_rect("notch", NOTCH_ON_LEFT));
  t_.shell.clear_calls();
  // Judged by the reported rectangle, the notch would seem to be on the left, away from the
  // fullscreen window, and would be shown and hidden in turn. Several passes catch such flicker
  // where one could miss it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(pass()) << "pass " << i << ": the decision holds";
    EXPECT_FALSE(notch_visible()) << "pass " << i;
  }
  EXPECT_EQ(calls_of("show_window notch") + calls_of("hide_window notch"), 0u);

  // Fullscreen on the monitor the window reports, which is not the notch's: shown again.
  player({0, 0, 1920, 1080}, false);
  EXPECT_TRUE(pass());
  EXPECT_TRUE(notch_visible());
}

TEST_F(WatcherTest, TheUserHidingAndTheSettingWin) {
  t_.configure([](Config& c) { c.hide_in_fullscreen = false; });
  player({0, 0, 1920, 1080}, false);
  pass();
  EXPECT_TRUE(notch_visible()) << "hiding is off";

  t_.configure([](Config& c) { c.hide_in_fullscreen = true; });
  pass();
  EXPECT_FALSE(notch_visible());
  // The watcher has already hidden the notch when the user's wish is set. Once the player is no
  // longer fullscreen, the pass must clear FULLSCREEN_HIDDEN and still leave the notch hidden.
  t_.state->hidden_by_user = true;
  player({0, 0, 1920, 1040}, true);
  pass();
  EXPECT_FALSE(notch_visible()) << "the watcher never shows a notch the user hid";
  EXPECT_FALSE(notch().FULLSCREEN_HIDDEN);
}

TEST_F(WatcherTest, AFullscreenWindowClosedDuringARevealEndsIt) {
  player({0, 0, 1920, 1080}, false);
  pass();
  // The notch is hidden for the fullscreen player, so the reveal has to lift it over that window
  // for its 1500 ms.
  reveal_module(t_.app, "volume", 1500ms);
  clock_->settle(1);
  clock_->advance(60ms);
  clock_->settle(1);
  EXPECT_TRUE(windows_->over_fullscreen("notch"));

  windows_->remove_window(PLAYER);
  // The pass ends the reveal early, about 60 ms in, and sends reveal-end itself.
  pass();
  EXPECT_EQ(count("reveal-end"), 1u);
  EXPECT_TRUE(notch_visible());
  EXPECT_FALSE(windows_->over_fullscreen("notch")) << "back among the managed windows";
  // This goes past the reveal's 1500 ms. Its thread must then neither hide the notch, which now
  // has a reason to stay, nor send reveal-end again.
  clock_->advance(2s);
  ASSERT_TRUE(wait_for_reveals(t_.app, 5s));
  EXPECT_TRUE(notch_visible()) << "the reveal thread ends without hiding";
  EXPECT_EQ(count("reveal-end"), 1u);
}

TEST_F(WatcherTest, AChangedWorkAreaPlacesTheNotchAgain) {
  t_.shell.clear_calls();
  pass();
  EXPECT_EQ(calls_of("set_window_position notch"), 0u) << "same work area, not placed";

  // A panel appeared at the top of the notch's monitor.
  auto monitors = TWO_MONITORS;
  // The top moves down by 30 and the height shrinks to 1010, so the bottom stays at 1040 and the
  // notch should land at y 30.
  monitors[0].work_area = {0, 30, 1920, 1010};
  t_.desktop.set_monitors(monitors);
  pass();
  EXPECT_EQ(window_rect().y, 30);
  EXPECT_EQ(calls_of("set_input_region notch"), 1u);
}

TEST_F(WatcherTest, MonitorsPluggedInOrOutReachTheSettingsWindow) {
  const std::size_t before = count("settings-changed");
  auto monitors = TWO_MONITORS;
  // The work area changes but the monitor's bounds do not, so the settings window has nothing new
  // to show.
  monitors[1].work_area = {1920, 30, 1920, 1010};
  t_.desktop.set_monitors(monitors);
  pass();
  EXPECT_EQ(count("settings-changed"), before) << "a panel is no news to the settings window";

  struct Case {
    const char* what;
    std::vector<platform::Monitor> monitors;
  } cases[] = {
      {"plugged in",
       {TWO_MONITORS[0], TWO_MONITORS[1], {"third", {3840, 0, 1280, 1024}, {}, 1.0, false}}},
      {"unplugged", {TWO_MONITORS[0]}},
      {"another primary", {{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, false}}},
      {"resized", {{"left", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 1.0, false}}},
  };
  std::size_t expected = before;
  // The lists build on each other: a pass compares with the list before it, not with TWO_MONITORS.
  // Another primary therefore differs from unplugged by its flag alone, and resized from another
  // primary by its size alone.
  for (const Case& c : cases) {
    t_.desktop.set_monitors(c.monitors);
    pass();
    EXPECT_EQ(count("settings-changed"), ++expected) << c.what;
    // A second pass over the same list must stay silent, or the settings window would get an event
    // on every pass.
    pass();
    EXPECT_EQ(count("settings-changed"), expected) << c.what << ": once";
  }
  const Json view = t_.shell.events_named("settings-changed").back().payload;
  ASSERT_EQ(view["screens"].size(), 1u);
  EXPECT_EQ(view["screens"][0]["label"], "Screen 1 · 2560 × 1440");
}

TEST_F(WatcherTest, PutsBackDroppedHints) {
  windows_->clear_calls();
  windows_->drop_overlay_hints();
  // An ordinary pass restores the hints although no window or monitor has changed.
  pass();
  EXPECT_EQ(windows_->calls(), std::vector<std::string>{"restore_overlay_hints notch"});
}

}  // namespace
}  // namespace quorvel::testing
