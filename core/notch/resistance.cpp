#include "core/notch/resistance.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/state/app.hpp"
#include "core/state/app_state.hpp"
#include "core/base/log.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/watcher.hpp"
#include "core/state/settings_steps.hpp"

namespace quorvel {

namespace {

constexpr std::string_view TARGET = "quorvel_lib::notch";
constexpr std::string_view NOTCH = "notch";

// Pushes further apart than this begin a new sequence.
constexpr std::uint32_t SEQUENCE_GAP_MS = 400;
// At most this much of one push counts, so a flick cannot pass at once.
constexpr double MAX_PUSH_PER_EVENT = 15;
constexpr std::uint32_t MAX_RECORDED_EVENTS = (1u << 30) - 1;

struct CursorResistance {
  std::atomic<std::uint32_t> RESISTANCE_DISTANCE{80};
  std::once_flag connected;
  // Orders the changes of the barriers, so the last one asked for is the one up.
  std::mutex switch_mutex;
  bool RESISTANCE_ON = false;
  std::optional<platform::BarrierShape> applied;
  // The pointer thread's pushes; a new run of barriers starts with an empty state.
  std::mutex pushes_mutex;
  ResistanceState pushes;
};

CursorResistance& cursor_resistance(App& app) {
  std::shared_ptr<CursorResistance> resistance = app.state<CursorResistance>();
  if (!resistance) {
    // Two threads may race here; the registry keeps the first value and both get that one.
    app.manage(std::make_shared<CursorResistance>());
    resistance = app.state<CursorResistance>();
  }
  std::call_once(resistance->connected, [&app, &r = *resistance] {
    std::shared_ptr<platform::PointerBarriers> barriers = app.state<platform::PointerBarriers>();
    if (!barriers) return;
    // The App lives as long as the process, and so does the pointer thread that calls this.
    barriers->set_hit_handler([&app, &r](const BarrierHit& hit) {
      const BarrierSide inner = inner_side(notch_state(app).NOTCH_RECT.edge.load());
      PushDecision decision;
      {
        std::lock_guard lock(r.pushes_mutex);
        decision = on_barrier_hit(r.pushes, hit, r.RESISTANCE_DISTANCE.load(), inner);
      }
      if (decision.passes) {
        notch_state(app).CURSOR_ENTRY.store(decision.entry);
        wake_watcher(app);  // it writes the record to the log
      }
      return decision.passes;
    });
  });
  return *resistance;
}

}  // namespace

std::uint32_t resistance_distance(ResistanceStrength strength) {
  switch (strength) {
    case ResistanceStrength::Soft:
      return 40;
    case ResistanceStrength::Medium:
      return 80;
    case ResistanceStrength::Strong:
      return 250;
    case ResistanceStrength::VeryStrong:
      return 500;
    case ResistanceStrength::Impassable:
      return RESISTANCE_INFINITE;
  }
  return 80;
}

std::uint64_t cursor_entry_record(bool inner, std::uint32_t events, std::uint32_t elapsed_ms) {
  return (std::uint64_t{1} << 63) | (std::uint64_t{inner ? 1u : 0u} << 62) |
         (std::uint64_t{std::min(events, MAX_RECORDED_EVENTS)} << 32) | elapsed_ms;
}

BarrierSide inner_side(Edge edge) {
  switch (edge) {
    case Edge::Top:
      return BarrierSide::Bottom;
    case Edge::Bottom:
      return BarrierSide::Top;
    case Edge::Left:
      return BarrierSide::Right;
    case Edge::Right:
      return BarrierSide::Left;
  }
  return BarrierSide::Bottom;
}

PushDecision on_barrier_hit(ResistanceState& state, const BarrierHit& hit, std::uint32_t distance,
                            BarrierSide inner) {
  // Unsigned differences: event times wrap after about 49 days.
  if (state.events > 0 && hit.time - state.last <= SEQUENCE_GAP_MS) {
    state.events += 1;
  } else {
    state.push = 0;
    state.start = hit.time;
    state.events = 1;
  }
  state.last = hit.time;

  // How far the move would have gone into the notch through that side.
  double depth = 0;
  switch (hit.side) {
    case BarrierSide::Bottom:
      depth = -hit.dy;
      break;
    case BarrierSide::Top:
      depth = hit.dy;
      break;
    case BarrierSide::Left:
      depth = hit.dx;
      break;
    case BarrierSide::Right:
      depth = -hit.dx;
      break;
  }
  state.push += std::clamp(depth, 0.0, MAX_PUSH_PER_EVENT);

  const std::uint32_t elapsed = hit.time - state.start;
  if (distance == RESISTANCE_INFINITE) return {};
  if (state.push < distance || std::uint64_t{elapsed} < 2 * std::uint64_t{distance}) return {};
  // Passed. The sequence goes on, so an entry soon after starts with a fresh push only.
  state.push = 0;
  return {true, cursor_entry_record(hit.side == inner, state.events, elapsed)};
}

namespace {

// How many pixels a rounded corner of radius r cuts from each of its r rows, counted from the
// row on the shape's edge inwards: a pixel of the corner's r by r square whose centre lies
// farther than r from the centre of the corner's circle is outside the shape. The same numbers
// hold for the columns, the corner being symmetric.
std::vector<std::int32_t> corner_cuts(std::int32_t r) {
  std::vector<std::int32_t> cuts(static_cast<std::size_t>(r), 0);
  const double rr = static_cast<double>(r) * r;
  for (std::int32_t i = 0; i < r; ++i) {
    const double dy = r - i - 0.5;
    std::int32_t cut = 0;
    while (cut < r) {
      const double dx = r - cut - 0.5;
      if (dx * dx + dy * dy <= rr) break;
      ++cut;
    }
    cuts[static_cast<std::size_t>(i)] = cut;
  }
  return cuts;
}

// One side of the outline, walked along its pixels from `from` to `to` (exclusive): for each
// pixel, how far the side lies inside the bounding rectangle. Consecutive pixels with the same
// inset make one barrier, its ends included. A barrier must never be a single point, so one
// over a single pixel reaches one pixel further, towards the nearer end of the side: the pixel
// it reaches is outside the shape on both sides of the line (the curve cuts deeper there, or the
// side ends), so the outline grows by at most one pixel there and nothing inside is stopped.
template <typename Inset, typename Make>
void side_barriers(std::int32_t from, std::int32_t to, Inset inset, Make make,
                   std::vector<platform::Barrier>& out) {
  std::int32_t start = from;
  while (start < to) {
    const std::int32_t value = inset(start);
    std::int32_t end = start + 1;
    while (end < to && inset(end) == value) ++end;
    std::int32_t first = start;
    std::int32_t last = end - 1;
    if (first == last) {
      if (std::int64_t{start} - from <= std::int64_t{to} - end) {
        --first;
      } else {
        ++last;
      }
    }
    out.push_back(make(value, first, last));
    start = end;
  }
}

}  // namespace

std::optional<platform::BarrierShape> barrier_shape(
    const NotchRect& rect, const std::vector<platform::Monitor>& monitors) {
  using platform::Barrier;
  const std::int32_t left = rect.left.load();
  const std::int32_t top = rect.top.load();
  const std::int32_t right = rect.right.load();
  const std::int32_t bottom = rect.bottom.load();
  if (right <= left || bottom <= top) return std::nullopt;
  const std::int64_t width = std::int64_t{right} - left;
  const std::int64_t height = std::int64_t{bottom} - top;
  const auto r = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(rect.radius.load(), 0, std::min(width, height) / 2));
  const std::vector<std::int32_t> cuts = corner_cuts(r);
  const bool detached = rect.detached.load();
  const Edge edge = rect.edge.load();

  // The sides away from the screen edge (all four of a detached notch) and the corners between
  // two of them, which are rounded.
  const bool free_top = detached || edge != Edge::Top;
  const bool free_bottom = detached || edge != Edge::Bottom;
  const bool free_left = detached || edge != Edge::Left;
  const bool free_right = detached || edge != Edge::Right;
  const bool top_left = free_top && free_left;
  const bool top_right = free_top && free_right;
  const bool bottom_left = free_bottom && free_left;
  const bool bottom_right = free_bottom && free_right;

  // The cut of the corner (if rounded) whose rows or columns reach this far from both ends.
  const auto cut = [&](bool near_rounded, std::int64_t from_near, bool far_rounded,
                       std::int64_t from_far) -> std::int32_t {
    if (near_rounded && from_near < r) return cuts[static_cast<std::size_t>(from_near)];
    if (far_rounded && from_far < r) return cuts[static_cast<std::size_t>(from_far)];
    return 0;
  };
  const auto left_inset = [&](std::int32_t y) {
    return cut(top_left, std::int64_t{y} - top, bottom_left, std::int64_t{bottom} - 1 - y);
  };
  const auto right_inset = [&](std::int32_t y) {
    return cut(top_right, std::int64_t{y} - top, bottom_right, std::int64_t{bottom} - 1 - y);
  };
  const auto top_inset = [&](std::int32_t x) {
    return cut(top_left, std::int64_t{x} - left, top_right, std::int64_t{right} - 1 - x);
  };
  const auto bottom_inset = [&](std::int32_t x) {
    return cut(bottom_left, std::int64_t{x} - left, bottom_right, std::int64_t{right} - 1 - x);
  };

  platform::BarrierShape shape;
  std::vector<Barrier>& out = shape.barriers;
  const auto horizontal = [](BarrierSide side, auto line) {
    return [side, line](std::int32_t inset, std::int32_t first, std::int32_t last) {
      return Barrier{first, line(inset), last, line(inset), side};
    };
  };
  const auto vertical = [](BarrierSide side, auto line) {
    return [side, line](std::int32_t inset, std::int32_t first, std::int32_t last) {
      return Barrier{line(inset), first, line(inset), last, side};
    };
  };
  const auto bottom_line = [bottom](std::int32_t inset) { return bottom - inset; };
  const auto top_line = [top](std::int32_t inset) { return top + inset; };
  const auto left_line = [left](std::int32_t inset) { return left + inset; };
  const auto right_line = [right](std::int32_t inset) { return right - inset; };

  // The side on the screen edge: held where a monitor covers the pixels just beyond it, the
  // row (along_x) or column `outside`.
  const auto beyond = [&](BarrierSide side, std::int32_t line, bool along_x, std::int32_t outside) {
    for (const platform::Monitor& monitor : monitors) {
      const platform::Rect& b = monitor.bounds;
      const std::int64_t across_from = along_x ? b.y : b.x;
      const std::int64_t across_to = across_from + (along_x ? b.height : b.width);
      if (outside < across_from || outside >= across_to) continue;
      const std::int64_t from = std::max<std::int64_t>(along_x ? left : top, along_x ? b.x : b.y);
      const std::int64_t to = std::min<std::int64_t>(
          along_x ? right : bottom,
          (along_x ? std::int64_t{b.x} + b.width : std::int64_t{b.y} + b.height));
      if (from >= to) continue;
      const auto flat = [](std::int32_t) { return 0; };
      if (along_x) {
        side_barriers(static_cast<std::int32_t>(from), static_cast<std::int32_t>(to), flat,
                      horizontal(side, [line](std::int32_t) { return line; }), out);
      } else {
        side_barriers(static_cast<std::int32_t>(from), static_cast<std::int32_t>(to), flat,
                      vertical(side, [line](std::int32_t) { return line; }), out);
      }
    }
  };

  if (free_bottom) {
    side_barriers(left, right, bottom_inset, horizontal(BarrierSide::Bottom, bottom_line), out);
  } else {
    beyond(BarrierSide::Bottom, bottom, true, bottom);
  }
  if (free_top) {
    side_barriers(left, right, top_inset, horizontal(BarrierSide::Top, top_line), out);
  } else {
    beyond(BarrierSide::Top, top, true, top - 1);
  }
  if (free_left) {
    side_barriers(top, bottom, left_inset, vertical(BarrierSide::Left, left_line), out);
  } else {
    beyond(BarrierSide::Left, left, false, left - 1);
  }
  if (free_right) {
    side_barriers(top, bottom, right_inset, vertical(BarrierSide::Right, right_line), out);
  } else {
    beyond(BarrierSide::Right, right, false, right);
  }
  return shape;
}

void set_resistance_distance_for(App& app, ResistanceStrength strength) {
  cursor_resistance(app).RESISTANCE_DISTANCE.store(resistance_distance(strength));
}

namespace {

// With the switch lock held: barriers for the notch's rectangle when on, none when off.
void apply_switch(App& app, CursorResistance& resistance, bool on) {
  std::optional<platform::BarrierShape> shape;
  if (on) shape = barrier_shape(notch_state(app).NOTCH_RECT, app.desktop().monitors());
  resistance.RESISTANCE_ON = on;
  if (shape == resistance.applied) return;
  if (shape && !resistance.applied) {
    std::lock_guard pushes(resistance.pushes_mutex);
    resistance.pushes = {};
  }
  resistance.applied = shape;
  if (std::shared_ptr<platform::PointerBarriers> barriers =
          app.state<platform::PointerBarriers>()) {
    barriers->set_barriers(shape);
  } else if (shape) {
    log::debug(TARGET, "this desktop cannot hold the pointer at the notch");
  }
}

}  // namespace

void switch_resistance(App& app, bool on) {
  CursorResistance& resistance = cursor_resistance(app);
  std::lock_guard lock(resistance.switch_mutex);
  apply_switch(app, resistance, on);
}

void follow_notch_with_resistance(App& app) {
  std::shared_ptr<CursorResistance> resistance = app.state<CursorResistance>();
  if (!resistance) return;
  std::lock_guard lock(resistance->switch_mutex);
  if (resistance->RESISTANCE_ON) apply_switch(app, *resistance, true);
}

void update_resistance(App& app) {
  std::shared_ptr<AppState> state = app.state<AppState>();
  if (!state) return;
  bool want = false;
  {
    std::lock_guard lock(state->config_mutex);
    want = state->config.cursor_resistance;
  }
  want = want && !state->movable.load() && !notch_state(app).TUCKED.load();
  bool visible = false;
  if (want && app.shell().window_exists(NOTCH)) {
    Result<bool> shown = app.shell().window_visible(NOTCH);
    visible = shown && shown.value();
  }
  switch_resistance(app, want && visible);
}

std::uint64_t take_cursor_entry(App& app) { return notch_state(app).CURSOR_ENTRY.exchange(0); }

void install_cursor_resistance(App& app, ResistanceStrength strength) {
  set_resistance_distance_for(app, strength);
  SettingsSteps& steps = settings_steps(app);
  steps.update_cursor_resistance = update_resistance;
  steps.set_resistance_distance = set_resistance_distance_for;
}

}  // namespace quorvel
