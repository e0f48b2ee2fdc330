/*
 * Builds the part of the notch window that takes the pointer and remembers where the notch is on
 * the screen. Logical shapes, or a default one while none are stored, become physical records;
 * region_pieces turns these into slightly enlarged simple areas, and region_rects scans them row
 * by row into rectangles for the shell. The first record then fills NOTCH_RECT, which the pointer
 * hook reads without a lock. The shapes are shared under shapes_mutex, and the default shape needs
 * the anchor, so placement should come first.
 */
#include "core/notch/region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "core/state/app.hpp"
#include "core/state/status.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/placement.hpp"
#include "core/notch/resistance.hpp"

namespace quorvel {

namespace {

// X11 coordinates are 16-bit: nothing of a window lies beyond this.
constexpr std::int64_t REGION_LIMIT = std::numeric_limits<std::int16_t>::max();

bool horizontal(Edge edge) { return edge == Edge::Top || edge == Edge::Bottom; }

// One run of pixels in a row. With the end exclusive, touching runs share a number and the length
// is to - from.
struct Span {
  std::int64_t from = 0;  // inclusive
  std::int64_t to = 0;    // exclusive
  bool operator==(const Span&) const = default;
};

// The pixels an area really covers: round rectangles and ellipses lose their last column and
// row, plain rectangles do not.
struct Covered {
  std::int64_t left, top, right, bottom;
};
// A round rectangle given as 0 to 10 covers pixels 0 to 8, while a plain one covers 0 to 9. Code
// that builds round areas has to add one to right and bottom to make up for it.
Covered covered(const Area& area) {
  const std::int64_t shrink = area.kind == AreaKind::Rect ? 0 : 1;
  return {area.left, area.top, area.right - shrink, area.bottom - shrink};
}

// The pixels of row y inside the area: a pixel belongs to a rounded corner when its centre lies
// inside the corner's ellipse.
std::optional<Span> area_span(const Area& area, std::int64_t y) {
  const Covered box = covered(area);
  if (y < box.top || y >= box.bottom || box.right <= box.left) return std::nullopt;
  if (area.kind == AreaKind::Rect) return Span{box.left, box.right};

  const double box_w = static_cast<double>(box.right - box.left);
  const double box_h = static_cast<double>(box.bottom - box.top);
  double ellipse_w = box_w;
  double ellipse_h = box_h;
  if (area.kind == AreaKind::RoundRect) {
    // A corner ellipse larger than the box is cut down to it, so an oversized radius gives fully
    // round ends instead of corners that overlap.
    ellipse_w = std::clamp(static_cast<double>(area.ellipse_width), 0.0, box_w);
    ellipse_h = std::clamp(static_cast<double>(area.ellipse_height), 0.0, box_h);
  }
  const double rx = ellipse_w / 2;
  const double ry = ellipse_h / 2;
  const double left = static_cast<double>(box.left);
  const double right = static_cast<double>(box.right);
  const double top = static_cast<double>(box.top);
  const double bottom = static_cast<double>(box.bottom);
  // Rows are tested at their centre, half a pixel below their top line.
  const double yc = static_cast<double>(y) + 0.5;

  double half = rx;  // how far the row reaches beyond the corner centres
  // Rows between the corner bands skip this and keep half equal to rx, which gives the full width.
  if (ry > 0 && (yc < top + ry || yc > bottom - ry)) {
    const double cy = yc < top + ry ? top + ry : bottom - ry;
    // The ellipse equation solved for the row. For a covered box from 0 to 20 both ways with a
    // corner ellipse of 10, row 0 has yc 0.5 and cy 5, so t = 1 - 0.81 = 0.19 and half is about
    // 2.18.
    const double t = 1 - ((yc - cy) / ry) * ((yc - cy) / ry);
    if (t < 0) return std::nullopt;
    half = rx * std::sqrt(t);
  }
  // The 0.5 moves the test to pixel centres. In that example from = ceil(2.32) = 3 and to =
  // floor(16.68) + 1 = 17, so three pixels are left out at each end.
  const auto from = static_cast<std::int64_t>(std::ceil(left + rx - half - 0.5));
  const auto to = static_cast<std::int64_t>(std::floor(right - rx + half - 0.5)) + 1;
  const Span span{std::max(from, box.left), std::min(to, box.right)};
  if (span.to <= span.from) return std::nullopt;
  return span;
}

// Clips to 0 up to width and drops what is empty or reversed, so callers may pass the remains of a
// cut without checking them.
void add_span(std::vector<Span>& row, Span span, std::int64_t width) {
  span.from = std::max<std::int64_t>(span.from, 0);
  span.to = std::min(span.to, width);
  if (span.to > span.from) row.push_back(span);
}

// Sorts and joins overlapping or touching spans.
void normalise(std::vector<Span>& row) {
  // The scan compares rows with ==, so equal pixel sets must have equal lists; sorting and joining
  // makes the list independent of the order of the pieces.
  if (row.size() < 2) return;
  std::sort(row.begin(), row.end(), [](Span a, Span b) { return a.from < b.from; });
  std::vector<Span> merged;
  merged.push_back(row.front());
  for (std::size_t i = 1; i < row.size(); ++i) {
    // With exclusive ends, <= also joins neighbours: 0 to 5 and 5 to 9 become 0 to 9. The max
    // keeps a longer span that contains the next one.
    if (row[i].from <= merged.back().to) {
      merged.back().to = std::max(merged.back().to, row[i].to);
    } else {
      merged.push_back(row[i]);
    }
  }
  row = std::move(merged);
}

}  // namespace

RegionRecord region_record(const Shape& shape, double scale) {
  return RegionRecord{to_physical(shape.x, scale),
                      to_physical(shape.y, scale),
                      to_physical(shape.width, scale),
                      to_physical(shape.height, scale),
                      to_physical(shape.radius, scale),
                      to_physical(shape.flare, scale),
                      !shape.attached};
}

// Describes the folded notch for the time when no shapes are stored. It is centred on the anchor,
// or in the middle of the window without one, and lies against the window's side on the given
// edge.
RegionRecord default_region_record(Edge edge, NotchStyle style, double scale, std::int32_t w,
                                   std::int32_t h, std::optional<std::int32_t> anchor) {
  const bool along_x = horizontal(edge);
  const std::int64_t a = anchor ? *anchor : (along_x ? w / 2 : h / 2);
  const std::int64_t W = to_physical(along_x ? COLLAPSED_HORIZONTAL : 36, scale);
  const std::int64_t H = to_physical(along_x ? 36 : COLLAPSED_VERTICAL, scale);
  // At scale 1 with w 1920 and anchor 480, W is 300 and x is 480 - 150 = 330. The max keeps the
  // clamp valid when the window is smaller than the notch.
  const std::int64_t along_x_pos =
      std::clamp<std::int64_t>(a - W / 2, 0, std::max<std::int64_t>(w - W, 0));
  const std::int64_t along_y_pos =
      std::clamp<std::int64_t>(a - H / 2, 0, std::max<std::int64_t>(h - H, 0));
  std::int64_t x = 0;
  std::int64_t y = 0;
  switch (edge) {
    case Edge::Top:
      x = along_x_pos;
      break;
    case Edge::Bottom:
      x = along_x_pos;
      y = std::int64_t{h} - H;
      break;
    case Edge::Left:
      y = along_y_pos;
      break;
    case Edge::Right:
      x = std::int64_t{w} - W;
      y = along_y_pos;
      break;
  }
  // A pill is detached and has no flares, and its radius of 18 is half the 36 px depth, so its
  // ends are round. The other style gets a radius of 14 and flares of 6.
  const bool pill = style == NotchStyle::Pill;
  return RegionRecord{saturate(x),
                      saturate(y),
                      saturate(W),
                      saturate(H),
                      to_physical(pill ? 18 : 14, scale),
                      pill ? 0 : to_physical(6, scale),
                      pill};
}

// Splits each record into areas that may overlap, since region_rects joins them. A detached record
// gives one round rectangle; an attached one adds a square half and, with a flare of at least 1,
// two fillets.
std::vector<RegionPiece> region_pieces(const std::vector<RegionRecord>& records, Edge edge) {
  std::vector<RegionPiece> pieces;
  for (const RegionRecord& record : records) {
    // Wide arithmetic: the values come from the front end and may sit at the 32-bit limits.
    const std::int64_t x = record.x;
    const std::int64_t y = record.y;
    const std::int64_t w = record.width;
    const std::int64_t h = record.height;
    const std::int64_t r = record.radius;
    const std::int64_t f = record.flare;
    // Size after growing by 2 px on both sides. The round area's right and bottom use + 3 because
    // that kind loses its last column and row, which makes it end level with the square half.
    const std::int64_t W = w + 4;
    const std::int64_t H = h + 4;

    // The shape grown by 2 px on every side, its corner ellipse grown to match.
    pieces.push_back(
        {Area{AreaKind::RoundRect, x - 2, y - 2, x + w + 3, y + h + 3, 2 * r + 4, 2 * r + 4},
         std::nullopt});
    if (record.detached) continue;

    // The half on the screen edge's side is square: those corners touch the edge.
    Area half{AreaKind::Rect};
    // For the top edge with y 0 and h 36, H is 40 and the square half runs from -2 to 18; the
    // lower corners stay round.
    switch (edge) {
      case Edge::Top:
        half = {AreaKind::Rect, x - 2, y - 2, x + w + 2, y - 2 + H / 2};
        break;
      case Edge::Bottom:
        half = {AreaKind::Rect, x - 2, y - 2 + H / 2, x + w + 2, y + h + 2};
        break;
      case Edge::Left:
        half = {AreaKind::Rect, x - 2, y - 2, x - 2 + W / 2, y + h + 2};
        break;
      case Edge::Right:
        half = {AreaKind::Rect, x - 2 + W / 2, y - 2, x + w + 2, y + h + 2};
        break;
    }
    pieces.push_back({half, std::nullopt});

    if (f < 1) continue;
    // Two concave fillets joining the screen edge to the shape's sides: a square less a circle
    // centred on its corner away from the shape and from the edge.
    const std::int64_t s = std::max<std::int64_t>(f, 2);
    // Takes the square's four sides, then the circle's centre. For s = 6 the circle covers cx - 4
    // up to cx + 4, a radius 2 px smaller than the flare, so the region reaches past the drawn
    // curve as it does around the shape.
    auto flare = [&](std::int64_t l, std::int64_t t, std::int64_t rr, std::int64_t b,
                     std::int64_t cx, std::int64_t cy) {
      pieces.push_back({Area{AreaKind::Rect, l, t, rr, b},
                        Area{AreaKind::Ellipse, cx - s + 2, cy - s + 2, cx + s - 1, cy + s - 1}});
    };
    // Each circle sits on the square's outer corner, so what remains hugs the edge and the shape.
    // On the top edge with x 330 and f 6, the left square spans 324 to 330 and 0 to 6 with its
    // circle at (324, 6).
    switch (edge) {
      case Edge::Top:
        flare(x - f, y, x, y + f, x - f, y + f);
        flare(x + w, y, x + w + f, y + f, x + w + f, y + f);
        break;
      case Edge::Bottom:
        flare(x - f, y + h - f, x, y + h, x - f, y + h - f);
        flare(x + w, y + h - f, x + w + f, y + h, x + w + f, y + h - f);
        break;
      case Edge::Left:
        flare(x, y - f, x + f, y, x + f, y - f);
        flare(x, y + h, x + f, y + h + f, x + f, y + h + f);
        break;
      case Edge::Right:
        flare(x + w - f, y - f, x + w, y, x + w - f, y - f);
        flare(x + w - f, y + h, x + w, y + h + f, x + w - f, y + h + f);
        break;
    }
  }
  return pieces;
}

// Scans from top to bottom and joins equal neighbouring rows into bands, which keeps the list
// short where the sides are straight. The rectangles never overlap and come out ordered by top,
// then left.
std::vector<platform::Rect> region_rects(const std::vector<RegionPiece>& pieces, std::int32_t width,
                                         std::int32_t height) {
  std::vector<platform::Rect> rects;
  const std::int64_t clip_w = std::clamp<std::int64_t>(width, 0, REGION_LIMIT);
  const std::int64_t clip_h = std::clamp<std::int64_t>(height, 0, REGION_LIMIT);
  if (clip_w == 0 || clip_h == 0 || pieces.empty()) return rects;

  // Only the rows some piece touches are visited.
  std::int64_t first = clip_h;
  std::int64_t last = 0;
  // The cuts can be ignored here because they only take pixels away from their own area.
  for (const auto& piece : pieces) {
    const Covered box = covered(piece.area);
    first = std::min(first, std::max<std::int64_t>(box.top, 0));
    last = std::max(last, std::min(box.bottom, clip_h));
  }
  if (last <= first) return rects;

  std::vector<Span> previous;
  std::int64_t band_top = first;
  // Emits the finished band, one rectangle per span. Rows without pixels leave previous empty, so
  // a gap between pieces emits nothing.
  auto close_band = [&](std::int64_t band_bottom) {
    for (const Span& span : previous) {
      rects.push_back(platform::Rect{static_cast<std::int32_t>(span.from),
                                     static_cast<std::int32_t>(band_top),
                                     static_cast<std::int32_t>(span.to - span.from),
                                     static_cast<std::int32_t>(band_bottom - band_top)});
    }
  };
  for (std::int64_t y = first; y < last; ++y) {
    std::vector<Span> row;
    for (const auto& piece : pieces) {
      const std::optional<Span> span = area_span(piece.area, y);
      if (!span) continue;
      const std::optional<Span> cut = piece.cut ? area_span(*piece.cut, y) : std::nullopt;
      // The cut misses this row or only touches the span's end, so the span stays whole.
      if (!cut || cut->to <= span->from || cut->from >= span->to) {
        add_span(row, *span, clip_w);
        continue;
      }
      // What is left on both sides of the cut. For a span of 324 to 330 and a cut of 320 to 328,
      // the left part is reversed and dropped, and 328 to 330 remains.
      add_span(row, Span{span->from, std::min(span->to, cut->from)}, clip_w);
      add_span(row, Span{std::max(span->from, cut->to), span->to}, clip_w);
    }
    normalise(row);
    // A change at row y ends the band just above it: if rows 0 and 1 are equal and row 2 differs,
    // the band has top 0 and height 2.
    if (row != previous) {
      close_band(y);
      previous = std::move(row);
      band_top = y;
    }
  }
  // No later row differs from the last band, so it has to be closed here.
  close_band(last);
  return rects;
}

// Can be called again after any change of shape, placement or scale, since it rebuilds everything
// from the stored state. An error on the way returns before NOTCH_RECT is written, which keeps its
// earlier values.
Result<void> apply_notch_region(App& app, std::string_view window) {
  platform::Shell& shell = app.shell();
  const Placement placement = placement_snapshot(app);
  Result<double> scale = shell.scale_factor(window);
  if (!scale) return fail(scale.error());

  NotchState& state = notch_state(app);
  std::vector<RegionRecord> records;
  {
    // Held while the anchor is read below, which follows the lock order given in NotchState.
    std::lock_guard lock(state.shapes_mutex);
    if (state.NOTCH_SHAPES) {
      records.reserve(state.NOTCH_SHAPES->size());
      for (const Shape& shape : *state.NOTCH_SHAPES) {
        records.push_back(region_record(shape, scale.value()));
      }
    } else {
      // The default shape depends on the window's size, so it is worked out anew on each call and
      // not stored.
      Result<platform::Rect> size = shell.window_rect(window);
      if (!size) return fail(size.error());
      std::optional<std::int32_t> anchor;
      if (const std::optional<double> stored = notch_anchor()) {
        anchor = to_physical(*stored, scale.value());
      }
      records.push_back(default_region_record(placement.edge, placement.style, scale.value(),
                                              size.value().width, size.value().height, anchor));
    }
  }

  // The region is clipped to what X can address, not to the window's current size, which may
  // still be catching up with a resize.
  const std::vector<platform::Rect> rects =
      region_rects(region_pieces(records, placement.edge), static_cast<std::int32_t>(REGION_LIMIT),
                   static_cast<std::int32_t>(REGION_LIMIT));
  if (Result<void> applied = shell.set_input_region(window, rects); !applied) return applied;
  // Protects the front() below; with no record there is no rectangle to publish.
  if (records.empty()) return {};

  Result<platform::Rect> position = shell.window_rect(window);
  if (!position) return fail(position.error());
  const RegionRecord& first = records.front();
  // Records are relative to the window and the pointer hook needs screen pixels: x 330 in a window
  // at 1920 gives left 2250, and a width of 300 gives right 2550. The 2 px growth is not included.
  const std::int64_t left = std::int64_t{first.x} + position.value().x;
  const std::int64_t top = std::int64_t{first.y} + position.value().y;
  NotchRect& rect = state.NOTCH_RECT;
  rect.left.store(saturate(left));
  rect.top.store(saturate(top));
  rect.right.store(saturate(left + first.width));
  rect.bottom.store(saturate(top + first.height));
  rect.radius.store(first.radius);
  rect.edge.store(placement.edge);
  rect.detached.store(first.detached);
  // Barriers that are up follow the notch at once.
  follow_notch_with_resistance(app);
  return {};
}

// Drops the stored shapes without touching the region in force; the next apply_notch_region uses
// the default shape until new ones are reported.
void reset_notch_shape_cache(App& app) {
  NotchState& state = notch_state(app);
  std::lock_guard lock(state.shapes_mutex);
  state.NOTCH_SHAPES.reset();
}

Result<void> set_notch_shapes(App& app, std::string_view window, std::vector<Shape> shapes) {
  // An empty list counts as success and leaves the stored shapes and the region unchanged.
  if (shapes.empty()) return {};
  {
    // The block releases the lock before apply_notch_region takes the same mutex, which is not
    // recursive; holding it longer would deadlock.
    NotchState& state = notch_state(app);
    std::lock_guard lock(state.shapes_mutex);
    state.NOTCH_SHAPES = std::move(shapes);
  }
  return apply_notch_region(app, window);
}

}  // namespace quorvel
