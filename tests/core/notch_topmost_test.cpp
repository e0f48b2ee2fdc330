// The topmost guard: when it checks after changes, which window covers the notch, and what a
// check restores.
#include <gtest/gtest.h>

#include <chrono>

#include "core/notch/topmost.hpp"
#include "notch_watch_fixture.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using platform::NativeWindow;
using platform::Rect;
using platform::WindowInfo;

// Tests what keeps the notch above other windows, first with plain values and then against faked
// windows. GuardSchedule turns a wake into check times that take_due hands out, covering_window
// walks a stacking list through a lookup, and ensure_topmost raises the notch or restores its
// hints. foreground_changed remembers the last foreground window and wakes the guard. Times are
// passed in by hand, so no test sleeps, and the fake's recorded calls show what a check did.
TEST(GuardSchedule, ChecksAtOnceAfter150msAndAfterASecondFromTheLastChange) {
  const SteadyInstant t0{std::chrono::hours(1)};
  GuardSchedule schedule;
  EXPECT_FALSE(schedule.next());
  EXPECT_FALSE(schedule.take_due(t0));

  // Two changes 500 ms apart: checks at 0, 150, 500, 650 and 1500 ms.
  std::vector<std::chrono::milliseconds> checks;
  schedule.wake(t0);
  // The wake comes before the poll in the same step, so the check due at once is found at 500 ms
  // and not at 510. The first wake's last check would fall at 1000 ms; the second wake replaces it
  // with one at 1500 ms.
  for (auto at = 0ms; at <= 3000ms; at += 10ms) {
    if (at == 500ms) schedule.wake(t0 + at);
    if (schedule.take_due(t0 + at)) checks.push_back(at);
  }
  EXPECT_EQ(checks, (std::vector<std::chrono::milliseconds>{0ms, 150ms, 500ms, 650ms, 1500ms}));
  EXPECT_FALSE(schedule.next());
}

TEST(GuardSchedule, InstantsDueTogetherMakeOneCheck) {
  const SteadyInstant t0{std::chrono::hours(1)};
  GuardSchedule schedule;
  schedule.wake(t0);
  // At 2 s the instants at 0, 150 ms and 1 s have all passed, and one call uses up all three.
  EXPECT_TRUE(schedule.take_due(t0 + 2s));
  EXPECT_FALSE(schedule.take_due(t0 + 3s));
}

TEST(CoveringWindow, TheFirstOrdinaryWindowAboveTheNotchThatOverlapsIt) {
  const Rect notch{810, 0, 300, 36};
  auto info = [](bool visible, bool above, Rect frame) {
    WindowInfo i;
    i.visible = visible;
    i.above = above;
    i.frame = frame;
    return i;
  };
  std::map<NativeWindow, WindowInfo> windows = {
      {2, info(true, false, {0, 0, 1920, 1080})},   // below the notch
      {3, info(false, false, {0, 0, 1920, 1080})},  // minimised
      {4, info(true, true, {0, 0, 1920, 1080})},    // kept above by the window manager
      {5, info(true, false, {0, 500, 800, 500})},   // elsewhere on the screen
      {6, info(true, false, {700, 0, 800, 600})},   // over the notch
  };
  auto lookup = [&](NativeWindow w) -> std::optional<WindowInfo> {
    auto it = windows.find(w);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  };
  // The list runs from bottom to top: 2 comes before the notch and is below it. Above it, 3, 4 and
  // 5 are passed over and 6 is taken.
  EXPECT_EQ(covering_window({2, 1, 3, 4, 5, 6}, 1, notch, lookup), NativeWindow{6});
  // 9 has no entry in the map, so the lookup gives nothing and the search ends without a window.
  EXPECT_EQ(covering_window({2, 1, 3, 4, 5, 9}, 1, notch, lookup), std::nullopt);
  EXPECT_EQ(covering_window({6, 1}, 1, notch, lookup), std::nullopt);
  EXPECT_EQ(covering_window({2, 6}, 1, notch, lookup), std::nullopt) << "notch not listed";
}

class TopmostTest : public NotchWatchTest {
 protected:
  void SetUp() override {
    NotchWatchTest::SetUp();
    set_notch_visible(true);
    notch().NOTCH_HWND = NOTCH_NATIVE;
    WindowInfo editor;
    editor.class_name = "Editor";
    editor.program = "editor";
    editor.visible = true;
    editor.frame = {0, 0, 1920, 1040};
    windows_->set_window(7, editor);
    windows_->set_active(7);
  }
};

TEST_F(TopmostTest, RaisesTheNotchOverACoveringWindowAndRestoresDroppedHints) {
  ::testing::internal::CaptureStdout();
  windows_->set_stacking({NOTCH_NATIVE, 7});
  ensure_topmost(t_.app);
  windows_->set_stacking({7, NOTCH_NATIVE});
  ensure_topmost(t_.app);  // nothing above: nothing done
  // The stacking is still in order here, so the dropped hints alone cause the restore.
  windows_->drop_overlay_hints();
  ensure_topmost(t_.app);
  const std::string logged = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(windows_->calls(),
            (std::vector<std::string>{"raise notch", "restore_overlay_hints notch"}));
  EXPECT_NE(logged.find("notch no longer always on top (under Editor of editor, foreground: "
                        "Editor), restored"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("(style dropped, foreground: Editor)"), std::string::npos) << logged;
}

TEST_F(TopmostTest, AHiddenNotchIsLeftAlone) {
  set_notch_visible(false);
  // The same stacking makes a shown notch rise, so the empty call list comes from its being
  // hidden.
  windows_->set_stacking({NOTCH_NATIVE, 7});
  ensure_topmost(t_.app);
  EXPECT_TRUE(windows_->calls().empty());
}

TEST_F(TopmostTest, TheLastForegroundIsNeverTheNotch) {
  foreground_changed(t_.app, 7);
  foreground_changed(t_.app, NOTCH_NATIVE);
  foreground_changed(t_.app, 0);
  EXPECT_EQ(notch().LAST_FOREGROUND.load(), 7u);
  EXPECT_EQ(notch().GUARD_WAKER, 3u) << "every change wakes the guard";
}

}  // namespace
}  // namespace quorvel::testing
