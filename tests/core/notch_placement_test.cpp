/*
 * Checks where the notch window goes and which anchor is stored for it. The first tests cover the
 * pure steps: converting logical to physical units, choosing a monitor's work area, and computing
 * position and anchor from offset, edge and margin. The fixture tests then run place_notch, which
 * joins these steps, resizes and moves the window, stores the anchor and announces a change. The
 * last test runs the whole set-up and checks the order of the shell calls. Positions and sizes are
 * physical pixels, while the stored anchor is logical.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "app/setup.hpp"
#include "core/state/app.hpp"
#include "core/notch/drag.hpp"
#include "core/notch/placement.hpp"
#include "notch_fixture.hpp"

namespace quorvel {
namespace {

using testing::monitor;
using testing::NotchTest;

constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();

// The product is rounded, not the logical value: 6 * 1.25 = 7.5 gives 8. NaN in either argument
// gives 0, and values beyond the 32-bit range, infinities included, stop at its ends, so no
// out-of-range double is ever cast.
TEST(NotchUnits, ToPhysicalRoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    double logical, scale;
    std::int32_t physical;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c :
       {Case{0.5, 1, 1}, Case{-0.5, 1, -1}, Case{1.5, 1, 2}, Case{2.5, 1, 3}, Case{-2.5, 1, -3},
        Case{1.49, 1, 1}, Case{300, 1.5, 450}, Case{36, 1.25, 45}, Case{6, 1.25, 8},
        Case{24, 1.5, 36}, Case{nan, 1, 0}, Case{1, nan, 0}, Case{1e10, 1, I32_MAX},
        Case{-1e10, 1, I32_MIN}, Case{inf, 1, I32_MAX}, Case{-inf, 2, I32_MIN},
        Case{2147483647.4, 1, I32_MAX}, Case{-2147483648.4, 1, I32_MIN}}) {
    EXPECT_EQ(to_physical(c.logical, c.scale), c.physical) << c.logical << " at " << c.scale;
  }
}

// The expected values are x, y and the anchor, which is the notch's centre along its edge,
// measured from the start of the work area. It is offset * length, held half a notch away from
// both ends: offset 1 on 1920 with length 300 gives 1920 - 150 = 1770. The margin moves the window
// away from its edge and leaves the anchor alone, so the right pill sits at 1920 - 400 - 10 =
// 1510.
TEST(NotchPosition, OnEachEdgeWithOffsetMarginAndScale) {
  struct Case {
    const char* what;
    double offset;
    Edge edge;
    platform::Rect work;
    std::int32_t width, height, len, margin;
    NotchPosition expected;
  };
  const platform::Rect hd{0, 0, 1920, 1040};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two rows need care when the clamp is changed. With a work area of 200 and a notch of 300 the
  // limits cross, 150 below and 50 above, and the lower one wins. The row with the widest work
  // area has its origin and length at the 32-bit maximum, where a sum of the two would overflow.
  const Case cases[] = {
      {"top, centred", 0.5, Edge::Top, hd, 1920, 600, 300, 0, {0, 0, 960}},
      {"top at scale 1.5", 0.5, Edge::Top, {0, 0, 2880, 1560}, 2880, 900, 450, 0, {0, 0, 1440}},
      {"offset 0 keeps the notch inside", 0, Edge::Top, hd, 1920, 600, 300, 0, {0, 0, 150}},
      {"offset 1", 1, Edge::Top, hd, 1920, 600, 300, 0, {0, 0, 1770}},
      {"below 0 acts as 0", -3, Edge::Top, hd, 1920, 600, 300, 0, {0, 0, 150}},
      {"above 1 acts as 1", 7, Edge::Top, hd, 1920, 600, 300, 0, {0, 0, 1770}},
      {"NaN offset starts at the edge's start", nan, Edge::Top, hd, 1920, 600, 300, 0, {0, 0, 150}},
      {"top pill", 0.25, Edge::Top, hd, 1920, 600, 300, 10, {0, 10, 480}},
      {"bottom, above the panel", 0.5, Edge::Bottom, hd, 1920, 600, 300, 0, {0, 440, 960}},
      {"bottom pill", 0.5, Edge::Bottom, hd, 1920, 600, 300, 10, {0, 430, 960}},
      {"left", 0.5, Edge::Left, hd, 400, 1040, 120, 0, {0, 0, 520}},
      {"left pill near the end", 1, Edge::Left, hd, 400, 1040, 120, 10, {10, 0, 980}},
      {"right pill", 0.5, Edge::Right, hd, 400, 1040, 120, 10, {1510, 0, 520}},
      {"right pill tucked", 0.5, Edge::Right, hd, 400, 1040, 120, 0, {1520, 0, 520}},
      {"a second monitor to the right",
       0.5,
       Edge::Top,
       {1920, 0, 1280, 1024},
       1280,
       600,
       300,
       0,
       {1920, 0, 640}},
      {"a work area shorter than the notch",
       0.9,
       Edge::Top,
       {0, 0, 200, 1040},
       200,
       600,
       300,
       0,
       {0, 0, 150}},
      {"the widest work area",
       1,
       Edge::Top,
       {I32_MAX, I32_MAX, I32_MAX, I32_MAX},
       I32_MAX,
       600,
       300,
       0,
       {I32_MAX, I32_MAX, I32_MAX - 150}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notch_position(c.offset, c.edge, c.work, c.width, c.height, c.len, c.margin),
              c.expected)
        << c.what;
  }
}

// The primary monitor is second in one list, so falling back to the primary and falling back to
// the first give different answers. Without a monitor there is no rectangle at all.
TEST(NotchMonitor, SavedNameElsePrimaryElseFirst) {
  const std::vector<platform::Monitor> two = {monitor("DP-1", {0, 0, 1920, 1040}),
                                              monitor("HDMI-1", {1920, 0, 1280, 1024}, true)};
  const std::vector<platform::Monitor> no_primary = {monitor("DP-1", {0, 0, 1920, 1040}),
                                                     monitor("HDMI-1", {1920, 0, 1280, 1024})};
  struct Case {
    const char* what;
    std::vector<platform::Monitor> monitors;
    std::optional<std::string> screen;
    std::optional<platform::Rect> expected;
  };
  const Case cases[] = {
      {"the saved screen", two, "DP-1", platform::Rect{0, 0, 1920, 1040}},
      {"no saved screen: the primary", two, std::nullopt, platform::Rect{1920, 0, 1280, 1024}},
      {"a missing screen: the primary", two, "DP-2", platform::Rect{1920, 0, 1280, 1024}},
      {"names are compared exactly", two, "dp-1", platform::Rect{1920, 0, 1280, 1024}},
      {"no primary: the first", no_primary, "gone", platform::Rect{0, 0, 1920, 1040}},
      {"no monitor", {}, "DP-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_monitor(c.monitors, c.screen), c.expected) << c.what;
}

// The window starts at 1100 by 600 and is widened to the work area. The second call compares sizes
// and skips the resize, but it still sets the position. The status event depends on the anchor
// having changed.
TEST_F(NotchTest, PlacesTheWindowAndStoresTheAnchorOnce) {
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(window_rect(), (platform::Rect{0, 0, 1920, 600}));
  EXPECT_EQ(notch_anchor(), 960.0);
  EXPECT_EQ(count("status-changed"), 1u);
  EXPECT_EQ(t_.shell.events_named("status-changed")[0].payload["anchor"], 960.0);

  // Nothing changed: no resize asked, no second status.
  t_.shell.clear_calls();
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(calls_of("set_window_size notch"), 0u);
  EXPECT_EQ(calls_of("set_window_position notch"), 1u);
  EXPECT_EQ(count("status-changed"), 1u);
}

// The anchor is computed in physical pixels as 0.75 * 2880 = 2160 and divided by the scale before
// it is stored, giving 1440.
TEST_F(NotchTest, ScaleGivesPhysicalSizesAndALogicalAnchor) {
  t_.shell.set_scale("notch", 1.5);
  t_.desktop.set_monitors({monitor("Screen-1", {0, 0, 2880, 1560}, true)});
  t_.configure([](Config& c) { c.placement.offset = 0.75; });
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(window_rect(), (platform::Rect{0, 0, 2880, 900}));
  EXPECT_EQ(notch_anchor(), 2160 / 1.5);
}

// The window spans the work area along its edge, and its depth is scaled: 600 for top and bottom,
// 400 for left and right. At scale 2 on the bottom edge the depth is 1200, so y is 2080 - 1200 =
// 880.
TEST_F(NotchTest, EveryScaleKeepsTheLogicalAnchorAndDepth) {
  struct Case {
    double scale;
    Edge edge;
    platform::Rect work;
    platform::Rect window;
    double anchor;
  };
  const Case cases[] = {
      {1.25, Edge::Top, {0, 0, 2400, 1300}, {0, 0, 2400, 750}, 960},
      {2, Edge::Bottom, {0, 0, 3840, 2080}, {0, 880, 3840, 1200}, 960},
      {2, Edge::Left, {0, 0, 3840, 2080}, {0, 0, 800, 2080}, 520},
      {1.5, Edge::Right, {0, 0, 2880, 1560}, {2280, 0, 600, 1560}, 520},
  };
  for (const Case& c : cases) {
    // Neighbouring cases expect the same anchor, so it is cleared first. Otherwise a value left by
    // the case before would pass as freshly stored.
    set_notch_anchor(std::nullopt);
    t_.shell.set_scale("notch", c.scale);
    t_.desktop.set_monitors({monitor("Screen-1", c.work, true)});
    t_.configure([&](Config& config) { config.placement.edge = c.edge; });
    ASSERT_TRUE(place_notch(t_.app));
    EXPECT_EQ(window_rect(), c.window) << c.scale << " " << to_name(c.edge);
    EXPECT_EQ(notch_anchor(), c.anchor) << c.scale << " " << to_name(c.edge);
  }
}

TEST_F(NotchTest, PillSitsAtItsGapUnlessTucked) {
  t_.configure([](Config& c) {
    c.placement.edge = Edge::Right;
    c.placement.style = NotchStyle::Pill;
    c.placement.gap = 10;
  });
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(window_rect(), (platform::Rect{1510, 0, 400, 1040}));
  // Tucking acts as a gap of 0: x goes from 1920 - 400 - 10 = 1510 to 1520, flush with the edge.
  notch().TUCKED = true;
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(window_rect(), (platform::Rect{1520, 0, 400, 1040}));
}

// The anchor of 640 is half of the second monitor's 1280 and leaves out its x of 1920, because it
// is relative to the window. The saved name survives the unplugging, so the screen can be chosen
// again once it is back.
TEST_F(NotchTest, TheSavedScreenWinsWhileItIsConnected) {
  t_.desktop.set_monitors(
      {monitor("DP-1", {0, 0, 1920, 1040}, true), monitor("HDMI-1", {1920, 0, 1280, 1024})});
  t_.configure([](Config& c) { c.placement.screen = "HDMI-1"; });
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(window_rect(), (platform::Rect{1920, 0, 1280, 600}));
  EXPECT_EQ(notch_anchor(), 640.0);

  // Unplugged: the primary monitor, the setting kept.
  t_.desktop.set_monitors({monitor("DP-1", {0, 0, 1920, 1040}, true)});
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(window_rect(), (platform::Rect{0, 0, 1920, 600}));
  EXPECT_EQ(t_.state->config_copy().placement.screen, "HDMI-1");
}

// Having no monitor counts as success: place_notch returns without error, asks the shell for no
// move or resize, and leaves the anchor unset.
TEST_F(NotchTest, NoMonitorLeavesTheWindowAlone) {
  t_.desktop.set_monitors({});
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(window_rect(), (platform::Rect{0, 0, 1100, 600}));
  EXPECT_EQ(notch_anchor(), std::nullopt);
  EXPECT_EQ(count("status-changed"), 0u);
  EXPECT_EQ(calls_of("set_window_size notch") + calls_of("set_window_position notch"), 0u);
}

// The anchor is stored after the last shell call has succeeded, so a failure at any of these four
// steps leaves it unset and sends no status. The order of the list matters: the resize is
// attempted only while the size is wrong, and the set_window_position case already leaves the
// window resized.
TEST_F(NotchTest, AShellFailureIsReturnedAndTheAnchorKept) {
  for (const char* operation :
       {"scale_factor", "window_rect", "set_window_size", "set_window_position"}) {
    t_.shell.set_failure(operation, std::string(operation) + " failed");
    Result<void> placed = place_notch(t_.app);
    ASSERT_FALSE(placed) << operation;
    EXPECT_EQ(placed.error(), std::string(operation) + " failed");
    EXPECT_EQ(notch_anchor(), std::nullopt) << operation;
    t_.shell.clear_failure(operation);
  }
  EXPECT_EQ(count("status-changed"), 0u);
}

// The region is applied only after a successful placement. When moving the window fails, the call
// still returns normally and set_input_region is not reached.
TEST_F(NotchTest, RepositionPlacesAndAppliesTheRegionAndSwallowsFailures) {
  reposition_notch(t_.app);
  EXPECT_EQ(window_rect(), (platform::Rect{0, 0, 1920, 600}));
  EXPECT_TRUE(t_.shell.window("notch")->input_region.has_value());

  t_.shell.set_failure("set_window_position", "gone");
  t_.shell.clear_calls();
  reposition_notch(t_.app);  // logged, not thrown
  EXPECT_EQ(calls_of("set_input_region notch"), 0u);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Set-up gives the hidden notch window its size, position and clickable region before showing it.
TEST(NotchSetup, PlacesAndShapesTheNotchBeforeShowingIt) {
  // The process id keeps runs at the same time out of each other's directories. Anything left
  // under that name is removed first, so set-up starts without an old config.
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("quorvel-notch-setup-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  platform::FakeShell shell;
  platform::FakeDesktop desktop;
  desktop.set_config_dir(root / "config");
  desktop.set_log_dir(root / "logs");
  desktop.set_monitors({monitor("Screen-1", {0, 0, 1920, 1040}, true)});
  platform::FakeWindow window;
  window.rect = {0, 0, 1100, 600};
  shell.add_window("notch", window);
  // The anchor is set without naming an App, so it outlives this test's objects. It is cleared
  // here and the earlier value put back at the end.
  const std::optional<double> previous_anchor = set_notch_anchor(std::nullopt);

  auto app = std::make_shared<App>(shell, desktop);
  ModuleList modules;
  ASSERT_TRUE(setup(app, modules));

  std::vector<std::string> notch_calls;
  // Calls are recorded as operation and window name, so the suffix picks out those for the notch
  // and ignores the rest of set-up.
  for (const auto& call : shell.calls()) {
    if (call.ends_with(" notch")) notch_calls.push_back(call);
  }
  const std::vector<std::string> expected = {"set_window_size notch", "set_window_position notch",
                                             "set_input_region notch", "show_window notch"};
  // This stops the test before begin() + 4 could run past the end of a shorter list. Only the
  // first four calls are compared, so set-up may make further ones after showing the window.
  ASSERT_GE(notch_calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(notch_calls.begin(), notch_calls.begin() + 4), expected);
  EXPECT_EQ(shell.window("notch")->rect, (platform::Rect{0, 0, 1920, 600}));
  EXPECT_TRUE(shell.window("notch")->visible);

  set_notch_anchor(previous_anchor);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quorvel
