#pragma once
// The notch window's clickable region: the union of the shapes the front end draws, each grown
// by 2 px, or a default folded notch around the anchor until the front end has reported shapes.
// Everything outside it lets clicks through to the desktop below.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/geometry.hpp"
#include "core/platform/shell.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;

// One shape in physical pixels.
struct RegionRecord {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t radius = 0;
  std::int32_t flare = 0;
  bool detached = false;
  bool operator==(const RegionRecord&) const = default;
};

// The region is built from three primitive areas, given as boxes (left, top, right, bottom) in
// window pixels:
//  - Rect: every pixel of [left, right) x [top, bottom);
//  - RoundRect: the box with its corners rounded by an ellipse of ellipse_width x ellipse_height;
//  - Ellipse: the ellipse inscribed in the box.
// As with the classic region calls these coordinates follow, round rectangles and ellipses cover
// one pixel less on the right and at the bottom than a plain rectangle of the same box.
enum class AreaKind { Rect, RoundRect, Ellipse };
struct Area {
  AreaKind kind = AreaKind::Rect;
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
  std::int64_t ellipse_width = 0;  // RoundRect only
  std::int64_t ellipse_height = 0;
  bool operator==(const Area&) const = default;
};
// One area, less an optional cut-out; the region is the union of its pieces.
struct RegionPiece {
  Area area;
  std::optional<Area> cut;
  bool operator==(const RegionPiece&) const = default;
};

// Pure: the physical record of one shape.
RegionRecord region_record(const Shape& shape, double scale);
// Pure: the default folded notch for the edge and style in a window of w x h physical pixels,
// around the physical anchor (none: the middle of the window).
RegionRecord default_region_record(Edge edge, NotchStyle style, double scale, std::int32_t w,
                                   std::int32_t h, std::optional<std::int32_t> anchor);
// Pure: the pieces of the region for the records: each grown by 2 px with its corner radius, its
// edge-side half squared and its flares added when attached. `edge` is the placement's edge.
std::vector<RegionPiece> region_pieces(const std::vector<RegionRecord>& records, Edge edge);
// Pure: the union of the pieces, clipped to [0, width) x [0, height), as rectangles in rows from
// top to bottom (rows of equal spans merged).
std::vector<platform::Rect> region_rects(const std::vector<RegionPiece>& pieces, std::int32_t width,
                                         std::int32_t height);

// Builds the region from the stored shapes (or the default folded shape) and applies it to the
// window, then updates the notch's screen rectangle. Returns the shell's error.
Result<void> apply_notch_region(App& app, std::string_view window = "notch");

// Forgets the shapes the front end last reported, so the region falls back to the default folded
// shape until new ones arrive (after the edge or the style changed).
void reset_notch_shape_cache(App& app);

// Stores a non-empty list of shapes and applies the region; an empty list changes nothing.
Result<void> set_notch_shapes(App& app, std::string_view window, std::vector<Shape> shapes);

}  // namespace quorvel
