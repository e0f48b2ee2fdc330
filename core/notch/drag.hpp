#pragma once
// Dragging the folded notch along its edge in movable mode, snapping it to the quarter marks,
// and tucking it against the edge while the front end hides it.
#include <cstdint>
#include <string_view>

#include "core/base/result.hpp"
#include "core/platform/shell.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;

// Logical distance within which a dragged notch jumps onto a quarter mark.
inline constexpr double SNAP_DISTANCE = 24;

// Pure: the new position fraction after the cursor travelled `delta` physical pixels along the
// edge since the drag began at `start_fraction`. The folded notch (length `len`) stays inside the
// work area; within `snap` pixels of 0.25, 0.5 or 0.75 it lands exactly there (the lower mark
// wins where zones overlap). A work area without length gives 0.5.
double snap_fraction(double start_fraction, Edge edge, const platform::Rect& work, std::int32_t len,
                     std::int64_t delta, std::int32_t snap);

// Begins a drag in movable mode (nothing otherwise): remembers the placement and the cursor.
Result<void> start_drag(App& app);
// One drag step for the window: moves the offset in memory and places the notch again.
Result<void> drag_step(App& app, std::string_view window);
// Ends any drag and applies the notch's region; saving and broadcasting are the caller's.
void finish_drag(App& app);
// Ends a drag (the notch keeps where it was dragged to), saves the settings file with the new
// offset and reports that the settings changed.
void end_drag(App& app);
// Records whether the front end has tucked the notch away and places it again on a change.
void set_tucked(App& app, bool tucked);

}  // namespace quorvel
