#pragma once
// The notch stays above every ordinary window. On this desktop the window manager decides the
// stacking: the notch asks to be kept above through its hints, and a guard checks after every
// change of the active window or of the stacking (at once, 150 ms later and 1 s later) that the
// hints are still there and that no ordinary window covers the notch, restoring the hints or
// raising the notch when one does.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/platform/desktop_windows.hpp"

namespace quorvel {

class App;

// When the guard checks, after a wake-up at `now`: now, now + 150 ms, now + 1 s. A later
// wake-up replaces the whole list.
class GuardSchedule {
 public:
  void wake(SteadyInstant now);
  // Removes every instant at or before now; true when there was one (one check for all).
  bool take_due(SteadyInstant now);
  std::optional<SteadyInstant> next() const;

 private:
  std::vector<SteadyInstant> pending_;
};

// Pure: the first window above the notch (stacking bottom first) that covers it: shown, not
// kept above by the window manager, and overlapping the notch's rectangle. None when no window
// does, or the notch is not in the list.
std::optional<platform::NativeWindow> covering_window(
    const std::vector<platform::NativeWindow>& stacking, platform::NativeWindow notch,
    const platform::Rect& notch_rect,
    const std::function<std::optional<platform::WindowInfo>(platform::NativeWindow)>& info);

// The check, on the main thread: restores the hints when the window manager dropped them, or
// raises the notch above a window that covers it, logging the reason.
void ensure_topmost(App& app);

// A change of the active window: remembered as the last foreground unless it is the notch
// itself, and the guard woken.
void foreground_changed(App& app, platform::NativeWindow window);

// Wakes the guard (a restacking).
void wake_guard(App& app);

// Set-up: stores the notch's native window, starts the guard thread, records the active window
// as the last foreground and connects the desktop's change reports to the guard and the watcher.
Result<void> install_topmost_guard(const std::shared_ptr<App>& app);

}  // namespace quorvel
