#include "core/notch/resistance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/fake/fake_pointer.hpp"
#include "core/state/settings_steps.hpp"
#include "notch_fixture.hpp"

using namespace quorvel;
using namespace quorvel::testing;
using platform::BarrierShape;

namespace {

// A push of `depth` pixels into the notch through a side, at a time in ms.
BarrierHit push(BarrierSide side, std::uint32_t time, double depth) {
  switch (side) {
    case BarrierSide::Bottom:
      return {side, time, 0, -depth};
    case BarrierSide::Top:
      return {side, time, 0, depth};
    case BarrierSide::Left:
      return {side, time, depth, 0};
    case BarrierSide::Right:
      return {side, time, -depth, 0};
  }
  return {};
}

// Pushes of `depth` every `step` ms from `start`.
std::vector<BarrierHit> steady(BarrierSide side, std::uint32_t start, std::uint32_t step, int count,
                               double depth) {
  std::vector<BarrierHit> hits;
  for (int i = 0; i < count; ++i) hits.push_back(push(side, start + i * step, depth));
  return hits;
}

// Feeds a recorded sequence; returns the index of each push that passed.
std::vector<int> passes(const std::vector<BarrierHit>& hits, std::uint32_t distance,
                        std::uint64_t* last_entry = nullptr) {
  ResistanceState state;
  std::vector<int> passed;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    PushDecision decision = on_barrier_hit(state, hits[i], distance, BarrierSide::Bottom);
    if (decision.passes) {
      passed.push_back(static_cast<int>(i));
      if (last_entry) *last_entry = decision.entry;
    }
  }
  return passed;
}

std::vector<BarrierHit> concat(std::vector<BarrierHit> a, const std::vector<BarrierHit>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ResistanceDecisions, RecordedSequences) {
  struct Case {
    std::string name;
    std::uint32_t distance;
    std::vector<BarrierHit> hits;
    std::vector<int> passed;
  };
  const std::uint32_t medium = resistance_distance(ResistanceStrength::Medium);
  const std::vector<Case> cases = {
      // 15 px a push at most: five pushes give 75 px, the sixth passes (after 200 ms >= 160).
      {"steady push from below", medium, steady(BarrierSide::Bottom, 1000, 40, 8, 30), {5}},
      // 80 px inside 100 ms is held; the first push 160 ms after the first one passes.
      {"fast flick", medium, steady(BarrierSide::Bottom, 1000, 20, 10, 40), {8}},
      // A pause of more than 400 ms starts over: push and time window begin again.
      {"pause restarts",
       medium,
       concat(steady(BarrierSide::Bottom, 1000, 40, 5, 15),
              steady(BarrierSide::Bottom, 1561, 40, 6, 15)),
       {10}},
      // Pushes along or away from the side count for nothing, but keep the sequence alive.
      {"sideways pushes",
       medium,
       concat(steady(BarrierSide::Bottom, 1000, 40, 5, -20),
              steady(BarrierSide::Bottom, 1200, 40, 6, 15)),
       {10}},
      {"from the side",
       resistance_distance(ResistanceStrength::Soft),
       steady(BarrierSide::Left, 0, 30, 5, 20),
       {3}},
      {"impassable", RESISTANCE_INFINITE, steady(BarrierSide::Bottom, 1000, 40, 200, 15), {}},
      // After passing, a new entry soon after continues the sequence with a fresh push.
      {"again soon after", medium, steady(BarrierSide::Right, 1000, 40, 12, 15), {5, 11}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes(c.hits, c.distance), c.passed) << c.name;
  }
}

TEST(ResistanceDecisions, SequenceTimesWrapAround) {
  // Event times are milliseconds in 32 bits and wrap after 49 days.
  EXPECT_EQ(passes(steady(BarrierSide::Bottom, UINT32_MAX - 100, 40, 8, 15), 80),
            std::vector<int>{5});
}

TEST(ResistanceDecisions, TheEntryRecordSaysSideEventsAndTime) {
  std::uint64_t entry = 0;
  passes(steady(BarrierSide::Bottom, 5000, 40, 6, 15), 80, &entry);
  EXPECT_EQ(entry, cursor_entry_record(true, 6, 200));
  EXPECT_EQ(entry >> 63, 1u);
  EXPECT_EQ((entry >> 62) & 1, 1u) << "through the inner side";
  EXPECT_EQ((entry >> 32) & 0x3fffffff, 6u);
  EXPECT_EQ(entry & 0xffffffff, 200u);

  passes(steady(BarrierSide::Left, 5000, 40, 6, 15), 80, &entry);
  EXPECT_EQ((entry >> 62) & 1, 0u) << "through a lateral side";
  EXPECT_EQ((cursor_entry_record(false, UINT32_MAX, 1) >> 32) & 0x3fffffff, (1u << 30) - 1);
}

TEST(ResistanceDecisions, DistancesAndSides) {
  EXPECT_EQ(resistance_distance(ResistanceStrength::Soft), 40u);
  EXPECT_EQ(resistance_distance(ResistanceStrength::Strong), 250u);
  EXPECT_EQ(resistance_distance(ResistanceStrength::VeryStrong), 500u);
  EXPECT_EQ(inner_side(Edge::Top), BarrierSide::Bottom);
  EXPECT_EQ(inner_side(Edge::Bottom), BarrierSide::Top);
  EXPECT_EQ(inner_side(Edge::Left), BarrierSide::Right);
  EXPECT_EQ(inner_side(Edge::Right), BarrierSide::Left);
}

// ---- Where the barriers stand ----

struct Outline {
  std::int32_t left, top, right, bottom, radius;
  Edge edge;
  bool detached;
};

void set_rect(NotchRect& rect, const Outline& o) {
  rect.left = o.left;
  rect.top = o.top;
  rect.right = o.right;
  rect.bottom = o.bottom;
  rect.radius = o.radius;
  rect.edge = o.edge;
  rect.detached = o.detached;
}

// Whether a pixel belongs to the notch: inside the rectangle and not cut off by a rounded corner
// (all four when detached, the two away from the screen edge when attached), judged by the
// pixel's centre against the corner's circle.
bool inside(const Outline& o, std::int32_t x, std::int32_t y) {
  if (x < o.left || x >= o.right || y < o.top || y >= o.bottom) return false;
  const double r =
      std::clamp<std::int32_t>(o.radius, 0, std::min(o.right - o.left, o.bottom - o.top) / 2);
  const double cx = x + 0.5;
  const double cy = y + 0.5;
  const bool free_top = o.detached || o.edge != Edge::Top;
  const bool free_bottom = o.detached || o.edge != Edge::Bottom;
  const bool free_left = o.detached || o.edge != Edge::Left;
  const bool free_right = o.detached || o.edge != Edge::Right;
  const struct {
    bool rounded;
    double ox, oy;  // the circle's centre
    bool in_square;
  } corners[] = {
      {free_top && free_left, o.left + r, o.top + r, cx < o.left + r && cy < o.top + r},
      {free_top && free_right, o.right - r, o.top + r, cx > o.right - r && cy < o.top + r},
      {free_bottom && free_left, o.left + r, o.bottom - r, cx < o.left + r && cy > o.bottom - r},
      {free_bottom && free_right, o.right - r, o.bottom - r, cx > o.right - r && cy > o.bottom - r},
  };
  for (const auto& c : corners) {
    if (c.rounded && c.in_square && std::hypot(cx - c.ox, cy - c.oy) > r) return false;
  }
  return true;
}

// Whether the barriers stop one step of the pointer from pixel (x, y) by (dx, dy), one of the
// four neighbours, the way the X server decides it: a horizontal barrier at line y lies between
// rows y - 1 and y over its columns (ends included), and stops every crossing but the one its
// side lets out.
bool stopped(const BarrierShape& shape, std::int32_t x, std::int32_t y, int dx, int dy) {
  for (const platform::Barrier& b : shape.barriers) {
    if (dy != 0 && b.y1 == b.y2 && x >= b.x1 && x <= b.x2) {
      const std::int32_t line = dy > 0 ? y + 1 : y;
      if (line != b.y1) continue;
      const bool out =
          (b.side == BarrierSide::Bottom && dy > 0) || (b.side == BarrierSide::Top && dy < 0);
      if (!out) return true;
    }
    if (dx != 0 && b.x1 == b.x2 && y >= b.y1 && y <= b.y2) {
      const std::int32_t line = dx > 0 ? x + 1 : x;
      if (line != b.x1) continue;
      const bool out =
          (b.side == BarrierSide::Right && dx > 0) || (b.side == BarrierSide::Left && dx < 0);
      if (!out) return true;
    }
  }
  return false;
}

const platform::Monitor SCREEN{"one", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0, true};

TEST(ResistanceBarriers, FollowTheOutlinePixelForPixel) {
  const std::vector<platform::Monitor> one{SCREEN};
  struct Case {
    const char* what;
    Outline outline;
  } cases[] = {
      {"attached to the top, notch corners", {810, 0, 1110, 36, 14, Edge::Top, false}},
      {"attached to the top at scale 2", {660, 0, 1260, 72, 28, Edge::Top, false}},
      {"attached to the bottom", {810, 1044, 1110, 1080, 14, Edge::Bottom, false}},
      {"attached to the left", {0, 480, 36, 600, 14, Edge::Left, false}},
      {"attached to the right", {1884, 480, 1920, 600, 14, Edge::Right, false}},
      {"a detached pill", {810, 10, 1110, 46, 18, Edge::Top, true}},
      {"a radius beyond half the height", {810, 10, 1110, 30, 40, Edge::Top, true}},
      {"square corners", {810, 0, 1110, 36, 0, Edge::Top, false}},
      {"an odd little shape", {100, 100, 105, 103, 9, Edge::Left, true}},
  };
  for (const Case& c : cases) {
    const Outline& o = c.outline;
    NotchRect rect;
    set_rect(rect, o);
    const std::optional<BarrierShape> shape = barrier_shape(rect, one);
    ASSERT_TRUE(shape) << c.what;
    for (const platform::Barrier& b : shape->barriers) {
      EXPECT_TRUE((b.x1 == b.x2) != (b.y1 == b.y2))
          << c.what << ": a straight line, not a point: " << b.x1 << "," << b.y1 << " " << b.x2
          << "," << b.y2;
    }
    // Every step between two neighbouring pixels around the notch, within the monitor: into
    // the notch is stopped, out of it and within it never.
    int entries = 0;
    for (std::int32_t y = std::max(o.top - 3, 0); y < std::min(o.bottom + 3, 1080); ++y) {
      for (std::int32_t x = std::max(o.left - 3, 0); x < std::min(o.right + 3, 1920); ++x) {
        const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& [dx, dy] : steps) {
          const std::int32_t nx = x + dx;
          const std::int32_t ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= 1920 || ny >= 1080) continue;
          const bool from = inside(o, x, y);
          const bool to = inside(o, nx, ny);
          if (!from && !to) continue;
          const bool held = stopped(*shape, x, y, dx, dy);
          if (!from && to) {
            ++entries;
            EXPECT_TRUE(held) << c.what << ": into the notch from " << x << "," << y << " by " << dx
                              << "," << dy;
          } else {
            EXPECT_FALSE(held) << c.what << ": " << (from && to ? "within" : "out of")
                               << " the notch from " << x << "," << y << " by " << dx << "," << dy;
          }
        }
      }
    }
    EXPECT_GT(entries, 0) << c.what;
  }
}

TEST(ResistanceBarriers, TheScreenEdgeSideIsHeldWhereAMonitorLiesBeyond) {
  // A notch attached to the top of a lower monitor, its corners square for the count.
  const Outline o{810, 300, 1110, 336, 0, Edge::Top, false};
  NotchRect rect;
  set_rect(rect, o);
  const platform::Monitor lower{"lower", {0, 300, 1920, 780}, {0, 300, 1920, 780}, 1.0, true};
  struct Case {
    const char* what;
    std::vector<platform::Monitor> monitors;
    std::vector<std::int32_t> held_columns;  // first and last column where a step down is stopped
  } cases[] = {
      {"nothing above", {lower}, {}},
      {"a monitor above", {lower, {"upper", {0, 0, 1920, 300}, {}, 1.0, false}}, {810, 1109}},
      {"a monitor above part of it",
       {lower, {"upper", {0, 0, 1000, 300}, {}, 1.0, false}},
       {810, 999}},
      {"a monitor above, off to the side",
       {lower, {"upper", {1200, 0, 720, 300}, {}, 1.0, false}},
       {}},
  };
  for (const Case& c : cases) {
    const std::optional<BarrierShape> shape = barrier_shape(rect, c.monitors);
    ASSERT_TRUE(shape) << c.what;
    std::vector<std::int32_t> held;
    for (std::int32_t x = o.left; x < o.right; ++x) {
      if (stopped(*shape, x, 299, 0, 1)) held.push_back(x);
      EXPECT_FALSE(stopped(*shape, x, 300, 0, -1)) << c.what << ": out at " << x;
    }
    if (!held.empty()) {
      EXPECT_EQ(held.back() - held.front() + 1, static_cast<std::int32_t>(held.size()))
          << c.what << ": one stretch";
      held = {held.front(), held.back()};
    }
    EXPECT_EQ(held, c.held_columns) << c.what;
  }
}

class ResistanceTest : public NotchTest {
 protected:
  void SetUp() override {
    NotchTest::SetUp();
    t_.app.manage<platform::PointerBarriers>(barriers_);
    install_cursor_resistance(t_.app, ResistanceStrength::Medium);
    NotchRect& rect = notch().NOTCH_RECT;
    rect.left = 800;
    rect.top = 0;
    rect.right = 1120;
    rect.bottom = 40;
    rect.edge = Edge::Top;
    ASSERT_TRUE(t_.shell.show_window("notch"));
  }

  bool up() { return barriers_->barriers().has_value(); }
  // Whether the barriers up are those of the notch where it is now.
  bool following() {
    return barriers_->barriers() == barrier_shape(notch().NOTCH_RECT, t_.desktop.monitors());
  }
  static std::set<BarrierSide> sides(const BarrierShape& shape) {
    std::set<BarrierSide> out;
    for (const platform::Barrier& b : shape.barriers) out.insert(b.side);
    return out;
  }

  std::shared_ptr<platform::FakePointerBarriers> barriers_ =
      std::make_shared<platform::FakePointerBarriers>();
};

TEST_F(ResistanceTest, RunsOnlyWhenOnAndTheNotchIsShownFixedAndOut) {
  struct Case {
    std::string name;
    bool setting;
    bool movable;
    bool tucked;
    bool visible;
    bool barriers;
  };
  const Case cases[] = {{"on", true, false, false, true, true},
                        {"off", false, false, false, true, false},
                        {"movable", true, true, false, true, false},
                        {"tucked", true, false, true, true, false},
                        {"hidden", true, false, false, false, false}};
  for (const Case& c : cases) {
    t_.configure([&](Config& config) { config.cursor_resistance = c.setting; });
    t_.state->movable = c.movable;
    notch().TUCKED = c.tucked;
    if (c.visible) {
      ASSERT_TRUE(t_.shell.show_window("notch"));
    } else {
      ASSERT_TRUE(t_.shell.hide_window("notch"));
    }
    update_cursor_resistance(t_.app);
    EXPECT_EQ(up(), c.barriers) << c.name;
  }
}

TEST_F(ResistanceTest, TheCommandsSwitchItAndSetTheDistance) {
  ASSERT_TRUE(invoke("set_cursor_resistance", {{"enabled", true}, {"strength", "soft"}}));
  ASSERT_TRUE(up());
  EXPECT_EQ(sides(*barriers_->barriers()),
            (std::set<BarrierSide>{BarrierSide::Bottom, BarrierSide::Left, BarrierSide::Right}));

  // Soft: 40 px and 80 ms.
  EXPECT_FALSE(barriers_->hit(push(BarrierSide::Bottom, 100, 15)));
  EXPECT_FALSE(barriers_->hit(push(BarrierSide::Bottom, 140, 15)));
  EXPECT_FALSE(barriers_->hit(push(BarrierSide::Bottom, 170, 15)));
  EXPECT_TRUE(barriers_->hit(push(BarrierSide::Bottom, 180, 15)));
  EXPECT_EQ(take_cursor_entry(t_.app), cursor_entry_record(true, 4, 80));
  EXPECT_EQ(take_cursor_entry(t_.app), 0u) << "taken once";

  ASSERT_TRUE(invoke("set_tucked", {{"tucked", true}}));
  EXPECT_FALSE(up());
  ASSERT_TRUE(invoke("set_tucked", {{"tucked", false}}));
  EXPECT_TRUE(up());
  ASSERT_TRUE(invoke("set_cursor_resistance", {{"enabled", false}, {"strength", "soft"}}));
  EXPECT_FALSE(up());
}

TEST_F(ResistanceTest, BarriersFollowTheNotchAndARestartForgetsOldPushes) {
  t_.configure([](Config& config) { config.cursor_resistance = true; });
  update_cursor_resistance(t_.app);
  EXPECT_FALSE(barriers_->hit(push(BarrierSide::Bottom, 1000, 15)));
  EXPECT_FALSE(barriers_->hit(push(BarrierSide::Bottom, 1040, 15)));

  // Unchanged: nothing is put up again.
  update_cursor_resistance(t_.app);
  EXPECT_EQ(barriers_->changes().size(), 1u);
  notch().NOTCH_RECT.left = 700;
  update_cursor_resistance(t_.app);
  ASSERT_EQ(barriers_->changes().size(), 2u);
  EXPECT_TRUE(following());

  // A monitor plugged in above the notch: its screen-edge side is held from then on.
  t_.desktop.set_monitors(
      {monitor("Screen-1", {0, 0, 1920, 1040}, true), monitor("Above", {0, -1080, 1920, 1080})});
  update_cursor_resistance(t_.app);
  ASSERT_EQ(barriers_->changes().size(), 3u);
  EXPECT_TRUE(sides(*barriers_->barriers()).contains(BarrierSide::Top));

  // A new region moves barriers that are up, and puts none up while the resistance is off.
  notch().NOTCH_RECT.bottom = 60;
  follow_notch_with_resistance(t_.app);
  EXPECT_TRUE(following());
  switch_resistance(t_.app, false);
  follow_notch_with_resistance(t_.app);
  EXPECT_FALSE(up());

  update_cursor_resistance(t_.app);
  // The earlier pushes are gone: 4 more pushes within the sequence's gap would pass otherwise.
  for (std::uint32_t time = 1080; time <= 1200; time += 40) {
    EXPECT_FALSE(barriers_->hit(push(BarrierSide::Bottom, time, 15))) << time;
  }
}

}  // namespace
