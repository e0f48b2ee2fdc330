/*
 * Checks how a pointer is watched until it leaves an area of the notch window. The pure parts come
 * first: growing the area into a screen rectangle and decoding it from JSON. The fixture tests
 * then send commands to a fake shell and move a fake cursor. A watch runs in the background, so a
 * test sets the cursor, starts the watch, waits for it to end and only then counts the
 * pointer-left events.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/notch/leave_watch.hpp"
#include "notch_fixture.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::NotchTest;

// The margin of 16 is scaled together with the area: at 1.5 the left edge is 770 * 1.5 - 24 = 1131
// and the right edge 1150 * 1.5 + 24 = 1749. The last two arguments shift the result, so 754
// becomes 2674 with 1920.
TEST(NotchLeave, TheWatchedRectangleIsTheAreaGrownBy16) {
  const Bounds area{770, 0, 380, 137};
  EXPECT_EQ(leave_rect(area, 1, 0, 0), (LeaveRect{754, -16, 1166, 153}));
  const LeaveRect scaled = leave_rect(area, 1.5, 0, 0);
  EXPECT_EQ(scaled.left, 1131);
  EXPECT_EQ(scaled.right, 1749);
  EXPECT_EQ(leave_rect(area, 1, 1920, 40), (LeaveRect{2674, 24, 3086, 193}));

  const LeaveRect rect = leave_rect(area, 1, 0, 0);
  // Left and top lie inside, right and bottom outside: 1165 is the last column that counts as
  // inside.
  EXPECT_TRUE(rect.contains(1165, 100));
  EXPECT_FALSE(rect.contains(1166, 100));
  EXPECT_TRUE(rect.contains(754, -16));
  EXPECT_FALSE(rect.contains(753, 0));
  EXPECT_FALSE(rect.contains(900, 153));
}

TEST(NotchLeave, BoundsDecodeFromAnObjectOrFourNumbers) {
  EXPECT_EQ(bounds_from_json(Json::parse(R"({"x":1,"y":2.5,"width":3,"height":4,"r":9})")).value(),
            (Bounds{1, 2.5, 3, 4}));
  EXPECT_EQ(bounds_from_json(Json::parse("[1, 2, 3, 4.5]")).value(), (Bounds{1, 2, 3, 4.5}));
  for (const char* bad : {R"({"x":1,"y":2,"width":3})", R"({"x":1,"y":2,"width":3,"height":"4"})",
                          "[1, 2, 3]", "[1, 2, 3, 4, 5]", R"([1, 2, 3, "4"])", "7", "null"}) {
    EXPECT_FALSE(bounds_from_json(Json::parse(bad))) << bad;
  }
}

class NotchLeaveTest : public NotchTest {
 protected:
  void SetUp() override {
    NotchTest::SetUp();
    ASSERT_TRUE(t_.shell.set_window_rect("notch", {0, 0, 1920, 600}));
  }
  // The watch is ended before the base fixture is torn down, since a running one still reads the
  // cursor and window set up there.
  void TearDown() override {
    cancel_leave(t_.app);
    ASSERT_TRUE(wait_for_leave_watches(notch(), 5s));
    NotchTest::TearDown();
  }
  Json area() { return {{"x", 770}, {"y", 0}, {"width", 380}, {"height", 137}}; }
  std::vector<platform::FakeEvent> left() { return t_.shell.events_named("pointer-left"); }
};

TEST_F(NotchLeaveTest, APointerOutsideIsReportedOnceToTheNotchOnly) {
  t_.desktop.set_cursor(platform::Point{1166, 100});
  ASSERT_TRUE(invoke("watch_leave", {{"area", area()}}));
  ASSERT_TRUE(wait_for_leave_watches(notch(), 5s));
  ASSERT_EQ(left().size(), 1u);
  EXPECT_EQ(left()[0].window, "notch");
  EXPECT_EQ(left()[0].payload, Json(nullptr));
}

TEST_F(NotchLeaveTest, APointerInsideKeepsTheWatchRunningUntilItLeaves) {
  t_.desktop.set_cursor(platform::Point{1165, 100});
  ASSERT_TRUE(invoke("watch_leave", {{"area", Json::array({770, 0, 380, 137})}}));
  EXPECT_FALSE(wait_for_leave_watches(notch(), 200ms));
  EXPECT_TRUE(left().empty());
  t_.desktop.set_cursor(platform::Point{500, 100});
  ASSERT_TRUE(wait_for_leave_watches(notch(), 5s));
  EXPECT_EQ(left().size(), 1u);
}

// Event counts add up over the test. Two watches with the pointer outside give one event, and the
// cancelled third leaves the count at 1.
TEST_F(NotchLeaveTest, ANewerWatchOrACancelEndsTheRunningOne) {
  t_.desktop.set_cursor(platform::Point{5000, 100});
  ASSERT_TRUE(invoke("watch_leave", {{"area", area()}}));
  ASSERT_TRUE(invoke("watch_leave", {{"area", area()}}));
  ASSERT_TRUE(wait_for_leave_watches(notch(), 5s));
  EXPECT_EQ(left().size(), 1u);

  ASSERT_TRUE(invoke("watch_leave", {{"area", area()}}));
  ASSERT_TRUE(invoke("cancel_leave"));
  ASSERT_TRUE(wait_for_leave_watches(notch(), 5s));
  EXPECT_EQ(left().size(), 1u);
}

TEST_F(NotchLeaveTest, AnUndecodableAreaStartsNothingAndTheRunningWatchGoesOn) {
  t_.desktop.set_cursor(platform::Point{900, 100});
  ASSERT_TRUE(invoke("watch_leave", {{"area", area()}}));
  Json lacking = area();
  lacking.erase("height");
  Result<Json> refused = invoke("watch_leave", {{"area", lacking}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid argument area for command watch_leave: missing field \"height\"");
  t_.desktop.set_cursor(platform::Point{100, 500});
  ASSERT_TRUE(wait_for_leave_watches(notch(), 5s));
  EXPECT_EQ(left().size(), 1u);
}

// The generation still being 0 shows that the window is read before a new watch is counted.
TEST_F(NotchLeaveTest, AnUnreadableWindowIsTheReplyAndStartsNoWatch) {
  t_.shell.set_failure("window_rect", "no position");
  Result<Json> reply = invoke("watch_leave", {{"area", area()}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "no position");
  EXPECT_EQ(notch().LEAVE_GENERATION, 0u);
}

TEST_F(NotchLeaveTest, AnUnreadableCursorEndsTheWatchSilently) {
  t_.desktop.set_cursor(std::nullopt);
  ASSERT_TRUE(invoke("watch_leave", {{"area", area()}}));
  ASSERT_TRUE(wait_for_leave_watches(notch(), 5s));
  EXPECT_TRUE(left().empty());
}

}  // namespace
}  // namespace quorvel
