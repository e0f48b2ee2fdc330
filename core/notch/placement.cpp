/*
 * Turns the saved placement into a real window position. place_notch picks a monitor, makes the
 * window as long as that monitor's edge, has notch_position work out the coordinates, moves the
 * window and publishes the anchor. Because the window fills the edge, sliding the notch changes
 * the anchor rather than the window's position along it. reposition_notch then applies the input
 * region, which depends on the anchor and position just set.
 */
#include "core/notch/placement.hpp"

#include <algorithm>
#include <cmath>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/state/status.hpp"
#include "core/base/log.hpp"
#include "core/notch/notch_state.hpp"

namespace quorvel {

namespace {

constexpr const char* TARGET = "quorvel_lib::notch";

bool horizontal(Edge edge) { return edge == Edge::Top || edge == Edge::Bottom; }

}  // namespace

// Places the folded notch first and the window around it. For a work area from 0 to 1920, a window
// 1920 wide, len 300 and offset 0.25, the centre is 480, within the limits 150 and 1770; the
// window stays at 0 and the anchor is 480.
NotchPosition notch_position(double offset, Edge edge, const platform::Rect& work,
                             std::int32_t width, std::int32_t height, std::int32_t len,
                             std::int32_t margin) {
  // Everything in 64 bits: the work area and the lengths are 32-bit, their sums are not.
  const bool along_x = horizontal(edge);
  const std::int64_t start = along_x ? work.x : work.y;
  const std::int64_t span = along_x ? work.width : work.height;
  const std::int64_t ext = along_x ? width : height;
  const std::int64_t half_len = std::int64_t{len} / 2;

  // An offset outside 0 to 1 is pulled to the nearer end. NaN is kept here and caught below, where
  // the centre becomes the start of the edge.
  const double f = std::isnan(offset) ? offset : std::clamp(offset, 0.0, 1.0);
  const double product = static_cast<double>(span) * f;
  const std::int64_t centre = std::isnan(product) ? start : start + round_saturate(product);

  const std::int64_t lo = start + half_len;
  // Subtracting the larger half keeps an odd length inside: len 301 needs 150 px before the centre
  // and 151 after it.
  std::int64_t hi = start + span - (std::int64_t{len} - half_len);
  // A notch longer than the edge would put hi below lo, which std::clamp does not allow; it is
  // then pinned to the start.
  if (hi < lo) hi = lo;
  const std::int64_t c = std::clamp(centre, lo, hi);

  // The inner max keeps the upper limit from falling below start when the window is longer than
  // the work area.
  const std::int64_t w0 = std::clamp(c - ext / 2, start, std::max(start, start + span - ext));

  NotchPosition out;
  switch (edge) {
    case Edge::Top:
      out.x = saturate(w0);
      out.y = saturate(std::int64_t{work.y} + margin);
      break;
    case Edge::Bottom:
      out.x = saturate(w0);
      out.y = saturate(std::int64_t{work.y} + work.height - height - margin);
      break;
    case Edge::Left:
      out.x = saturate(std::int64_t{work.x} + margin);
      out.y = saturate(w0);
      break;
    case Edge::Right:
      out.x = saturate(std::int64_t{work.x} + work.width - width - margin);
      out.y = saturate(w0);
      break;
  }
  // Measured from the window's own start, so it stays correct when the window cannot be centred on
  // the notch.
  out.anchor = saturate(c - w0);
  return out;
}

std::optional<std::size_t> monitor_in_use(const std::vector<platform::Monitor>& monitors,
                                          const std::optional<std::string>& screen) {
  // A saved screen that is not in the list, for example an unplugged one, falls through to the
  // primary monitor.
  if (screen) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      if (monitors[i].name == *screen) return i;
    }
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  if (!monitors.empty()) return 0;
  return std::nullopt;
}

std::optional<platform::Rect> pick_monitor(const std::vector<platform::Monitor>& monitors,
                                           const std::optional<std::string>& screen) {
  const std::optional<std::size_t> in_use = monitor_in_use(monitors, screen);
  if (!in_use) return std::nullopt;
  return monitors[*in_use].work_area;
}

Placement placement_snapshot(App& app) {
  auto state = app.state<AppState>();
  // Without registered settings the caller gets the default placement instead of an error.
  if (!state) return Placement{};
  std::lock_guard lock(state->config_mutex);
  return state->config.placement;
}

Result<std::optional<platform::Rect>> choose_monitor(App& app) {
  const std::vector<platform::Monitor> monitors = app.desktop().monitors();
  const Placement placement = placement_snapshot(app);
  return pick_monitor(monitors, placement.screen);
}

Result<std::int32_t> collapsed_length(App& app, std::string_view window, Edge edge) {
  Result<double> scale = app.shell().scale_factor(window);
  if (!scale) return fail(scale.error());
  return to_physical(horizontal(edge) ? COLLAPSED_HORIZONTAL : COLLAPSED_VERTICAL, scale.value());
}

Result<void> place_notch(App& app, std::string_view window) {
  platform::Shell& shell = app.shell();

  Result<std::optional<platform::Rect>> monitor = choose_monitor(app);
  if (!monitor) return fail(monitor.error());
  if (!monitor.value()) {
    log::warn(TARGET, "no monitor found, notch left where it is");
    return {};
  }
  const platform::Rect work = *monitor.value();
  const Placement placement = placement_snapshot(app);
  const bool along_x = horizontal(placement.edge);

  Result<double> scale = shell.scale_factor(window);
  if (!scale) return fail(scale.error());
  const std::int32_t depth =
      to_physical(along_x ? DEPTH_HORIZONTAL : DEPTH_VERTICAL, scale.value());
  // The full edge length goes along the edge and the fixed depth across it: at scale 1.5 a notch
  // on the top edge gets 600 * 1.5 = 900 px of height.
  const std::int32_t width = along_x ? work.width : depth;
  const std::int32_t height = along_x ? depth : work.height;

  // A size change brings a resize event and another placement; that one finds the size right
  // and sets nothing, which ends the chain.
  Result<platform::Rect> current = shell.window_rect(window);
  if (!current) return fail(current.error());
  if (current.value().width != width || current.value().height != height) {
    if (Result<void> sized = shell.set_window_size(window, width, height); !sized) return sized;
  }

  Result<std::int32_t> len = collapsed_length(app, window, placement.edge);
  if (!len) return fail(len.error());

  // The gap applies to a pill that is not tucked; in the other cases the window sits flush with
  // the edge.
  std::int32_t margin = 0;
  if (!notch_state(app).TUCKED.load() && placement.style == NotchStyle::Pill) {
    Result<double> gap_scale = shell.scale_factor(window);
    if (!gap_scale) return fail(gap_scale.error());
    margin = to_physical(static_cast<double>(placement.gap), gap_scale.value());
  }

  const NotchPosition position =
      notch_position(placement.offset, placement.edge, work, width, height, len.value(), margin);
  if (Result<void> moved = shell.set_window_position(window, {position.x, position.y}); !moved) {
    return moved;
  }

  Result<double> anchor_scale = shell.scale_factor(window);
  if (!anchor_scale) return fail(anchor_scale.error());
  // Published in logical pixels: a physical anchor of 480 at scale 1.5 becomes 320.
  const double anchor = static_cast<double>(position.anchor) / anchor_scale.value();
  // The new value is stored before the event goes out, so a listener that reads the status in
  // response finds it.
  const std::optional<double> previous = set_notch_anchor(anchor);
  // Any difference counts, NaN included: the front end must follow every new anchor.
  if (!previous || !(*previous == anchor)) emit_status_changed(app);
  return {};
}

void reposition_notch(App& app, std::string_view window) {
  Result<void> placed = place_notch(app, window);
  // Skipped when placing failed. The order matters: the default region is built around the anchor
  // that place_notch stores, and the screen rectangle uses the window's new position.
  if (placed) placed = apply_notch_region(app, window);
  if (!placed) log::warn("quorvel_lib", "failed to reposition notch: " + placed.error());
}

}  // namespace quorvel
