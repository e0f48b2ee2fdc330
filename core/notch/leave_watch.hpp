#pragma once
// Watching the pointer leave an area of the notch window: the window is click-through outside its
// drawn shapes, so the page cannot see the pointer go. A background thread polls the cursor and
// tells the notch window "pointer-left" once it is outside the area grown by 16 px.
#include <chrono>
#include <string_view>

#include "core/base/result.hpp"
#include "core/base/geometry.hpp"

namespace quorvel {

class App;
struct NotchState;

inline constexpr double LEAVE_MARGIN = 16;  // logical px around the watched area
inline constexpr std::chrono::milliseconds LEAVE_POLL{30};

// The watched rectangle in physical screen pixels; inside means left <= x < right and
// top <= y < bottom.
struct LeaveRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool contains(double x, double y) const {
    return left <= x && x < right && top <= y && y < bottom;
  }
  bool operator==(const LeaveRect&) const = default;
};

// Pure: the area of a window at (window_x, window_y) with scale factor `scale`, grown by the
// margin, on the screen.
LeaveRect leave_rect(const Bounds& area, double scale, double window_x, double window_y);

// Starts a watch of `area` for the window (ending any earlier one). Fails with the shell's error
// when the window's scale factor or position cannot be read; no watch starts then.
Result<void> watch_leave(App& app, std::string_view window, const Bounds& area);
// Ends the running watch without a report.
void cancel_leave(App& app);

// Waits until no watch thread of this state is running any more; false on time-out.
bool wait_for_leave_watches(NotchState& state, std::chrono::milliseconds timeout);

}  // namespace quorvel
