/*
 * Checks how a pointer movement becomes the notch's offset along its edge: first snap_fraction
 * alone with plain numbers, then the drag and tuck commands sent through the handlers. The drag
 * commands are sent without a position, so the cases set the fake cursor beforehand. Between
 * start_drag and end_drag the offset changes in memory; end_drag writes it to config.json.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/notch/drag.hpp"
#include "core/notch/placement.hpp"
#include "notch_fixture.hpp"

namespace quorvel {
namespace {

using testing::NotchTest;

TEST(NotchSnap, FractionFollowsTheCursorAndSnapsToQuarterMarks) {
  struct Case {
    const char* what;
    double start;
    Edge edge;
    platform::Rect work;
    std::int32_t len;
    std::int64_t delta;
    std::int32_t snap;
    double expected;
  };
  const platform::Rect hd{0, 0, 1920, 1040};
  // The notch centre is start times the edge length plus delta, kept half a notch from either end:
  // 0.5 * 1920 + 470 = 1430, which is within 24 of the mark at 1440 and gives 0.75. The start is
  // clamped the same way before delta is added, so 4 becomes 1770 and -100 gives 1670. In the
  // overlapping case the centre is 37, which is 12 from 25 and 13 from 50, both within 30.
  const Case cases[] = {
      {"200 px right", 0.5, Edge::Top, hd, 300, 200, 24, 1160.0 / 1920},
      {"470 px right lands on 0.75", 0.5, Edge::Top, hd, 300, 470, 24, 0.75},
      {"the snap distance is inclusive", 0.5, Edge::Top, hd, 300, 456, 24, 0.75},
      {"one pixel further it is not", 0.5, Edge::Top, hd, 300, 455, 24, 1415.0 / 1920},
      {"far left stops at half the notch", 0.5, Edge::Top, hd, 300, -1000, 24, 0.078125},
      {"far right stops too", 0.5, Edge::Bottom, hd, 300, 5000, 24, 1770.0 / 1920},
      {"scale 1.5, outside the zone",
       0.5,
       Edge::Top,
       {0, 0, 2880, 1560},
       450,
       660,
       36,
       2100.0 / 2880},
      {"scale 1.5, inside the zone", 0.5, Edge::Top, {0, 0, 2880, 1560}, 450, 684, 36, 0.75},
      {"left edge moves along y", 0.25, Edge::Left, hd, 120, 300, 24, 560.0 / 1040},
      {"a second monitor", 0.5, Edge::Top, {1920, 0, 1280, 1024}, 300, -300, 24, 0.25},
      {"overlapping zones: the lower mark wins",
       0.5,
       Edge::Top,
       {0, 0, 100, 100},
       10,
       -13,
       30,
       0.25},
      {"no length: the middle", 0.9, Edge::Top, {0, 0, 0, 1040}, 300, 100, 24, 0.5},
      {"a start fraction out of range acts as clamped", 4, Edge::Top, hd, 300, -100, 24,
       1670.0 / 1920},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(snap_fraction(c.start, c.edge, c.work, c.len, c.delta, c.snap), c.expected)
        << c.what;
  }
}

class NotchDragTest : public NotchTest {
 protected:
  // The base SetUp comes first because it adds the window and the monitor that the placement works
  // with. Clearing the events last lets the cases count only what their own commands send.
  void SetUp() override {
    NotchTest::SetUp();
    t_.state->config_dir = folder_;
    ASSERT_TRUE(place_notch(t_.app));
    t_.shell.clear_events();
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    NotchTest::TearDown();
  }
  Json saved() {
    std::ifstream in(folder_ / "config.json");
    return Json::parse(in, nullptr, false);
  }

  // The cases of one process share this name, so TearDown must remove the folder; a config.json
  // left behind would break the check that nothing is written yet.
  std::filesystem::path folder_ =
      std::filesystem::path(::testing::TempDir()) / ("notch-drag-" + std::to_string(::getpid()));
};

TEST_F(NotchDragTest, ADragMovesTheNotchInMemoryAndTheEndSavesIt) {
  t_.state->movable = true;
  t_.desktop.set_cursor(platform::Point{960, 10});
  ASSERT_TRUE(invoke("start_drag"));

  t_.desktop.set_cursor(platform::Point{1160, 300});
  ASSERT_TRUE(invoke("drag"));
  EXPECT_DOUBLE_EQ(t_.state->config_copy().placement.offset, 1160.0 / 1920);
  EXPECT_EQ(notch_anchor(), 1160.0);
  EXPECT_EQ(count("status-changed"), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "config.json"));  // not yet written

  t_.desktop.set_cursor(platform::Point{1430, 300});
  ASSERT_TRUE(invoke("drag"));
  EXPECT_EQ(t_.state->config_copy().placement.offset, 0.75);

  ASSERT_TRUE(invoke("end_drag"));
  EXPECT_EQ(saved()["placement"]["offset"], 0.75);
  EXPECT_FALSE(notch().DRAG_STATE.has_value());
  const std::vector<std::string> names = t_.shell.event_names();
  // Guards the index below, where size() - 2 would wrap around for a shorter list.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "settings-changed");
  EXPECT_EQ(names.back(), "status-changed");

  // After the end, moving the pointer moves nothing.
  t_.desktop.set_cursor(platform::Point{200, 300});
  ASSERT_TRUE(invoke("drag"));
  EXPECT_EQ(t_.state->config_copy().placement.offset, 0.75);
}

TEST_F(NotchDragTest, OutsideMovableModeNothingStarts) {
  t_.desktop.set_cursor(platform::Point{960, 10});
  // The command still succeeds outside movable mode, but it leaves no drag state, so the later
  // drag changes nothing.
  ASSERT_TRUE(invoke("start_drag"));
  EXPECT_FALSE(notch().DRAG_STATE.has_value());
  t_.desktop.set_cursor(platform::Point{1500, 10});
  ASSERT_TRUE(invoke("drag"));
  EXPECT_EQ(t_.state->config_copy().placement.offset, 0.5);
  EXPECT_EQ(count("status-changed"), 0u);
}

TEST_F(NotchDragTest, AnUnreadableCursorIsTheReply) {
  t_.state->movable = true;
  t_.desktop.set_cursor(std::nullopt);
  Result<Json> started = invoke("start_drag");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "cannot read the cursor position");
  EXPECT_FALSE(notch().DRAG_STATE.has_value());
}

TEST_F(NotchDragTest, EndWithoutADragStillSavesAndBroadcasts) {
  ASSERT_TRUE(invoke("end_drag"));
  EXPECT_EQ(saved()["placement"]["offset"], 0.5);
  EXPECT_EQ(count("status-changed"), 1u);
}

TEST_F(NotchDragTest, TuckingAPillPutsItOnTheEdgeOnce) {
  t_.configure([](Config& c) {
    c.placement.style = NotchStyle::Pill;
    c.placement.gap = 10;
  });
  // configure changes only the settings; the window takes up the gap when it is placed again.
  ASSERT_TRUE(place_notch(t_.app));
  EXPECT_EQ(window_rect().y, 10);

  ASSERT_TRUE(invoke("set_tucked", {{"tucked", true}}));
  EXPECT_EQ(window_rect().y, 0);
  EXPECT_TRUE(notch().TUCKED);

  // With the earlier calls cleared, an empty list shows that repeating the same state does not
  // touch the window.
  t_.shell.clear_calls();
  ASSERT_TRUE(invoke("set_tucked", {{"tucked", true}}));
  EXPECT_TRUE(t_.shell.calls().empty());

  ASSERT_TRUE(invoke("set_tucked", {{"tucked", false}}));
  EXPECT_EQ(window_rect().y, 10);
}

}  // namespace
}  // namespace quorvel
