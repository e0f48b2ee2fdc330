#pragma once
// Where the notch window sits: the monitor, the window's size and position along one edge of that
// monitor's work area, the distance from the edge, and the anchor (where the centre of the folded
// notch lies inside the window, published with the status snapshot).
//
// place_notch, apply_notch_region, reset_notch_shape_cache and reposition_notch call the desktop
// shell's window operations, so they run on the main thread (other threads go through
// Shell::run_on_main).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/geometry.hpp"
#include "core/notch/region.hpp"
#include "core/platform/desktop.hpp"
#include "core/settings/config.hpp"

namespace quorvel {

class App;

inline constexpr std::string_view NOTCH_WINDOW = "notch";

// Logical sizes shared with the front end.
inline constexpr double DEPTH_HORIZONTAL = 600;  // window depth on the top and bottom edges
inline constexpr double DEPTH_VERTICAL = 400;    // on the left and right edges
inline constexpr double COLLAPSED_HORIZONTAL = 300;
inline constexpr double COLLAPSED_VERTICAL = 120;

// The window position on the edge and the anchor, all physical pixels.
struct NotchPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t anchor = 0;
  bool operator==(const NotchPosition&) const = default;
};

// Pure geometry: the window of size width x height on `edge` of the work area, its folded notch
// (collapsed length `len`) centred at `offset` along the edge but kept inside the work area, at
// `margin` from the edge.
NotchPosition notch_position(double offset, Edge edge, const platform::Rect& work,
                             std::int32_t width, std::int32_t height, std::int32_t len,
                             std::int32_t margin);

// Pure: the monitor the notch belongs on, as an index into the list: the one named `screen`
// (exact match), else the primary one, else the first; none for an empty list.
std::optional<std::size_t> monitor_in_use(const std::vector<platform::Monitor>& monitors,
                                          const std::optional<std::string>& screen);

// Pure: the work area of monitor_in_use.
std::optional<platform::Rect> pick_monitor(const std::vector<platform::Monitor>& monitors,
                                           const std::optional<std::string>& screen);

// A copy of the placement settings, taken under the settings lock.
Placement placement_snapshot(App& app);

// The work area of the monitor the notch belongs on (the saved screen, else the primary one);
// none when no monitor is reported.
Result<std::optional<platform::Rect>> choose_monitor(App& app);

// The folded notch's length along `edge` in the window's physical pixels.
Result<std::int32_t> collapsed_length(App& app, std::string_view window, Edge edge);

// Sizes and positions the notch window on its monitor and edge and stores the anchor, emitting
// "status-changed" when the anchor changed. Returns the first failing shell call's error; no
// monitor is not an error (the window stays where it is).
Result<void> place_notch(App& app, std::string_view window = NOTCH_WINDOW);

// place_notch, then apply_notch_region; a failure is logged, not returned.
void reposition_notch(App& app, std::string_view window = NOTCH_WINDOW);

}  // namespace quorvel
