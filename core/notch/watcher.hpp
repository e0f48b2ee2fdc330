#pragma once
// The watcher looks after the notch window when the desktop reports a change (another active
// window or its fullscreen state, a restacking, new monitors or panels, the notch's own hints or
// visibility) or one of our own steps asks it to, and once a minute besides: it puts back the
// overlay hints the window manager dropped, re-places the notch when the work area of its
// monitor changed, keeps the cursor resistance in step, logs where the pointer broke through
// the resistance, and hides the notch while a fullscreen window covers its monitor, showing it
// again when that window is gone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/desktop.hpp"
#include "core/platform/desktop_windows.hpp"

namespace quorvel {

class App;

// Pure: the monitor a rectangle lies on, as an index into the list: the one it overlaps most
// (ties go to the first); when it overlaps none, none, or with `nearest` the closest one.
std::optional<std::size_t> monitor_of(const platform::Rect& rect,
                                      const std::vector<platform::Monitor>& monitors, bool nearest);

// Pure: whether the active window counts as a fullscreen application over the notch: not one of
// the desktop's own windows, on the notch's monitor (an index into the list, as placement chose
// it), covering that whole monitor (not just its work area), and without a title bar.
bool covers_notch_monitor(const platform::WindowInfo& active,
                          std::optional<std::size_t> notch_monitor,
                          const std::vector<platform::Monitor>& monitors);

// Pure: the log line of a cursor-entry record, none when the record is empty.
std::optional<std::string> cursor_entry_text(std::uint64_t record);

// What the watcher remembers from one pass to the next.
struct WatcherMemory {
  std::optional<platform::Rect> work_area;                 // of the notch's monitor, as last seen
  std::optional<std::vector<platform::Monitor>> monitors;  // as last seen
  bool fullscreen = false;                                 // the last decision
};

// Pure: whether two monitor lists differ in what the settings window shows of them: names,
// positions, sizes, the primary flag. Work areas do not count.
bool screens_changed(const std::vector<platform::Monitor>& before,
                     const std::vector<platform::Monitor>& now);

// One pass, on the main thread. True when it hid or showed the notch for a fullscreen window, so
// that another pass should follow.
bool watcher_pass(App& app, WatcherMemory& memory);

// Starts the watcher thread and connects the desktop's change reports to it, the foreground
// record and the topmost guard. Runs until the process ends.
void start_notch_watcher(const std::shared_ptr<App>& app);

// Makes the watcher run its next pass now.
void wake_watcher(App& app);

}  // namespace quorvel
