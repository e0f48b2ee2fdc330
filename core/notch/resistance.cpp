#include "core/notch/resistance.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/base/log.hpp"
#include "core/notch/notch_state.hpp"
#include "core/notch/watcher.hpp"
#include "core/settings/settings.hpp"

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

std::size_t index(BarrierSide side) { return static_cast<std::size_t>(side); }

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

std::optional<platform::BarrierShape> barrier_shape(const NotchRect& rect) {
  platform::BarrierShape shape;
  shape.left = rect.left.load();
  shape.top = rect.top.load();
  shape.right = rect.right.load();
  shape.bottom = rect.bottom.load();
  if (shape.right <= shape.left || shape.bottom <= shape.top) return std::nullopt;
  shape.sides = {true, true, true, true};
  if (!rect.detached.load()) {
    // Nothing comes from beyond the screen edge; that side stays open.
    switch (rect.edge.load()) {
      case Edge::Top:
        shape.sides[index(BarrierSide::Top)] = false;
        break;
      case Edge::Bottom:
        shape.sides[index(BarrierSide::Bottom)] = false;
        break;
      case Edge::Left:
        shape.sides[index(BarrierSide::Left)] = false;
        break;
      case Edge::Right:
        shape.sides[index(BarrierSide::Right)] = false;
        break;
    }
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
  if (on) shape = barrier_shape(notch_state(app).NOTCH_RECT);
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
