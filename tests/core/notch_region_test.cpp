/*
 * Checks which part of the notch window takes clicks. Shapes arrive as JSON in logical units or,
 * when none are stored, come from a default for the edge and style. They become physical records,
 * then pieces with optional cut-outs, then plain rectangles clipped to the window. The pure steps
 * are tested one by one. The fixture tests then run the whole path through set_hit_area and
 * apply_notch_region, which also update the screen rectangle in NOTCH_RECT. That path needs a
 * placed window, because the region depends on its size and anchor.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/notch/placement.hpp"
#include "core/notch/region.hpp"
#include "notch_fixture.hpp"

namespace quorvel {
namespace {

using testing::NotchTest;

using Rects = std::vector<platform::Rect>;

// Right and bottom edges are exclusive, so rectangles that touch do not share a pixel.
bool covers(const Rects& rects, std::int32_t x, std::int32_t y) {
  for (const auto& r : rects) {
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  }
  return false;
}

// One bad shape refuses the whole list, and the message gives its index counted from 0. Unknown
// keys are ignored, and flare may be missing but must be a number when present. Types are strict:
// 1 is not taken as a boolean.
TEST(NotchShapes, DecodingTakesObjectsWithEveryRequiredKey) {
  struct Case {
    const char* json;
    const char* error;  // empty: decodes
  };
  const Case cases[] = {
      {R"([{"x":1,"y":2.5,"width":3,"height":4,"radius":5,"attached":true}])", ""},
      {R"([{"x":1,"y":2,"width":3,"height":4,"radius":5,"attached":false,"flare":6,"key":"z"}])",
       ""},
      {R"([])", ""},
      {R"({"x":1})", "expected a list of shapes, got an object"},
      {R"([{"x":1,"y":2,"width":3,"height":4,"radius":5}])", "shape 0: missing field \"attached\""},
      {R"([{"x":1,"y":2,"width":3,"height":4,"radius":5,"attached":1}])",
       "shape 0: field \"attached\" must be a boolean, got a number"},
      {R"([{"x":1,"y":2,"width":3,"height":4,"radius":5,"attached":true,"flare":"6"}])",
       "shape 0: field \"flare\" must be a number, got a string"},
      {R"([{"x":1,"y":2,"width":3,"height":4,"radius":5,"attached":true},[1,2,3,4]])",
       "shape 1: expected a shape object, got an array"},
      {R"([{"y":2,"width":3,"height":4,"radius":5,"attached":true}])",
       "shape 0: missing field \"x\""},
  };
  for (const Case& c : cases) {
    Result<std::vector<Shape>> shapes = shapes_from_json(Json::parse(c.json));
    if (*c.error == '\0') {
      EXPECT_TRUE(shapes) << c.json << ": " << (shapes ? "" : shapes.error());
    } else {
      ASSERT_FALSE(shapes) << c.json;
      EXPECT_EQ(shapes.error(), c.error);
    }
  }
  // The last 0 is the flare, which the JSON leaves out.
  EXPECT_EQ(shapes_from_json(
                Json::parse(R"([{"x":1,"y":2.5,"width":3,"height":4,"radius":5,"attached":true}])"))
                .value(),
            (std::vector<Shape>{{1, 2.5, 3, 4, 5, true, 0}}));
}

// A record holds x, y, width, height, radius, flare and whether the shape is detached. The notch
// is 300 by 36 on top and bottom and 36 by 120 on the sides, centred on the anchor and kept inside
// the window: 960 - 150 = 810, while an anchor of 5000 stops at 1920 - 300 = 1620. A pill has no
// flare, and its radius of 18 is half its depth. Its gap does not show here, because placement
// moves the whole window by it.
TEST(NotchRegion, DefaultFoldedShapeForEachEdgeAndStyle) {
  struct Case {
    const char* what;
    Edge edge;
    NotchStyle style;
    double scale;
    std::int32_t w, h;
    std::optional<std::int32_t> anchor;
    RegionRecord expected;
  };
  const Case cases[] = {
      {"top notch",
       Edge::Top,
       NotchStyle::Notch,
       1,
       1920,
       600,
       960,
       {810, 0, 300, 36, 14, 6, false}},
      {"no anchor: centred",
       Edge::Top,
       NotchStyle::Notch,
       1,
       1920,
       600,
       std::nullopt,
       {810, 0, 300, 36, 14, 6, false}},
      {"anchor near the start",
       Edge::Top,
       NotchStyle::Notch,
       1,
       1920,
       600,
       20,
       {0, 0, 300, 36, 14, 6, false}},
      {"anchor past the end",
       Edge::Top,
       NotchStyle::Notch,
       1,
       1920,
       600,
       5000,
       {1620, 0, 300, 36, 14, 6, false}},
      {"top pill", Edge::Top, NotchStyle::Pill, 1, 1920, 600, 960, {810, 0, 300, 36, 18, 0, true}},
      {"bottom",
       Edge::Bottom,
       NotchStyle::Notch,
       1,
       1920,
       600,
       480,
       {330, 564, 300, 36, 14, 6, false}},
      {"left", Edge::Left, NotchStyle::Notch, 1, 400, 1040, 520, {0, 460, 36, 120, 14, 6, false}},
      {"right pill",
       Edge::Right,
       NotchStyle::Pill,
       1,
       400,
       1040,
       std::nullopt,
       {364, 460, 36, 120, 18, 0, true}},
      {"top at scale 1.5",
       Edge::Top,
       NotchStyle::Notch,
       1.5,
       2880,
       900,
       1440,
       {1215, 0, 450, 54, 21, 9, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_region_record(c.edge, c.style, c.scale, c.w, c.h, c.anchor), c.expected)
        << c.what;
  }
}

// The body is grown by 2 on each side, giving 808 to 1112 and -2 to 38. Its corner size is 2 * (14
// + 2) = 32. Rounded areas are given one more on the right and bottom, hence 1113 and 39. The
// plain rectangle down to the middle, 18, squares off the corners at the screen edge. Each flare
// is a 6 by 6 square with a circle cut out around its outer lower corner: for the left one the
// centre is (804, 6) and the radius 6 - 2 = 4, so the box is 800, 2 to 809, 11.
TEST(NotchRegion, PiecesOfAnAttachedNotchOnTheTopEdge) {
  const std::vector<RegionPiece> pieces =
      region_pieces({RegionRecord{810, 0, 300, 36, 14, 6, false}}, Edge::Top);
  const std::vector<RegionPiece> expected = {
      {Area{AreaKind::RoundRect, 808, -2, 1113, 39, 32, 32}, std::nullopt},
      {Area{AreaKind::Rect, 808, -2, 1112, 18}, std::nullopt},
      {Area{AreaKind::Rect, 804, 0, 810, 6}, Area{AreaKind::Ellipse, 800, 2, 809, 11}},
      {Area{AreaKind::Rect, 1110, 0, 1116, 6}, Area{AreaKind::Ellipse, 1112, 2, 1121, 11}},
  };
  EXPECT_EQ(pieces, expected);
}

// The grown body runs from 98, 48 to 402, 88, so the squared half ends at y 68 for top and bottom
// and at x 250 for the sides. Flares use the shape before growing: on the bottom edge they end at
// 50 + 36 = 86, and on the left edge they sit above 50 and below 86.
TEST(NotchRegion, EdgeSideHalfAndFlaresFollowThePlacementEdge) {
  const RegionRecord record{100, 50, 300, 36, 10, 4, false};
  struct Case {
    Edge edge;
    Area half, first_square, second_square;
  };
  const Case cases[] = {
      {Edge::Top,
       {AreaKind::Rect, 98, 48, 402, 68},
       {AreaKind::Rect, 96, 50, 100, 54},
       {AreaKind::Rect, 400, 50, 404, 54}},
      {Edge::Bottom,
       {AreaKind::Rect, 98, 68, 402, 88},
       {AreaKind::Rect, 96, 82, 100, 86},
       {AreaKind::Rect, 400, 82, 404, 86}},
      {Edge::Left,
       {AreaKind::Rect, 98, 48, 250, 88},
       {AreaKind::Rect, 100, 46, 104, 50},
       {AreaKind::Rect, 100, 86, 104, 90}},
      {Edge::Right,
       {AreaKind::Rect, 250, 48, 402, 88},
       {AreaKind::Rect, 396, 46, 400, 50},
       {AreaKind::Rect, 396, 86, 400, 90}},
  };
  for (const Case& c : cases) {
    const std::vector<RegionPiece> pieces = region_pieces({record}, c.edge);
    // The pieces come in a fixed order: body, squared half, first flare, second flare. The indexes
    // below rely on all four being there.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[1].area, c.half) << to_name(c.edge);
    EXPECT_EQ(pieces[2].area, c.first_square) << to_name(c.edge);
    EXPECT_EQ(pieces[3].area, c.second_square) << to_name(c.edge);
  }
}

// The piece count follows from the shape: one for a detached body, two when a half is squared off,
// and four with flares. What decides is the flare in physical pixels, so 0.3 at scale 1 gives
// none, although it is above 0.
TEST(NotchRegion, DetachedShapesAndSmallFlares) {
  // A pill: round all around, nothing added.
  EXPECT_EQ(region_pieces({RegionRecord{810, 0, 300, 36, 18, 0, true}}, Edge::Top).size(), 1u);
  // Flare 0.3 is 0 after conversion: no flares.
  const Shape tiny{0, 0, 100, 30, 10, true, 0.3};
  EXPECT_EQ(region_pieces({region_record(tiny, 1)}, Edge::Top).size(), 2u);
  // Flare 1 and 2 use a circle of s = 2.
  for (std::int32_t f : {1, 2}) {
    const auto pieces = region_pieces({RegionRecord{10, 0, 100, 30, 10, f, false}}, Edge::Top);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[2].cut, (Area{AreaKind::Ellipse, 10 - f, f, 11 - f, f + 1})) << f;
  }
}

// Overlapping pieces are split at each height where the outline changes, and the spans within a
// row are merged. The two squares give 0 to 10, then 0 to 15, then 5 to 15, with no pixel covered
// twice.
TEST(NotchRegion, RectanglesAreTheUnionInRows) {
  const std::vector<RegionPiece> two = {{Area{AreaKind::Rect, 0, 0, 10, 10}, std::nullopt},
                                        {Area{AreaKind::Rect, 5, 5, 15, 15}, std::nullopt}};
  EXPECT_EQ(region_rects(two, 100, 100), (Rects{{0, 0, 10, 5}, {0, 5, 15, 5}, {5, 10, 10, 5}}));

  // A cut-out leaves a hole; the window clips.
  const std::vector<RegionPiece> holed = {
      {Area{AreaKind::Rect, -5, 0, 10, 3}, Area{AreaKind::Rect, 3, 1, 6, 2}}};
  EXPECT_EQ(region_rects(holed, 8, 100),
            (Rects{{0, 0, 8, 1}, {0, 1, 3, 1}, {6, 1, 2, 1}, {0, 2, 8, 1}}));

  EXPECT_TRUE(region_rects({}, 100, 100).empty());
}

TEST(NotchRegion, RoundedAreasLoseTheirLastRowAndColumnAndAreSymmetric) {
  // A circle of diameter 10 in the box (0, 0, 11, 11).
  const Rects circle =
      region_rects({{Area{AreaKind::Ellipse, 0, 0, 11, 11}, std::nullopt}}, 100, 100);
  EXPECT_TRUE(covers(circle, 0, 5));
  EXPECT_TRUE(covers(circle, 9, 4));
  EXPECT_FALSE(covers(circle, 10, 5));
  EXPECT_FALSE(covers(circle, 5, 10));
  EXPECT_FALSE(covers(circle, 0, 0));
  // The covered pixels run from 0 to 9, so the mirror of x is 9 - x. Mirroring with 10, taken from
  // the box, would be off by one.
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(covers(circle, x, y), covers(circle, 9 - x, y)) << x << "," << y;
      EXPECT_EQ(covers(circle, x, y), covers(circle, x, 9 - y)) << x << "," << y;
    }
  }
}

TEST(NotchRegion, TheDefaultNotchGrowsBy2WithSquareTopCornersAndFlares) {
  const Rects rects = region_rects(
      region_pieces({RegionRecord{810, 0, 300, 36, 14, 6, false}}, Edge::Top), 1920, 600);
  // Grown by 2 px: 808 to 1111, down to row 37.
  EXPECT_TRUE(covers(rects, 960, 37));
  EXPECT_FALSE(covers(rects, 960, 38));
  EXPECT_TRUE(covers(rects, 808, 20));
  EXPECT_TRUE(covers(rects, 1111, 20));
  // Square where it meets the top edge, round at the bottom.
  EXPECT_TRUE(covers(rects, 808, 0));
  EXPECT_TRUE(covers(rects, 1111, 0));
  EXPECT_FALSE(covers(rects, 808, 37));
  EXPECT_FALSE(covers(rects, 1111, 37));
  // Flares beside it at the edge, hollowed towards the screen.
  EXPECT_TRUE(covers(rects, 804, 0));
  EXPECT_TRUE(covers(rects, 1115, 0));
  EXPECT_FALSE(covers(rects, 805, 5));
  EXPECT_FALSE(covers(rects, 1114, 5));
  EXPECT_FALSE(covers(rects, 803, 0));
  EXPECT_FALSE(covers(rects, 1116, 0));
  // Nothing far away.
  EXPECT_FALSE(covers(rects, 100, 10));
}

// Huge doubles stop at the 32-bit limits when the record is made. After that, adding width, margin
// or flare to a coordinate can no longer rely on 32-bit sums, and the rows have to be clipped to
// the window before they are walked.
TEST(NotchRegion, ValuesAtTheLimitsNeitherOverflowNorRunAway) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  const Shape huge{-1e300, -1e300, 1e300, 1e300, 1e300, true, 1e300};
  const RegionRecord record = region_record(huge, 1);
  EXPECT_EQ(record, (RegionRecord{min, min, max, max, max, max, false}));
  const Rects rects = region_rects(region_pieces({record}, Edge::Bottom), 1920, 600);
  for (const auto& r : rects) {
    EXPECT_GE(r.x, 0);
    // The sum is made in 64 bits so that the check itself cannot overflow on a bad rectangle.
    EXPECT_LE(std::int64_t{r.x} + r.width, 1920);
    EXPECT_LE(std::int64_t{r.y} + r.height, 600);
  }
}

class NotchRegionTest : public NotchTest {
 protected:
  // Placement runs first, because the region is worked out from the window's size and the stored
  // anchor. Each test therefore starts with the default top notch already applied.
  void SetUp() override {
    NotchTest::SetUp();
    ASSERT_TRUE(place_notch(t_.app));
    ASSERT_TRUE(apply_notch_region(t_.app));
  }
  // A window without a region and one with an empty region both read as an empty list here.
  Rects input() { return t_.shell.window("notch")->input_region.value_or(Rects{}); }
  Json shape(double x, double y, double w, double h, bool attached = true) {
    return {{"x", x},      {"y", y},       {"width", w},
            {"height", h}, {"radius", 10}, {"attached", attached},
            {"flare", 6}};
  }
};

// The region is relative to the window, so moving the window to (100, 200) leaves it unchanged.
// NOTCH_RECT is in screen coordinates: left is 100 + 810 = 910 and bottom 200 + 36 = 236. It is
// also taken before the growth by 2, so its radius stays 14.
TEST_F(NotchRegionTest, WithoutShapesTheDefaultNotchIsClickableAndNotchRectFollows) {
  ASSERT_TRUE(t_.shell.set_window_rect("notch", {100, 200, 1920, 600}));
  ASSERT_TRUE(apply_notch_region(t_.app));
  EXPECT_EQ(input(),
            region_rects(region_pieces({{810, 0, 300, 36, 14, 6, false}}, Edge::Top), 1920, 600));
  const NotchRect& rect = notch().NOTCH_RECT;
  EXPECT_EQ(rect.left, 910);
  EXPECT_EQ(rect.top, 200);
  EXPECT_EQ(rect.right, 1210);
  EXPECT_EQ(rect.bottom, 236);
  EXPECT_EQ(rect.radius, 14);
  EXPECT_EQ(rect.edge, Edge::Top);
  EXPECT_FALSE(rect.detached);
}

// The shapes are joined without filling the space between them: the first begins near x 600 and
// the second covers about 200 to 300 from y 150 down, so (400, 100) is in neither.
TEST_F(NotchRegionTest, SetHitAreaMakesTheUnionOfTheShapesClickable) {
  Result<Json> reply =
      invoke("set_hit_area",
             {{"shapes", Json::array({shape(600, 0, 700, 140), shape(200, 150, 100, 80, false)})}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply.value(), Json(nullptr));
  const Rects rects = input();
  EXPECT_TRUE(covers(rects, 950, 100));
  EXPECT_TRUE(covers(rects, 250, 190));
  EXPECT_FALSE(covers(rects, 400, 100));  // between the two
  EXPECT_FALSE(covers(rects, 960, 300));
  // The notch rectangle is always the first shape's.
  EXPECT_EQ(notch().NOTCH_RECT.left, 600);
  EXPECT_EQ(notch().NOTCH_RECT.right, 1300);
  EXPECT_EQ(notch().NOTCH_RECT.bottom, 140);
  EXPECT_EQ(notch().NOTCH_RECT.radius, 10);
}

// An empty list is accepted and a malformed one refused, yet both leave the stored shapes alone
// and make no region call. Applying again at the end shows this, since it works from the stored
// list.
TEST_F(NotchRegionTest, RefusedAndEmptyListsChangeNothing) {
  ASSERT_TRUE(invoke("set_hit_area", {{"shapes", Json::array({shape(600, 0, 700, 140)})}}));
  const Rects before = input();
  t_.shell.clear_calls();

  Result<Json> empty = invoke("set_hit_area", {{"shapes", Json::array()}});
  ASSERT_TRUE(empty);
  Json lacking = shape(0, 0, 10, 10);
  lacking.erase("attached");
  Result<Json> refused = invoke("set_hit_area", {{"shapes", Json::array({lacking})}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "invalid argument shapes for command set_hit_area: shape 0: missing field \"attached\"");
  EXPECT_EQ(calls_of("set_input_region notch"), 0u);

  // The stored list is still the first one.
  ASSERT_TRUE(apply_notch_region(t_.app));
  EXPECT_EQ(input(), before);
}

TEST_F(NotchRegionTest, ResettingTheCacheFallsBackToTheDefaultShapeForTheNewEdge) {
  ASSERT_TRUE(invoke("set_hit_area", {{"shapes", Json::array({shape(600, 0, 700, 140)})}}));
  t_.configure([](Config& c) { c.placement.edge = Edge::Left; });
  // Without the reset, the stored top shape would be used again on the left edge. Placement then
  // has to come before the region, because the default shape needs the new 400 by 1040 window and
  // the new anchor of 520 for its y of 520 - 60 = 460.
  reset_notch_shape_cache(t_.app);
  ASSERT_TRUE(place_notch(t_.app));
  ASSERT_TRUE(apply_notch_region(t_.app));
  EXPECT_EQ(input(),
            region_rects(region_pieces({{0, 460, 36, 120, 14, 6, false}}, Edge::Left), 400, 1040));
  EXPECT_EQ(notch().NOTCH_RECT.edge, Edge::Left);
}

// The scale is needed to convert the shapes, so the failure comes before the shell is given a new
// region.
TEST_F(NotchRegionTest, AShellFailureIsTheReplyAndKeepsThePreviousRegion) {
  const Rects before = input();
  t_.shell.set_failure("scale_factor", "no scale");
  Result<Json> reply = invoke("set_hit_area", {{"shapes", Json::array({shape(0, 0, 50, 50)})}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "no scale");
  EXPECT_EQ(input(), before);
}

}  // namespace
}  // namespace quorvel
