#include "core/notch/resistance.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/fake/fake_pointer.hpp"
#include "core/settings/settings.hpp"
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

  struct Case {
    Edge edge;
    bool detached;
    std::array<bool, 4> sides;  // bottom, top, left, right
  };
  const Case cases[] = {{Edge::Top, false, {true, false, true, true}},
                        {Edge::Bottom, false, {false, true, true, true}},
                        {Edge::Left, false, {true, true, false, true}},
                        {Edge::Right, false, {true, true, true, false}},
                        {Edge::Top, true, {true, true, true, true}}};
  for (const Case& c : cases) {
    NotchRect rect;
    rect.left = 800;
    rect.top = 0;
    rect.right = 1120;
    rect.bottom = 40;
    rect.edge = c.edge;
    rect.detached = c.detached;
    std::optional<BarrierShape> shape = barrier_shape(rect);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->sides, c.sides) << to_name(c.edge) << c.detached;
    EXPECT_EQ((std::array<std::int32_t, 4>{shape->left, shape->top, shape->right, shape->bottom}),
              (std::array<std::int32_t, 4>{800, 0, 1120, 40}));
  }
  NotchRect empty;
  EXPECT_FALSE(barrier_shape(empty));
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
  EXPECT_EQ(barriers_->barriers()->sides, (std::array<bool, 4>{true, false, true, true}));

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
  EXPECT_EQ(barriers_->barriers()->left, 700);

  // A new region moves barriers that are up, and puts none up while the resistance is off.
  notch().NOTCH_RECT.bottom = 60;
  follow_notch_with_resistance(t_.app);
  EXPECT_EQ(barriers_->barriers()->bottom, 60);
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
