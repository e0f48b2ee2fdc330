/*
 * Moves the folded notch with the cursor and saves its place when the drag ends. A drag is
 * start_drag, any number of drag_step calls, then end_drag; without a recorded start a step
 * succeeds and does nothing. Each step works from the placement and cursor recorded at the start,
 * not from the step before, and writes the new offset to the configuration in memory. The drag
 * mutex covers only the access to that record, never the placing of the window.
 */
#include "core/notch/drag.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/status.hpp"
#include "core/base/log.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/placement.hpp"
#include "core/notch/region.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

constexpr const char* TARGET = "quorvel_lib::notch";

bool horizontal(Edge edge) { return edge == Edge::Top || edge == Edge::Bottom; }

std::int32_t along(Edge edge, platform::Point cursor) {
  return horizontal(edge) ? cursor.x : cursor.y;
}

}  // namespace

// Works on the centre of the notch in pixels. With a work area from 0 to 1000, length 200 and a
// start of 0.5, a delta of 100 puts the centre at 600 and gives 0.6; a delta of 15 gives 515,
// which a snap of 24 pulls back to 0.5.
double snap_fraction(double start_fraction, Edge edge, const platform::Rect& work, std::int32_t len,
                     std::int64_t delta, std::int32_t snap) {
  const bool along_x = horizontal(edge);
  const std::int64_t start = along_x ? work.x : work.y;
  const std::int64_t span = along_x ? work.width : work.height;
  if (span <= 0) return 0.5;
  const auto spanf = static_cast<double>(span);
  const std::int64_t half_len = std::int64_t{len} / 2;
  const std::int64_t lo = start + half_len;
  // A notch longer than the work area would put the upper bound below the lower one, which clamp
  // does not allow; both then equal lo. An odd length leaves its extra pixel on the far side.
  const std::int64_t hi = std::max(lo, start + span - (std::int64_t{len} - half_len));

  const double from =
      std::isnan(start_fraction) ? start_fraction : std::clamp(start_fraction, 0.0, 1.0);
  // The start is brought into reach before the delta is added. At fraction 0 and length 200 the
  // centre starts at 100, so the first pixel of travel already counts.
  const std::int64_t c0 = std::clamp<std::int64_t>(start + round_saturate(spanf * from), lo, hi);
  double f = static_cast<double>(c0 + delta - start) / spanf;
  f = std::clamp(f, 0.0, 1.0);
  const std::int64_t c = std::clamp<std::int64_t>(start + round_saturate(spanf * f), lo, hi);

  for (const double mark : {0.25, 0.5, 0.75}) {
    const std::int64_t at = start + round_saturate(spanf * mark);
    if (std::llabs(c - at) <= snap) return mark;
  }
  return static_cast<double>(c - start) / spanf;
}

Result<void> start_drag(App& app) {
  auto state = app.state<AppState>();
  if (!state || !state->movable.load()) return {};
  const Placement placement = placement_snapshot(app);
  const std::optional<platform::Point> cursor = app.desktop().cursor_position();
  // Fails before the record is touched, so no drag begins without a known cursor position.
  if (!cursor) return fail("cannot read the cursor position");
  NotchState& notch = notch_state(app);
  std::lock_guard lock(notch.drag_mutex);
  notch.DRAG_STATE = DragState{placement, along(placement.edge, *cursor)};
  return {};
}

Result<void> drag_step(App& app, std::string_view window) {
  NotchState& notch = notch_state(app);
  double start_fraction = 0;
  Edge edge = Edge::Top;
  std::int32_t start = 0;
  {
    std::lock_guard lock(notch.drag_mutex);
    if (!notch.DRAG_STATE) return {};
    start_fraction = notch.DRAG_STATE->placement.offset;
    edge = notch.DRAG_STATE->placement.edge;
    start = notch.DRAG_STATE->start;
  }

  // The monitor the notch is on now; the edge stays the one the drag began on.
  Result<std::optional<platform::Rect>> monitor = choose_monitor(app);
  if (!monitor) return fail(monitor.error());
  if (!monitor.value()) return {};
  const std::optional<platform::Point> cursor = app.desktop().cursor_position();
  if (!cursor) return fail("cannot read the cursor position");
  Result<double> scale = app.shell().scale_factor(window);
  if (!scale) return fail(scale.error());
  const std::int32_t len =
      to_physical(horizontal(edge) ? COLLAPSED_HORIZONTAL : COLLAPSED_VERTICAL, scale.value());
  const std::int32_t snap = to_physical(SNAP_DISTANCE, scale.value());
  // Measured from the start of the drag, so snapping swallows no travel: a notch held at a mark
  // leaves it once the cursor is beyond the snap distance. Widened first because the difference of
  // two 32-bit coordinates can overflow.
  const std::int64_t delta = std::int64_t{along(edge, *cursor)} - start;
  const double fraction = snap_fraction(start_fraction, edge, *monitor.value(), len, delta, snap);

  // In memory only: the file is written when the drag ends.
  if (auto state = app.state<AppState>()) {
    std::lock_guard lock(state->config_mutex);
    state->config.placement.offset = fraction;
  }
  // The offset stays changed in memory even when placing fails, and the region is then left alone.
  if (Result<void> placed = place_notch(app, window); !placed) return placed;
  return apply_notch_region(app, window);
}

void finish_drag(App& app) {
  NotchState& notch = notch_state(app);
  {
    std::lock_guard lock(notch.drag_mutex);
    notch.DRAG_STATE.reset();
  }
  if (app.shell().window_exists(NOTCH_WINDOW)) {
    if (Result<void> applied = apply_notch_region(app, NOTCH_WINDOW); !applied) {
      log::warn(TARGET, "cannot update the notch area: " + applied.error());
    }
  }
}

void set_tucked(App& app, bool tucked) {
  NotchState& notch = notch_state(app);
  // Swapping and comparing in one step lets repeated calls with the same value return without
  // moving the window.
  if (notch.TUCKED.exchange(tucked) == tucked) return;
  if (app.shell().window_exists(NOTCH_WINDOW)) {
    Result<void> placed = place_notch(app, NOTCH_WINDOW);
    if (placed) placed = apply_notch_region(app, NOTCH_WINDOW);
    if (!placed) log::warn(TARGET, "cannot move the tucked notch: " + placed.error());
  }
  // Off while tucked; back on along the notch where it now is.
  update_cursor_resistance(app);
}

void end_drag(App& app) {
  finish_drag(app);
  // The change is empty because drag_step has already put the offset into the configuration; the
  // call is made for the saving.
  update_config(app, [](Config&) {});
  notify(app, Notice::SettingsChanged);
}

}  // namespace quorvel
