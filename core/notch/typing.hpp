#pragma once
// The notch window is an overlay that never takes the keyboard by being clicked or shown. A few
// items take typed input (an editable stepper value); for those the front end switches typing
// on (`set_typing`): the notch becomes focusable and takes the foreground, and when typing ends
// it stops being focusable and the keyboard goes back to the window that had it. This file also
// holds the notch window's event handler: it ends typing when the notch loses the keyboard,
// gives back a keyboard the notch took without being asked, and re-places the notch after a
// resize or a change of scale.
//
// Everything here runs on the main thread.
#include <chrono>
#include <optional>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/platform/host.hpp"

namespace quorvel {

class App;

// A focus loss this long after typing started ends typing; an earlier one is the window manager
// settling the focus and is ignored.
inline constexpr std::chrono::milliseconds TYPING_SETTLE{300};

// Pure: whether typing that started at `since` has lasted long enough for a focus loss to end
// it. No start, or a start in the future, is not long enough.
bool typing_settled(std::optional<SteadyInstant> since, SteadyInstant now);

// Puts back the notch window's overlay hints where the window manager dropped them. Failures are
// logged ("cannot restore overlay styles: ").
void apply_overlay_styles(App& app, std::string_view window);

// Shows the window, then applies the overlay hints. Fails when showing fails or the window has
// no native window.
Result<void> make_tool_window(App& app, std::string_view window);

// Brings one of the program's windows to the front with the keyboard. Fails only when the
// window has no native window.
Result<void> force_foreground(App& app, std::string_view window);

// Switches typing in the notch on or off; off with give_back hands the keyboard back to the
// last other window that had it. Failures are logged.
void set_notch_typing(App& app, bool typing, bool give_back);

// The notch window's events (focus gained and lost, resized, scale changed); the events of other
// windows are ignored.
void on_notch_window_event(App& app, std::string_view label, platform::WindowEvent event);

}  // namespace quorvel
