#pragma once
// Cursor resistance: with it on, a pointer that runs into the notch is held at its edge until it
// has been pushed far enough into it, for long enough; then it passes and the notch can open. The
// desktop holds the pointer with barriers along the notch's sides and reports each push against
// one; the decisions are made here.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/platform/desktop.hpp"
#include "core/platform/pointer.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;
struct NotchRect;

using platform::BarrierHit;
using platform::BarrierSide;

// The distance that stands for "never passes".
inline constexpr std::uint32_t RESISTANCE_INFINITE = UINT32_MAX;

// The push needed to pass, in physical pixels, by strength (RESISTANCE_DISTANCES): soft 40,
// medium 80, strong 250, very strong 500, impassable infinite. The shortest hold is twice the
// distance, taken as milliseconds.
std::uint32_t resistance_distance(ResistanceStrength strength);

// Pushes of one sequence against the notch: a sequence lasts while pushes come at most 400 ms
// apart. Starts empty; a pointer thread that starts anew starts with an empty one.
struct ResistanceState {
  double push = 0;          // pixels pushed in the current attempt
  std::uint32_t start = 0;  // event time (ms) at which the sequence began
  std::uint32_t last = 0;   // event time of the last push
  std::uint32_t events = 0;
};

// What one push decides: held, or passes with its cursor-entry record.
struct PushDecision {
  bool passes = false;
  std::uint64_t entry = 0;
};

// One push against the notch with the distance in force. The side facing away from the screen
// edge is the inner side; the record says whether the pointer came through it.
PushDecision on_barrier_hit(ResistanceState& state, const BarrierHit& hit, std::uint32_t distance,
                            BarrierSide inner);

// The cursor-entry record: bit 63 set, bit 62 for the inner side, bits 32 to 61 the pushes of the
// sequence (capped at 2^30 - 1), bits 0 to 31 the milliseconds from its start to the pass.
std::uint64_t cursor_entry_record(bool inner, std::uint32_t events, std::uint32_t elapsed_ms);

// The side of the notch that faces away from its screen edge.
BarrierSide inner_side(Edge edge);

// Barriers along the notch's outline, pixel for pixel: pointer barriers are straight lines
// across or along the screen, so each rounded corner becomes a staircase of short ones, one
// step for every pixel row or column the curve moves by. A detached notch is held on all four
// sides and corners; an attached one on the three sides away from the screen edge, with its two
// rounded corners, and on its screen-edge side only where a monitor lies beyond it (the pointer
// can come from there). None for an empty rectangle.
std::optional<platform::BarrierShape> barrier_shape(const NotchRect& rect,
                                                    const std::vector<platform::Monitor>& monitors);

// Sets the distance in force from a strength.
void set_resistance_distance_for(App& app, ResistanceStrength strength);

// Puts the barriers up along the notch's current rectangle, or takes them down. Also follows a
// moved notch when called again with on.
void switch_resistance(App& app, bool on);

// Moves barriers that are up to the notch's current rectangle (after a new region).
void follow_notch_with_resistance(App& app);

// Runs the resistance exactly when it is on in the settings and the notch is not movable, not
// tucked and visible. On the main thread.
void update_resistance(App& app);

// Where the pointer last broke through, taken (0 when none since the last take).
std::uint64_t take_cursor_entry(App& app);

// Set-up: the distance for the loaded strength, and the resistance steps of the settings
// commands, the settings window and the watcher.
void install_cursor_resistance(App& app, ResistanceStrength strength);

}  // namespace quorvel
